// Writes the format fuzzers' seeds: for each factory preset, the state each built bundle saves
// through its own client, one file each, named after the preset ("Vocal Clean" ->
// vocal-clean.state). VST3: the bytes of IComponent::getState, JUCE's trailer included. LV2: the
// state text of the state interface's save. CLAP: the bytes of clap.state's save after the
// preset's load, behind the stream plan's header (in one piece), and a few more: in pieces,
// scattered, on a stream that fails, the processor's bytes alone, BYPASS on. And the CLAP events
// fuzzer's scripts: automation, modulation, BYPASS at frames, hostile values and events,
// reactivation.
//   kov_format_seeds VST3_DIR LV2_DIR CLAP_STATE_DIR CLAP_EVENTS_DIR

#include "ClapFuzzSupport.h"
#include "Lv2Instance.h"
#include "PluginHost.h"
#include "Vst3ComponentState.h"

#include <juce_events/juce_events.h>

#include <lv2/atom/atom.h>

#include <cstdint>
#include <iostream>
#include <limits>

namespace
{
juce::String fileName (const juce::String& presetName)
{
    return presetName.toLowerCase().replaceCharacter (' ', '-') + ".state";
}

bool write (const juce::File& file, const void* data, size_t size)
{
    if (file.replaceWithData (data, size))
        return true;
    std::cerr << "cannot write " << file.getFullPathName() << "\n";
    return false;
}

namespace cf = kov::fuzz::clap;

bool writeClapState (const juce::File& file, const cf::StreamPlan& plan, const void* state, std::size_t size)
{
    const auto header = plan.header();
    juce::MemoryBlock bytes (header.data(), header.size());
    bytes.append (state, size);
    return write (file, bytes.getData(), bytes.getSize());
}

// The events fuzzer's scripts, each a few calls a host makes, with the values written exactly.
std::vector<std::pair<const char*, std::vector<std::uint8_t>>> eventScripts()
{
    using W = cf::ScriptWriter;
    namespace k = cf::kinds;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<std::pair<const char*, std::vector<std::uint8_t>>> scripts;

    // Each knob swept over its range, a value every quarter of a block.
    W ramps;
    for (int block = 0; block < 8; ++block)
    {
        std::vector<W::Event> events;
        for (int quarter = 0; quarter < 4; ++quarter)
            for (std::size_t i = 0; i + 1 < cf::numParameters; ++i)
            {
                const auto& row = kov::test::lv2::parameters[i];
                const double t = (block * 4 + quarter) / 31.0;
                events.push_back ({ k::value, cf::idOf (i), static_cast<std::uint8_t> (i == 0 && quarter > 0 ? 64 : 0),
                                    row.minimum + t * (row.maximum - row.minimum) });
            }
        ramps.process (static_cast<std::uint16_t> (64 << (block % 4)), block % 2 == 1, events);
    }
    ramps.op (cf::Op::save);
    scripts.emplace_back ("automation-ramps.script", ramps.bytes());

    // Modulation on every knob, both ways and beyond the ranges, with the values still; saved
    // between, then taken off.
    W modulation;
    for (int block = 0; block < 6; ++block)
    {
        std::vector<W::Event> events;
        for (std::size_t i = 0; i + 1 < cf::numParameters; ++i)
        {
            const auto& row = kov::test::lv2::parameters[i];
            const double span = row.maximum - row.minimum;
            events.push_back ({ k::modulation, cf::idOf (i), static_cast<std::uint8_t> (i == 0 ? 32 * block : 0),
                                (block % 2 == 0 ? 1.0 : -1.0) * span * (0.1 + 0.3 * block) });
        }
        modulation.process (256, false, events).op (cf::Op::save);
    }
    std::vector<W::Event> off;
    for (std::size_t i = 0; i + 1 < cf::numParameters; ++i)
        off.push_back ({ k::modulation, cf::idOf (i), 0, 0.0 });
    modulation.flush (off).process (512, true, {}).op (cf::Op::save);
    scripts.emplace_back ("modulation.script", modulation.bytes());

    // BYPASS on and off within blocks, twice at one frame, and a knob moving meanwhile.
    const auto bypass = cf::idOf (cf::bypassIndex);
    W bypassed;
    bypassed.process (512, false, { { k::value, bypass, 100, 1.0 }, { k::value, 1, 0, -10.0 }, { k::value, bypass, 60, 0.49 } })
        .process (300, true, { { k::value, bypass, 0, 0.5 }, { k::value, bypass, 0, 0.0 }, { k::value, bypass, 0, 0.75 } })
        .process (1, false, { { k::value, bypass, 0, 0.0 } })
        .op (cf::Op::save)
        .process (512, false, { { k::modulation, 2, 10, 30.0 }, { k::value, bypass, 128, 1.0 } })
        .op (cf::Op::save);
    scripts.emplace_back ("bypass-at-frames.script", bypassed.bytes());

    // What no value may come of: NaN, infinities, the largest and smallest doubles, ids that are
    // not ours, other and damaged events; in blocks and a flush.
    W hostile;
    const double denormal = std::numeric_limits<double>::denorm_min();
    const double largest = std::numeric_limits<double>::max();
    hostile.process (512, false, { { k::value, 1, 0, nan }, { k::value, 2, 10, inf }, { k::value, 3, 10, -inf },
                                   { k::value, 4, 10, largest }, { k::value, 5, 10, -largest }, { k::value, 6, 10, nan },
                                   { k::value, 3, 10, denormal }, { k::modulation, 1, 10, nan }, { k::modulation, 2, 10, inf },
                                   { k::modulation, 4, 10, largest }, { k::modulation, 5, 10, -denormal } })
        .process (512, true, { { k::value, 0, 0, 0.5 }, { k::value, 7, 0, 0.5 }, { k::value, CLAP_INVALID_ID, 20, 1.0 },
                               { k::modulation, 6, 20, 1.0 }, { k::modulation, 0x80000001u, 20, 1.0 },
                               { k::note, 1, 20, 0.5 }, { k::gestureBegin, 1, 20, 0.0 }, { k::gestureEnd, 1, 20, 0.0 },
                               { k::shortValue, 1, 20, 0.0 }, { k::foreignValue, 2, 20, 0.0 }, { k::foreignModulation, 3, 20, 50.0 } })
        .flush ({ { k::value, 1, 0, nan }, { k::value, 6, 0, inf }, { k::modulation, 1, 0, -largest }, { k::value, 99, 0, 1.0 } })
        .process (512, false, {})
        .op (cf::Op::save);
    scripts.emplace_back ("hostile-values.script", hostile.bytes());

    // Another rate, size and channel count, with resets, a restart, a flush and the main loop
    // between blocks of the largest and the smallest sizes.
    W reactivation;
    reactivation.reactivate (2, cf::largestBlock, true)
        .process (static_cast<std::uint16_t> (cf::largestBlock), false, { { k::value, 1, 128, -70.0 }, { k::modulation, 1, 64, 20.0 } })
        .op (cf::Op::reset)
        .process (4000, true, {})
        .reactivate (0, 1, false)
        .process (1, false, { { k::value, 3, 0, 100.0 } })
        .process (1, true, { { k::value, 3, 0, 0.1 }, { k::modulation, 3, 0, 50.0 } })
        .op (cf::Op::restart)
        .flush ({ { k::value, 2, 0, 90.0 } })
        .op (cf::Op::mainLoop)
        .reactivate (8, 64, false)
        .process (64, false, { { k::value, 5, 0, 2000.0 } })
        .op (cf::Op::save);
    scripts.emplace_back ("reactivation.script", reactivation.bytes());
    return scripts;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: kov_format_seeds VST3_DIR LV2_DIR CLAP_STATE_DIR CLAP_EVENTS_DIR\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto vst3Dir = cwd.getChildFile (argv[1]), lv2Dir = cwd.getChildFile (argv[2]);
    const auto clapStateDir = cwd.getChildFile (argv[3]), clapEventsDir = cwd.getChildFile (argv[4]);
    for (const auto& dir : { vst3Dir, lv2Dir, clapStateDir, clapEventsDir })
        dir.createDirectory();

    juce::String error;
    kov::host::PluginHost host;
    auto vst3 = host.load (48000.0, 512, error);
    auto lv2 = kov::host::Lv2Instance::create (kov::host::PluginHost::builtLv2Bundle(), 48000.0, 512, {}, error);
    if (vst3 == nullptr || lv2 == nullptr)
    {
        std::cerr << "cannot load the built bundles: " << error << "\n";
        return 1;
    }

    for (int i = 0; i < vst3->getNumPrograms(); ++i)
    {
        const auto name = fileName (vst3->getProgramName (i));

        // JUCE's host forwards no change to the program that is already current.
        vst3->setCurrentProgram ((i + 1) % vst3->getNumPrograms());
        vst3->setCurrentProgram (i);
        const auto component = kov::host::getComponentState (*vst3);
        const std::int32_t program = i;
        lv2->restore (lv2->programKey(), &program, sizeof (program), LV2_ATOM__Int);
        const auto text = lv2->saveStateText();
        if (! component || ! text)
        {
            std::cerr << "a bundle saved no state for " << name << "\n";
            return 1;
        }
        if (! write (vst3Dir.getChildFile (name), component->getData(), component->getSize())
            || ! write (lv2Dir.getChildFile (name), text->toRawUTF8(), text->getNumBytesAsUTF8()))
            return 1;

        // The CLAP's own save after the preset's load through clap.preset-load.
        auto clap = cf::makeInstance();
        const auto presetName = vst3->getProgramName (i).toStdString();
        const auto clapState = clap->loadPreset (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, presetName.c_str())
                                 ? clap->saveState()
                                 : std::nullopt;
        if (! clapState)
        {
            std::cerr << "the CLAP saved no state for " << name << "\n";
            return 1;
        }
        if (! writeClapState (clapStateDir.getChildFile (name), {}, clapState->data(), clapState->size()))
            return 1;

        // One more each, on the streams a host may hand over, and in the forms load takes.
        const auto variant = fileName (vst3->getProgramName (i)).upToLastOccurrenceOf (".", false, false);
        const juce::MemoryBlock clapBlock (clapState->data(), clapState->size());
        bool written = true;
        switch (i)
        {
            case 0:
            {
                cf::StreamPlan pieces;
                pieces.pieces = cf::StreamPlan::Pieces::threeSizes;
                pieces.sizes = { 0, 6, 250 };
                written = writeClapState (clapStateDir.getChildFile (variant + "-in-pieces.state"), pieces, clapState->data(), clapState->size());
                break;
            }
            case 1:
            {
                cf::StreamPlan scattered;
                scattered.pieces = cf::StreamPlan::Pieces::scattered;
                scattered.sizes = { 1, 2, 3 };
                written = writeClapState (clapStateDir.getChildFile (variant + "-scattered.state"), scattered, clapState->data(), clapState->size());
                break;
            }
            case 2:
            {
                const auto processorBytes = kov::host::processorBytesOf (clapBlock);
                written = writeClapState (clapStateDir.getChildFile (variant + "-processor-bytes.state"), {}, processorBytes.getData(),
                                          processorBytes.getSize());
                break;
            }
            case 3:
            {
                cf::StreamPlan failing;
                failing.pieces = cf::StreamPlan::Pieces::oneSize;
                failing.sizes = { 15, 0, 0 };
                failing.fails = true;
                failing.failAt = static_cast<std::uint16_t> (clapState->size() / 2);
                written = writeClapState (clapStateDir.getChildFile (variant + "-failing.state"), failing, clapState->data(), clapState->size());
                break;
            }
            default:
            {
                kov::host::ClapEvents on (1);
                on.pushParamValue (0, cf::idOf (cf::bypassIndex), 1.0);
                clap->flush (&on);
                const auto bypassed = clap->saveState();
                written = bypassed && writeClapState (clapStateDir.getChildFile (variant + "-bypassed.state"), {}, bypassed->data(), bypassed->size());
                break;
            }
        }
        if (! written)
            return 1;
    }

    for (const auto& [name, script] : eventScripts())
        if (! write (clapEventsDir.getChildFile (name), script.data(), script.size()))
            return 1;
    return 0;
}
