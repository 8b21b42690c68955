/*
 * Turns the factory table into named lists of parameter IDs and values, the form
 * setCurrentProgram() applies.
 */
#include "Presets.h"

#include "ParameterTable.h"

namespace Presets
{
const std::vector<Preset>& getFactoryPresets()
{
    static const std::vector<Preset> presets = [] {
        std::vector<Preset> built;
        for (const auto& factory : kov::params::factoryPresets)
        {
            Preset preset { factory.name, {} };
            // Values are matched by position: values[2] belongs to floatParameters[2], so both
            // tables must keep the same order.
            for (std::size_t i = 0; i < kov::params::numFloatParameters; ++i)
                preset.paramValues.emplace_back (kov::params::floatParameters[i].id, factory.values[i]);
            built.push_back (std::move (preset));
        }
        return built;
    }();
    return presets;
}
} // namespace Presets
