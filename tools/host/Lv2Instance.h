#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kov::host
{
// The LV2 plug-in of a bundle driven through its own entry points (lv2_descriptor, instantiate,
// connect_port, run, the state interface), with nothing between them and the caller: the calls
// a host makes, with the bytes and features the caller chooses. JUCE's LV2 host goes through
// lilv, which decides what reaches the plug-in; this does not. A stereo plug-in is assumed, as
// our bundle is.
class Lv2Instance
{
public:
    // What the host offers at instantiation; a plug-in may refuse to start without some of it.
    struct Offer
    {
        bool uridMap = true;
        bool options = true;
        bool maxBlockLength = true;     // among the options
        bool boundedBlockLength = true;
    };

    // Null when the bundle's library or its descriptor cannot be found, or the plug-in refuses
    // to instantiate (`error` says which).
    static std::unique_ptr<Lv2Instance> create (const juce::File& bundle, double sampleRate, int maxBlockSize,
                                                Offer offer, juce::String& error);
    ~Lv2Instance();

    // The property the plug-in keeps its state under, and the one a program preset uses.
    std::string stateKey() const;
    std::string programKey() const;

    // The state interface's restore, given one property: `key` with `value` of `size` bytes,
    // typed `typeUri` and flagged `flags`. Every other property is missing.
    LV2_State_Status restore (const std::string& key, const void* value, std::size_t size,
                              const char* typeUri, std::uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

    // A restore of the state text as a host's session holds it (an atom:String with its zero).
    LV2_State_Status restoreStateText (const juce::String& text);

    // The text the plug-in stores under its state key, if it stores one.
    std::optional<juce::String> saveStateText();

    // Runs `buffer` (two channels) through the plug-in in place, in blocks of at most the
    // instantiation's maximum.
    void run (juce::AudioBuffer<float>& buffer);

    std::uint32_t map (const char* uri);

private:
    struct Library;
    struct UridTable;

    Lv2Instance() = default;

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::unique_ptr<UridTable> urids;
    int maxBlockSize = 0;
    std::vector<float> seqIn, seqOut; // atom sequences, as float-aligned storage
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
};
} // namespace kov::host
