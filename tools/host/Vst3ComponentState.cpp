/*
 * Carries a VST3 component's state in and out as raw bytes, using an in-memory stream that stands
 * in for a host's. Both directions first get the component from the JUCE instance, then wrap the
 * bytes in a reference-counted stream and call the component directly. The stream's kind decides
 * whether the plug-in can ask for its size or has to read until nothing more comes. A separate
 * function cuts JUCE's trailer off a saved state by reading it from the end backwards.
 */
#include "Vst3ComponentState.h"

#include <atomic>
#include <cstring>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant",
                                     "-Wunused-parameter", "-Wextra-semi", "-Wsign-conversion")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace kov::host
{
namespace
{
// A stream over bytes in memory that answers for ISizeableStream only when asked to, so both
// of the ways a plug-in may read a host's stream can be taken.
class ByteStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    ByteStream (juce::MemoryBlock initial, StreamKind kindIn) : bytes (std::move (initial)), kind (kindIn) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        // Both bases derive from FUnknown, so a request for FUnknown is answered through the
        // IBStream side, which gives the same pointer each time.
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IBStream::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            addRef();
            *object = static_cast<Steinberg::IBStream*> (this);
            return Steinberg::kResultOk;
        }
        // The class implements the size interface for both kinds; a readOnly stream just denies
        // having it, and the request falls through to kNoInterface.
        if (kind == StreamKind::sized && Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream::iid))
        {
            addRef();
            *object = static_cast<Steinberg::ISizeableStream*> (this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }

    Steinberg::uint32 PLUGIN_API release() override
    {
        // The count is taken from the decrement itself and not read again: only one thread can see
        // it reach zero, and the member is gone after the delete.
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        // Never negative, since seek keeps the position within the bytes. With 10 bytes and the
        // position at 8, a request for 4 reads 2. At the end, or for a negative request, the count
        // is 0 and the call still succeeds, so a reader must look at the count to notice the end.
        const auto available = static_cast<Steinberg::int64> (bytes.getSize()) - position;
        const auto count = static_cast<Steinberg::int32> (juce::jlimit<Steinberg::int64> (0, available, numBytes));
        if (count > 0)
            std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, static_cast<size_t> (count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        // Writing overwrites from the position and grows the block only past its end: with 10
        // bytes and the position at 8, writing 4 gives a size of 12 and keeps the first 8.
        const auto end = static_cast<size_t> (position) + static_cast<size_t> (numBytes);
        if (end > bytes.getSize())
            bytes.setSize (end, true);
        std::memcpy (static_cast<char*> (bytes.getData()) + position, buffer, static_cast<size_t> (numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto size = static_cast<Steinberg::int64> (bytes.getSize());
        // Any mode other than set or current counts from the end.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size;
        // The end itself is a valid position, but nothing beyond it. With 10 bytes, -4 from the
        // end lands on 6, while +1 is refused and leaves the position as it was.
        if (base + pos < 0 || base + pos > size)
            return Steinberg::kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        *pos = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = static_cast<Steinberg::int64> (bytes.getSize());
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kNotImplemented; }

    const juce::MemoryBlock& getBytes() const noexcept { return bytes; }

private:
    // Private, so that only release() can destroy a stream; one on the stack would not compile.
    ~ByteStream() = default;

    juce::MemoryBlock bytes;
    StreamKind kind;
    Steinberg::int64 position = 0;
    // Starts at one for the creator, whose reference Steinberg::owned takes over without adding
    // another.
    std::atomic<Steinberg::uint32> references { 1 };
};

// Only a VST3 instance visits visitVST3Client; any other leaves the component null.
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct ComponentVisitor final : juce::ExtensionsVisitor
    {
        // The pointer is borrowed: no reference is taken here, so it may be used only while the
        // plug-in instance lives.
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };
    ComponentVisitor visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}
} // namespace

std::optional<juce::MemoryBlock> getComponentState (juce::AudioPluginInstance& plugin)
{
    auto* component = componentOf (plugin);
    if (component == nullptr)
        return std::nullopt;
    auto stream = Steinberg::owned (new ByteStream ({}, StreamKind::sized));
    if (component->getState (stream.get()) != Steinberg::kResultOk)
        return std::nullopt;
    // Copies the bytes into the result before the stream's reference is given up.
    return stream->getBytes();
}

bool setComponentState (juce::AudioPluginInstance& plugin, const void* data, std::size_t size, StreamKind kind)
{
    auto* component = componentOf (plugin);
    if (component == nullptr)
        return false;
    // The block copies the caller's data, so a plug-in that holds on to the stream does not depend
    // on that buffer.
    auto stream = Steinberg::owned (new ByteStream (juce::MemoryBlock (data, size), kind));
    return component->setState (stream.get()) == Steinberg::kResultOk;
}

juce::MemoryBlock processorBytesOf (const juce::MemoryBlock& componentState)
{
    // The text's closing zero is not part of the trailer, so the marker counts 15 bytes. With the
    // 8-byte zero before the private data and the 8-byte size after it, the trailer takes 31 bytes
    // besides that data.
    static constexpr char marker[] = "JUCEPrivateData";
    constexpr auto markerSize = sizeof (marker) - 1;
    constexpr auto trailerWithoutData = 8 + 8 + markerSize;

    const auto size = componentState.getSize();
    const auto* bytes = static_cast<const char*> (componentState.getData());
    // The size is tested first, so that stepping back from the end stays inside the block.
    if (size < trailerWithoutData || std::memcmp (bytes + size - markerSize, marker, markerSize) != 0)
        return componentState;

    // Copied out because the number may sit at any alignment; it is stored in little-endian order.
    std::uint64_t privateSize = 0;
    std::memcpy (&privateSize, bytes + size - markerSize - 8, 8);
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
    // A size too large for the block means this is no real trailer. The test also keeps the
    // unsigned subtraction below from wrapping.
    if (privateSize > size - trailerWithoutData)
        return componentState;
    // A state of 151 bytes with 20 private ones leaves 151 - 31 - 20 = 100 for the processor.
    return { bytes, static_cast<size_t> (size - trailerWithoutData - privateSize) };
}
} // namespace kov::host
