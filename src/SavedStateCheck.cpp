#include "SavedStateCheck.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// ValueTree::readFromData believes every count in the bytes: one damaged byte can make it
// reserve billions of child slots, grow an array to billions of elements or loop over billions
// of properties, and deep nesting recurses until the stack runs out. So a state is walked here
// first and refused if any count is more than the remaining bytes could hold, a value is of a
// kind our state never holds, or it nests deeper than ours ever does. Bytes that simply end
// early are no danger: the reader returns what it could read, and that part is applied. But not
// a property the bytes end inside: the reader takes a number cut short as 0 and a name cut short
// as it stands, so the reader is handed the bytes before it.
class ByteWalk
{
public:
    ByteWalk (const void* data, size_t size) noexcept
        : next (static_cast<const unsigned char*> (data)), remaining (size), whole (size) {}

    bool isSafeToRead() noexcept
    {
        readTree (0);
        return ! refused;
    }

    // How many of the bytes the reader may take: all of them, unless they end inside a property.
    size_t readableSize() const noexcept { return whole; }

private:
    static constexpr int maximumDepth = 4;      // ours: the parameters and a child for each
    static constexpr int smallCountAllowance = 64; // so a state cut short is never refused for its counts

    // Each step returns false to stop the walk: either the bytes ended (fine) or `refused` is set.
    bool readTree (int depth) noexcept
    {
        int numProperties = 0, numChildren = 0;

        if (depth > maximumDepth)
            return refuse();
        if (! readName() || ! readCount (numProperties, 3)) // name + value: 3 bytes at least
            return false;

        for (int i = 0; i < numProperties; ++i)
        {
            const auto propertyStart = consumed();
            if (! readName() || ! readValue())
            {
                whole = propertyStart;
                return false;
            }
        }

        if (! readCount (numChildren, 4)) // type, property count, child count: 4 bytes at least
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! readTree (depth + 1))
                return false;

        return true;
    }

    bool refuse() noexcept
    {
        refused = true;
        return false;
    }

    size_t consumed() const noexcept { return whole - remaining; }

    // A non-empty UTF-8 string with its terminating zero (a name cut off by the end is fine).
    bool readName() noexcept
    {
        if (remaining == 0)
            return false;
        const auto* end = static_cast<const unsigned char*> (std::memchr (next, 0, remaining));
        if (end == nullptr)
            return endsHere();
        if (end == next)
            return refuse();
        return skip (static_cast<size_t> (end - next) + 1);
    }

    // OutputStream::writeCompressedInt's form: a byte with the length (top bit: negative), then
    // that many little-endian bytes. Counts and sizes are never negative.
    bool readCompressedInt (int& value) noexcept
    {
        if (remaining == 0)
            return false;

        const auto length = static_cast<size_t> (next[0] & 0x7f);
        if ((next[0] & 0x80) != 0 || length > 4)
            return refuse();
        if (remaining < 1 + length)
            return endsHere();

        std::uint32_t number = 0;
        for (size_t i = 0; i < length; ++i)
            number |= static_cast<std::uint32_t> (next[1 + i]) << (8 * i);

        if (number > static_cast<std::uint32_t> (INT_MAX))
            return refuse();

        value = static_cast<int> (number);
        return skip (1 + length);
    }

    bool readCount (int& count, size_t minimumBytesEach) noexcept
    {
        if (! readCompressedInt (count))
            return false;
        if (count > smallCountAllowance && static_cast<size_t> (count) > remaining / minimumBytesEach)
            return refuse();
        return true;
    }

    // var::writeToStream's form: a size, then a type byte and size - 1 bytes of value. Only the
    // plain types a parameter's id or value can take; arrays and binary blobs are never ours.
    bool readValue() noexcept
    {
        int size = 0;
        if (! readCompressedInt (size))
            return false;
        if (size == 0)
            return true; // no value
        if (remaining == 0)
            return false;

        const auto bytes = static_cast<size_t> (size);
        switch (next[0])
        {
            case 1:          return bytes == 5 ? skip (bytes) : refuse(); // int
            case 2: case 3:  return bytes == 1 ? skip (bytes) : refuse(); // true, false
            case 4: case 6:  return bytes == 9 ? skip (bytes) : refuse(); // double, int64
            case 5:          return skip (bytes);                          // string: read up to the end
            default:         return refuse();
        }
    }

    // The bytes end inside what is being read: the walk stops there without refusing.
    bool endsHere() noexcept
    {
        next += remaining;
        remaining = 0;
        return false;
    }

    // Past the end means the bytes ended: the walk stops there without refusing.
    bool skip (size_t count) noexcept
    {
        if (count > remaining)
        {
            next += remaining;
            remaining = 0;
            return false;
        }
        next += count;
        remaining -= count;
        return true;
    }

    const unsigned char* next;
    size_t remaining;
    size_t whole;
    bool refused = false;
};

// Our own state is the root with one child per parameter, holding the parameter's "id" as text
// and its "value" as a finite number, and nothing else; only that is kept.
// - A child whose id is anything but text is dropped: the framework finds a child's parameter by
//   turning its id into text, and the text of a NaN number is undefined behaviour. The other
//   parameters still come back, as from a state cut short.
// - A non-finite value is dropped, so its parameter takes its default: the gate must never see
//   one. A value given as text is kept as the number it reads as, which is what its parameter
//   takes: the framework writes text holding a broken UTF-8 sequence back without it, so
//   "0\xb0E400", read as 0, would save as "0E400", which reads as infinity.
// - Anything else is dropped too: the framework writes a name holding a broken UTF-8 sequence
//   back without its end, so a state that kept one would save bytes that no longer read back as
//   the settings they hold.
void keepOnlyWhatOurStateHolds (juce::ValueTree& tree)
{
    static const juce::Identifier parameterType ("PARAM"), id ("id"), value ("value");

    tree.removeAllProperties (nullptr);

    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (! child.hasType (parameterType) || ! child.getProperty (id).isString())
        {
            tree.removeChild (i, nullptr);
            continue;
        }

        child.removeAllChildren (nullptr);
        for (int p = child.getNumProperties(); --p >= 0;)
        {
            const auto name = child.getPropertyName (p);
            if (name == id)
                continue;

            const auto number = static_cast<double> (child.getProperty (name));
            if (name != value || ! std::isfinite (number))
                child.removeProperty (name, nullptr);
            else if (child.getProperty (name).isString())
                child.setProperty (name, number, nullptr);
        }
    }
}
} // namespace

namespace SavedStateCheck
{
juce::ValueTree read (const void* data, int sizeInBytes, const juce::Identifier& rootType)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};

    // Damage past repair, or bytes made to exhaust memory or the stack.
    ByteWalk walk (data, static_cast<size_t> (sizeInBytes));
    if (! walk.isSafeToRead())
        return {};

    auto tree = juce::ValueTree::readFromData (data, walk.readableSize());

    // Another plug-in's data, or damage in the first bytes.
    if (! tree.hasType (rootType))
        return {};

    keepOnlyWhatOurStateHolds (tree);
    return tree;
}
} // namespace SavedStateCheck
