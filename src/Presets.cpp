#include "Presets.h"

#include "Params.h"

namespace Presets
{
namespace
{
Preset makePreset (const char* name, float thresholdDb, float rangeDb, float attackMs, float holdMs, float releaseMs)
{
    return { name,
             { { Params::ID::threshold, thresholdDb },
               { Params::ID::range, rangeDb },
               { Params::ID::attack, attackMs },
               { Params::ID::hold, holdMs },
               { Params::ID::release, releaseMs } } };
}
} // namespace

const std::vector<Preset>& getFactoryPresets()
{
    static const std::vector<Preset> presets {
        makePreset ("Vocal Clean", -42.0f, 45.0f, 1.0f, 60.0f, 150.0f),
        makePreset ("Drum Tight", -30.0f, 70.0f, 0.3f, 20.0f, 60.0f),
        makePreset ("Guitar Noise", -50.0f, 60.0f, 2.0f, 80.0f, 200.0f),
        makePreset ("Hard Gate", -36.0f, 90.0f, 0.5f, 10.0f, 40.0f),
        makePreset ("Gentle Expand", -45.0f, 12.0f, 5.0f, 100.0f, 300.0f),
    };
    return presets;
}
} // namespace Presets
