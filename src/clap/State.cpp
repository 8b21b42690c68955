#include "State.h"

#include <cstdint>
#include <cstring>

namespace kov::clap
{
namespace
{
constexpr char trailerMagic[] = "JUCEPrivateData";
constexpr std::size_t magicSize = sizeof (trailerMagic) - 1;

// Our state is a few hundred bytes; a stream that goes on past this is not one of ours.
constexpr std::size_t largestState = 1 << 20;

// JUCE's VST3 client's trailer, as it writes it: a zero, its private tree, the tree's size, the
// magic.
void appendVst3Trailer (juce::MemoryBlock& state)
{
    juce::MemoryOutputStream trailer;
    trailer.writeInt64 (0);
    juce::ValueTree privateData (trailerMagic);
    privateData.setProperty ("Bypass", juce::var (false), nullptr);
    privateData.writeToStream (trailer);
    trailer.writeInt64 (static_cast<juce::int64> (trailer.getDataSize() - sizeof (juce::int64)));
    trailer << trailerMagic;
    state.append (trailer.getData(), trailer.getDataSize());
}

// The length of the processor's part of a VST3 state: the whole block when it has no trailer
// that fits inside it, as the VST3 client reads it.
std::size_t withoutVst3Trailer (const juce::MemoryBlock& block)
{
    const auto size = block.getSize();
    const auto* bytes = static_cast<const char*> (block.getData());
    constexpr std::size_t trailerWithoutTree = 2 * sizeof (std::uint64_t) + magicSize;
    if (size < trailerWithoutTree || std::memcmp (bytes + size - magicSize, trailerMagic, magicSize) != 0)
        return size;

    std::uint64_t treeSize = 0;
    std::memcpy (&treeSize, bytes + size - magicSize - sizeof (treeSize), sizeof (treeSize));
    treeSize = juce::ByteOrder::swapIfBigEndian (treeSize);
    if (treeSize > size - trailerWithoutTree)
        return size;
    return size - trailerWithoutTree - static_cast<std::size_t> (treeSize);
}
} // namespace

bool saveState (GateProcessor& processor, const clap_ostream_t& stream)
{
    if (stream.write == nullptr)
        return false;

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (state.isEmpty())
        return false;
    appendVst3Trailer (state);

    const auto* bytes = static_cast<const char*> (state.getData());
    for (std::size_t written = 0; written < state.getSize();)
    {
        const auto result = stream.write (&stream, bytes + written, state.getSize() - written);
        if (result <= 0 || static_cast<std::uint64_t> (result) > state.getSize() - written)
            return false;
        written += static_cast<std::size_t> (result);
    }
    return true;
}

std::optional<juce::MemoryBlock> readState (const clap_istream_t& stream)
{
    if (stream.read == nullptr)
        return {};

    juce::MemoryBlock block;
    char chunk[4096];
    for (;;)
    {
        const auto result = stream.read (&stream, chunk, sizeof (chunk));
        if (result == 0)
            break;
        if (result < 0 || static_cast<std::uint64_t> (result) > sizeof (chunk) || block.getSize() + (std::size_t) result > largestState)
            return {};
        block.append (chunk, static_cast<std::size_t> (result));
    }

    const auto size = withoutVst3Trailer (block);
    if (size == 0 || ! GateProcessor::acceptsState (block.getData(), static_cast<int> (size)))
        return {};
    block.setSize (size);
    return block;
}
} // namespace kov::clap
