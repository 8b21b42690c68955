/*
 * Loads an LV2 plug-in from its bundle and plays the host to it through the C interface, offering
 * the features the caller picks. create() finds the descriptor, instantiates, connects every port
 * but the audio ones and activates; run() connects the audio ports afresh for each block. State
 * passes through callbacks that serve one property or collect those the plug-in stores. One URID
 * table serves all of this, so a key mapped here equals the same key mapped by the plug-in through
 * the map feature.
 */
#include "Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace kov::host
{
namespace
{
// The ports of a stereo JUCE LV2 plug-in: audio inputs, audio outputs, then the event input,
// the event output, latency, free-wheeling and enabled.
enum Port : std::uint32_t
{
    // The values are the port indices given to connect_port, so their order must match the
    // plug-in's: audioOut0 is 2 and enabledIn is 8.
    audioIn0, audioIn1, audioOut0, audioOut1, eventsIn, eventsOut, latencyOut, freeWheelingIn, enabledIn
};

constexpr std::size_t eventBufferBytes = 16 * 1024;
} // namespace

// Interned URIs, handed to the plug-in as the URID map and unmap features.
struct Lv2Instance::UridTable
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    // Both features carry the address of this table, so it must not be copied or moved once they
    // are handed out.
    LV2_URID_Map map { this, &UridTable::mapUri };
    LV2_URID_Unmap unmap { this, &UridTable::unmapUrid };

    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& table = *static_cast<UridTable*> (handle);
        // Ids start at 1 because LV2 reserves 0 for no URID. The first URI gets 1 and the second
        // 2; a URI already present keeps its id, and the candidate is dropped.
        const auto [it, added] = table.ids.emplace (uri, static_cast<LV2_URID> (table.uris.size() + 1));
        if (added)
            table.uris.push_back (uri);
        return it->second;
    }

    static const char* unmapUrid (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        const auto& table = *static_cast<UridTable*> (handle);
        // Id n sits at index n - 1. An id of 0, or one past the last handed out, gives null.
        return urid >= 1 && urid <= table.uris.size() ? table.uris[urid - 1].c_str() : nullptr;
    }
};

namespace
{
// A host keeps a plug-in library loaded for as long as it may make instances of it; JUCE's
// client keeps process-wide state that must not be unloaded under it.
const LV2_Descriptor* findDescriptor (const juce::File& binary, juce::String& error)
{
    // The handle is not kept and dlclose is not called, which is what leaves the library loaded
    // after the instance has gone.
    void* const library = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        error = "cannot load " + binary.getFullPathName() + ": " + juce::String (::dlerror());
        return nullptr;
    }
    const auto entry = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (library, "lv2_descriptor"));
    // Only the descriptor at index 0 is asked for, so further plug-ins in the same library are not
    // reached.
    const LV2_Descriptor* const descriptor = entry != nullptr ? entry (0) : nullptr;
    if (descriptor == nullptr)
        error = binary.getFullPathName() + " has no lv2_descriptor";
    return descriptor;
}

// State for a restore that offers a single property. The value is borrowed, so the caller's bytes
// must last until the plug-in's restore call returns.
struct OneProperty
{
    LV2_URID key, type;
    const void* value;
    std::size_t size;
    std::uint32_t flags;

    static const void* retrieve (LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                                 std::uint32_t* type, std::uint32_t* flags)
    {
        const auto& property = *static_cast<const OneProperty*> (handle);
        // For any other key the out parameters stay untouched and null tells the plug-in that the
        // property is absent.
        if (key != property.key)
            return nullptr;
        *size = property.size;
        *type = property.type;
        *flags = property.flags;
        return property.value;
    }
};

struct StoredProperties
{
    struct Property
    {
        LV2_URID key, type;
        std::vector<char> value;
    };
    std::vector<Property> properties;

    static LV2_State_Status store (LV2_State_Handle handle, std::uint32_t key, const void* value,
                                   std::size_t size, std::uint32_t type, std::uint32_t)
    {
        const auto* bytes = static_cast<const char*> (value);
        // Copies the bytes, because the plug-in's pointer need not stay valid after this callback
        // returns.
        static_cast<StoredProperties*> (handle)->properties.push_back ({ key, type, { bytes, bytes + size } });
        return LV2_STATE_SUCCESS;
    }
};
} // namespace

std::unique_ptr<Lv2Instance> Lv2Instance::create (const juce::File& bundle, double sampleRate, int maxBlockSize,
                                                  Offer offer, juce::String& error)
{
    // A bundle named Foo.lv2 is expected to hold libFoo.so at its top level.
    const auto* descriptor = findDescriptor (bundle.getChildFile ("lib" + bundle.getFileNameWithoutExtension() + ".so"), error);
    if (descriptor == nullptr)
        return nullptr;

    std::unique_ptr<Lv2Instance> instance (new Lv2Instance());
    instance->descriptor = descriptor;
    instance->urids = std::make_unique<UridTable>();
    instance->maxBlockSize = maxBlockSize;

    const std::int32_t blockLength = maxBlockSize;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, instance->map (LV2_BUF_SIZE__maxBlockLength), sizeof (blockLength),
          instance->map (LV2_ATOM__Int), &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &instance->urids->map };
    const LV2_Feature unmapFeature { LV2_URID__unmap, &instance->urids->unmap };
    // Without maxBlockLength the list starts at its zero terminator, so the plug-in gets the
    // options feature with an empty list. That differs from leaving the feature out, which
    // offer.options decides.
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (offer.maxBlockLength ? options : options + 1) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };

    std::vector<const LV2_Feature*> features;
    if (offer.uridMap)
    {
        features.push_back (&mapFeature);
        features.push_back (&unmapFeature);
    }
    if (offer.options)
        features.push_back (&optionsFeature);
    if (offer.boundedBlockLength)
        features.push_back (&boundedFeature);
    // LV2 feature arrays end with a null pointer, needed even when nothing is offered.
    features.push_back (nullptr);

    // LV2 asks for the bundle path with its trailing separator.
    const auto bundlePath = bundle.getFullPathName() + "/";
    instance->handle = descriptor->instantiate (descriptor, sampleRate, bundlePath.toRawUTF8(), features.data());
    // Returning here destroys the instance, whose destructor sees the null handle and skips
    // deactivate and cleanup.
    if (instance->handle == nullptr)
    {
        error = "the plug-in refused to instantiate";
        return nullptr;
    }

    // extension_data is optional, and gives null for an interface the plug-in lacks; restore() and
    // saveStateText() test state for that.
    if (descriptor->extension_data != nullptr)
        instance->state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));

    // The plug-in keeps the pointers connected below, so these vectors must not be resized
    // afterwards. Each holds 16384 / 4 = 4096 floats.
    instance->seqIn.assign (eventBufferBytes / sizeof (float), 0.0f);
    instance->seqOut.assign (eventBufferBytes / sizeof (float), 0.0f);
    descriptor->connect_port (instance->handle, eventsIn, instance->seqIn.data());
    descriptor->connect_port (instance->handle, eventsOut, instance->seqOut.data());
    descriptor->connect_port (instance->handle, latencyOut, &instance->latency);
    descriptor->connect_port (instance->handle, freeWheelingIn, &instance->freeWheeling);
    descriptor->connect_port (instance->handle, enabledIn, &instance->enabled);
    if (descriptor->activate != nullptr)
        descriptor->activate (instance->handle);
    return instance;
}

Lv2Instance::~Lv2Instance()
{
    if (handle == nullptr)
        return;
    // LV2 wants deactivate before cleanup. The URID table is a member, so it still exists while
    // both run.
    if (descriptor->deactivate != nullptr)
        descriptor->deactivate (handle);
    descriptor->cleanup (handle);
}

std::uint32_t Lv2Instance::map (const char* uri)
{
    return UridTable::mapUri (urids.get(), uri);
}

std::string Lv2Instance::stateKey() const
{
    return std::string (descriptor->URI) + ":StateString";
}

std::string Lv2Instance::programKey() const
{
    return std::string (descriptor->URI) + ":Program";
}

LV2_State_Status Lv2Instance::restore (const std::string& key, const void* value, std::size_t size,
                                       const char* typeUri, std::uint32_t flags)
{
    if (state == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    // Key and type go through the shared table, so retrieve() can compare plain integers. The
    // property lives on the stack, as it is needed only during the call.
    OneProperty property { map (key.c_str()), map (typeUri), value, size, flags };
    const LV2_Feature mapFeature { LV2_URID__map, &urids->map };
    const LV2_Feature* const features[] = { &mapFeature, nullptr };
    return state->restore (handle, &OneProperty::retrieve, &property, flags, features);
}

LV2_State_Status Lv2Instance::restoreStateText (const juce::String& text)
{
    // The size counts the terminating null: "abc" is passed as 4 bytes.
    return restore (stateKey(), text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, LV2_ATOM__String);
}

std::optional<juce::String> Lv2Instance::saveStateText()
{
    if (state == nullptr)
        return std::nullopt;
    StoredProperties stored;
    const LV2_Feature mapFeature { LV2_URID__map, &urids->map };
    const LV2_Feature* const features[] = { &mapFeature, nullptr };
    if (state->save (handle, &StoredProperties::store, &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features) != LV2_STATE_SUCCESS)
        return std::nullopt;

    const auto key = map (stateKey().c_str()), stringType = map (LV2_ATOM__String);
    // The first property matching both key and type wins, and others are ignored. strnlen drops
    // the terminating null, so 4 bytes of "abc" give 3 characters, and it stops at the end of the
    // value if there is no null.
    for (const auto& property : stored.properties)
        if (property.key == key && property.type == stringType)
            return juce::String::fromUTF8 (property.value.data(),
                                           static_cast<int> (::strnlen (property.value.data(), property.value.size())));
    return std::nullopt;
}

void Lv2Instance::run (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() == 2);
    auto* const in = reinterpret_cast<LV2_Atom_Sequence*> (seqIn.data());
    auto* const out = reinterpret_cast<LV2_Atom_Sequence*> (seqOut.data());

    // Cuts the buffer into blocks the plug-in was told to expect: 1000 samples with a maximum of
    // 512 run as 512 and then 488. maxBlockSize must be above zero for the loop to advance, and an
    // empty buffer runs nothing.
    for (int start = 0; start < buffer.getNumSamples(); start += maxBlockSize)
    {
        const auto length = std::min (maxBlockSize, buffer.getNumSamples() - start);

        // No events in; room for the plug-in's own events out, emptied before every block.
        in->atom = { static_cast<std::uint32_t> (sizeof (LV2_Atom_Sequence_Body)), map (LV2_ATOM__Sequence) };
        in->body = { 0, 0 };
        // For an output port the size states the room after the atom header, 16384 - 8 = 16376
        // bytes. The plug-in writes its own size and type over this, so it must be set again for
        // each block.
        out->atom = { static_cast<std::uint32_t> (eventBufferBytes - sizeof (LV2_Atom)), map (LV2_ATOM__Chunk) };

        // In place, as hosts may: the plug-in does not declare it cannot be.
        for (std::uint32_t channel = 0; channel < 2; ++channel)
        {
            float* const samples = buffer.getWritePointer (static_cast<int> (channel), start);
            // The sample address moves with start, so the ports are reconnected for each block.
            // Adding the channel works because the left and right ports are neighbours in Port.
            descriptor->connect_port (handle, audioIn0 + channel, samples);
            descriptor->connect_port (handle, audioOut0 + channel, samples);
        }
        descriptor->run (handle, static_cast<std::uint32_t> (length));
    }
}
} // namespace kov::host
