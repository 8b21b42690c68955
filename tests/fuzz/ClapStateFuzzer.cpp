// libFuzzer target: a host hands the built CLAP arbitrary bytes as a project's state, through
// clap.state's load, on a stream that moves them in pieces and may fail part way; the input's
// first six bytes say how (StreamPlan), the rest are the state. Whatever the bytes and however
// they come:
// - a failing stream, or bytes the plug-in refuses: load answers false and nothing changes (the
//   six values and the state it saves);
// - a stream that ends: the same answer and the same state as the bytes in one piece, read to
//   the end; taken, each value is the one the bytes hold as the processor reads it, limited and
//   snapped (or the one it had, where JUCE finds the two approximately equal);
// - save, in the plan's pieces: the same bytes as in one piece, false on a failing stream; a
//   state that reads back as itself and holds only what ours holds; loaded into a fresh
//   instance, the same settings, and saved there, the same bytes (where the state held a value
//   its parameter does not, see holdsOtherValues: bytes a fresh instance keeps as they are);
// - the six values finite and within their ranges, and the next block of finite audio finite.

#include "ClapFuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
namespace cf = kov::fuzz::clap;
using kov::fuzz::require;

// Never destroyed: libFuzzer leaves through exit(), after the plug-in's statics may be gone.
// `split` takes each input through the plan's stream, active and processing as in a session;
// `whole` takes the same bytes in one piece.
kov::host::ClapInstance* split = nullptr;
kov::host::ClapInstance* whole = nullptr;
std::vector<std::uint8_t>* freshState = nullptr;
juce::AudioBuffer<float>* input = nullptr;
juce::AudioBuffer<float>* output = nullptr;

void putBackFresh (kov::host::ClapInstance& instance)
{
    require (instance.loadState (*freshState));
}

std::vector<std::uint8_t> save (kov::host::ClapInstance& instance)
{
    auto saved = instance.saveState();
    require (saved.has_value() && ! saved->empty());
    return std::move (*saved);
}

// Whether each value is what the state's bytes hold for it: the processor's part of them (the
// whole, or what comes before a VST3 trailer that fits), read as a tree. Our state is a "PARAM"
// child per parameter with its id as text and its value as a finite number: a parameter with no
// such child keeps its value, one whose value is missing or not finite takes its default, and two
// children of one id are not checked. Where the bytes are not a whole tree (written again, the
// tree read from them is other bytes), they may end inside a property of the last child read,
// which is then left out: its value may take its default.
void requireValuesOfState (const std::uint8_t* data, std::size_t size, const cf::Values& before, const cf::Values& after)
{
    const auto processorBytes = kov::host::processorBytesOf (juce::MemoryBlock (data, size));
    const auto tree = juce::ValueTree::readFromData (processorBytes.getData(), processorBytes.getSize());
    juce::MemoryOutputStream rewritten;
    tree.writeToStream (rewritten);
    const bool whole = rewritten.getMemoryBlock() == processorBytes;
    const auto lastRead = tree.getNumChildren() > 0 ? tree.getChild (tree.getNumChildren() - 1) : juce::ValueTree();
    for (std::size_t i = 0; i < cf::numParameters; ++i)
    {
        const auto& row = kov::test::lv2::parameters[i];
        juce::ValueTree child;
        int children = 0;
        for (const auto& c : tree)
            if (c.hasType ("PARAM") && c.getProperty ("id").isString() && c.getProperty ("id").toString() == row.id)
            {
                child = c;
                ++children;
            }
        const bool unchanged = std::memcmp (&after[i], &before[i], sizeof (double)) == 0;
        if (children == 0)
            require (unchanged);
        if (children != 1)
            continue;

        const auto stored = static_cast<double> (child.getProperty ("value"));
        const auto value = child.hasProperty ("value") && std::isfinite (stored) ? static_cast<float> (stored) : row.defaultValue;
        const bool kept = unchanged && juce::approximatelyEqual (value, static_cast<float> (before[i]));
        const auto takes = [&] (float v) { return i == cf::bypassIndex ? after[i] == (v >= 0.5f ? 1.0 : 0.0) : cf::heldNear (i, v, after[i]); };
        require (kept || takes (value) || (! whole && child == lastRead && takes (row.defaultValue)));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    split = cf::makeInstance().release();
    whole = cf::makeInstance().release();

    // The parameters are the table's, in its order.
    require (split->paramCount() == cf::numParameters);
    for (std::size_t i = 0; i < cf::numParameters; ++i)
    {
        const auto info = split->paramInfo (static_cast<std::uint32_t> (i));
        const auto& row = kov::test::lv2::parameters[i];
        require (info.has_value() && info->id == cf::idOf (i) && info->min_value == row.minimum && info->max_value == row.maximum);
    }

    require (split->activate (kov::fuzz::sampleRate, 1, kov::fuzz::blockSize));
    {
        const kov::host::ClapHost::AudioThreadScope audio;
        require (split->startProcessing());
    }
    freshState = new std::vector<std::uint8_t> (save (*split));
    input = new juce::AudioBuffer<float> (kov::fuzz::makeInput());
    output = new juce::AudioBuffer<float> (2, kov::fuzz::blockSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto plan = cf::StreamPlan::read (data, size);
    const auto* state = data + std::min (size, cf::StreamPlan::headerSize);
    const auto stateSize = size - std::min (size, cf::StreamPlan::headerSize);
    const std::vector<std::uint8_t> stateBytes (state, state + stateSize);
    const auto& extension = cf::stateExtension (*split);

    // Both instances live on from input to input, put back to a fresh one's state first: a
    // session loads a project into an instance with a past (which is what shows the kept values
    // of holdsOtherValues).
    putBackFresh (*split);
    putBackFresh (*whole);
    const auto before = cf::values (*split);

    cf::SplitInStream stream (state, stateSize, plan);
    const bool loaded = extension.load (&split->plugin(), &stream.stream);
    const bool loadedWhole = whole->loadState (stateBytes);
    const auto after = cf::values (*split);
    cf::requireWithinRanges (after);

    // The same bytes as the whole instance's, but where either holds a value its parameter does
    // not (the framework's, see holdsOtherValues): the two instances' histories differ.
    const auto saved = save (*split);
    if (plan.fails)
        require (! loaded);
    else
    {
        require (loaded == loadedWhole);
        const auto valuesWhole = cf::values (*whole);
        const auto savedWhole = save (*whole);
        require (cf::sameSettings (after, valuesWhole));
        require (saved == savedWhole || cf::holdsOtherValues (saved, after) || cf::holdsOtherValues (savedWhole, valuesWhole));
    }
    if (loaded)
    {
        require (stream.ended && ! stream.failed);
        requireValuesOfState (state, stateSize, before, after);
    }
    else
        require (cf::sameBits (after, before) && saved == *freshState);

    // Saved in the plan's pieces: the same bytes, or false where the stream fails.
    cf::SplitOutStream out (plan, saved.size());
    const bool savedInPieces = extension.save (&split->plugin(), &out.stream);
    require (plan.fails ? ! savedInPieces : savedInPieces && out.bytes == saved);

    const juce::MemoryBlock savedBlock (saved.data(), saved.size());
    kov::fuzz::requireOnlyWhatOurStateHolds (kov::host::processorBytesOf (savedBlock));

    // A project opened again: a fresh instance takes the state, holds the same settings and saves
    // the same bytes; or, where the state held a value its parameter did not, bytes that another
    // fresh instance saves again as they are.
    {
        auto reopened = cf::makeInstance();
        require (reopened->loadState (saved));
        const auto savedAgain = save (*reopened);
        require (cf::sameSettings (cf::values (*reopened), after));
        if (savedAgain != saved)
        {
            require (cf::holdsOtherValues (saved, after));
            auto again = cf::makeInstance();
            require (again->loadState (savedAgain) && save (*again) == savedAgain);
        }
    }

    // The next block.
    for (int ch = 0; ch < 2; ++ch)
        output->copyFrom (ch, 0, *input, ch, 0, kov::fuzz::blockSize);
    {
        const kov::host::ClapHost::AudioThreadScope audio;
        require (split->process (output->getArrayOfReadPointers(), output->getArrayOfWritePointers(), 2,
                                 kov::fuzz::blockSize)
                 == CLAP_PROCESS_CONTINUE);
    }
    kov::fuzz::requireFinite (*output);

    // What the load asked of the main thread, as a host's loop runs it; no complaint from the
    // plug-in about how this host called it, and no host call of its own out of place.
    kov::host::ClapHost::runMainLoopOnce (0);
    require (split->host().logs().empty() && whole->host().logs().empty());
    require (split->host().misplacedCalls().empty() && whole->host().misplacedCalls().empty());
    return 0;
}
