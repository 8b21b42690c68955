/*
 * Loads LSP's gate from its LADSPA library and sets it up to be timed beside the other gates. The
 * library is opened directly first, because its descriptor gives the plug-in's index, which JUCE's
 * host needs to create it, and the port hints, which turn real values into JUCE's normalised ones.
 * The ports are then set by name, and one that cannot be set fails the whole load. Descriptor
 * pointers lead into the library's memory, so its handle is closed only after the last port is
 * set.
 */
#include "LspGate.h"

#include <ladspa.h>

#include <dlfcn.h>

#include <cmath>

namespace kov::bench
{
namespace
{
constexpr float thresholdGain = 0.01f;  // -40 dB
constexpr float reductionGain = 0.001f; // 60 dB below
constexpr float attackMs = 1.0f;
constexpr float releaseMs = 100.0f;

// JUCE's LADSPA host creates the instance before it knows the rate, so the plug-in runs its
// ballistics for 44.1 kHz; its times are scaled so that they come out right at our rate.
constexpr double instantiatedRate = 44100.0;

// Subfolders are not searched. With no match the empty File fails the caller's existsAsFile test,
// which reports the missing package.
juce::File findLibrary()
{
    const auto found = juce::File ("/usr/lib/ladspa").findChildFiles (juce::File::findFiles, false, "lsp-plugins-ladspa*.so");
    return found.isEmpty() ? juce::File() : found.getFirst();
}

// The index of the descriptor with this label, and its port hints, read from the library itself.
struct Descriptor
{
    // A failed search leaves both defaults, and loadLspGate tests the null pointer, not the index.
    int index = -1;
    const LADSPA_Descriptor* ladspa = nullptr;
};

Descriptor findDescriptor (void* library, const char* label)
{
    // If the library lacks this symbol, entry is null, the loop never runs and the result is the
    // empty Descriptor. Otherwise the LADSPA convention ends the list: the function returns null
    // for the first index past the last plug-in.
    const auto entry = reinterpret_cast<LADSPA_Descriptor_Function> (dlsym (library, "ladspa_descriptor"));
    for (unsigned long i = 0; entry != nullptr; ++i)
    {
        const auto* d = entry (i);
        if (d == nullptr)
            break;
        if (juce::String (d->Label) == label)
            return { static_cast<int> (i), d };
    }
    return {};
}

// The normalised value that JUCE's LADSPA parameter maps to `value` (its own mapping, inverted).
float normalised (const LADSPA_PortRangeHint& hint, float value)
{
    // With logarithmic bounds 0.001 and 1, the value 0.01 gives (-4.605 + 6.908) / 6.908 = 0.333;
    // linear bounds 0 and 2000 put 100 at 0.05. A bound at or below zero has no logarithm and
    // takes the linear way. The bounds must differ, and the result is not clamped.
    const auto lower = hint.LowerBound, upper = hint.UpperBound;
    if (LADSPA_IS_HINT_LOGARITHMIC (hint.HintDescriptor) && lower > 0.0f && upper > 0.0f)
        return (std::log (value) - std::log (lower)) / (std::log (upper) - std::log (lower));
    return (value - lower) / (upper - lower);
}

// Finds the port by its trimmed name, then the parameter whose ID is that port's number as text.
// Returns false when no port of that name has such a parameter.
bool setPort (juce::AudioPluginInstance& plugin, const LADSPA_Descriptor& d, const char* portName, float value)
{
    for (unsigned long port = 0; port < d.PortCount; ++port)
    {
        if (juce::String (d.PortNames[port]).trim() != portName)
            continue;
        for (auto* parameter : plugin.getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (withId->getParameterID() == juce::String (port))
                {
                    const auto& hint = d.PortRangeHints[port];
                    // A toggled port takes 0 or 1 as it is, without using its bounds.
                    parameter->setValue (LADSPA_IS_HINT_TOGGLED (hint.HintDescriptor) ? value : normalised (hint, value));
                    return true;
                }
    }
    return false;
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadLspGate (int numChannels, double sampleRate, int blockSize, juce::String& error)
{
    const auto libraryFile = findLibrary();
    if (! libraryFile.existsAsFile())
    {
        error = "LSP's LADSPA plug-ins are not installed (Debian package lsp-plugins-ladspa)";
        return {};
    }

    void* library = dlopen (libraryFile.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    const auto descriptor = library != nullptr ? findDescriptor (library, numChannels == 1 ? "http://lsp-plug.in/plugins/ladspa/gate_mono"
                                                                                             : "http://lsp-plug.in/plugins/ladspa/gate_stereo")
                                               : Descriptor {};
    // Covers both a library that did not open and one without the label; only an open handle may
    // be closed.
    if (descriptor.ladspa == nullptr)
    {
        error = "no LSP gate in " + libraryFile.getFullPathName();
        if (library != nullptr)
            dlclose (library);
        return {};
    }

    // JUCE's LADSPA host logs every step of loading; the report has no use for it.
    struct Quiet : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    } quiet;
    auto* const previousLogger = juce::Logger::getCurrentLogger();
    // The logger is a local object, so the previous one must be put back before this function
    // returns. Keep early returns out of the code between here and that call.
    juce::Logger::setCurrentLogger (&quiet);

    juce::LADSPAPluginFormat format;
    juce::PluginDescription description;
    description.fileOrIdentifier = libraryFile.getFullPathName();
    description.uniqueId = description.deprecatedUid = descriptor.index;
    auto plugin = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

    if (plugin != nullptr)
    {
        const auto& d = *descriptor.ladspa;
        // At 48 kHz the scale is 1.088, so a 1 ms attack is set as 1.088 ms. The plug-in counts
        // that as 48 samples at 44.1 kHz, and 48 samples last 1 ms at 48 kHz.
        const auto timeScale = static_cast<float> (sampleRate / instantiatedRate);
        // The chain stops at the first port that fails, and the plug-in is then dropped rather
        // than timed with partly applied settings.
        const bool allSet = setPort (*plugin, d, "Sidechain mode", 0.0f)           // peak, like ours
                            && setPort (*plugin, d, "Curve threshold (G)", thresholdGain)
                            && setPort (*plugin, d, "Curve zone size (G)", 1.0f)   // 0 dB: no transition zone
                            && setPort (*plugin, d, "Hysteresis", 0.0f)
                            && setPort (*plugin, d, "Attack (ms)", attackMs * timeScale)
                            && setPort (*plugin, d, "Release (ms)", releaseMs * timeScale)
                            && setPort (*plugin, d, "Reduction (G)", reductionGain)
                            && (numChannels == 1 || setPort (*plugin, d, "Sidechain source", 5.0f)); // max of the channels, like ours
        if (! allSet)
        {
            error = "LSP gate ports not as expected";
            plugin.reset();
        }
    }

    dlclose (library); // the plug-in holds its own reference
    if (plugin != nullptr)
        plugin->prepareToPlay (sampleRate, blockSize);
    juce::Logger::setCurrentLogger (previousLogger);
    return plugin;
}

// Reads the values back from the plug-in instead of repeating the constants, in the order of its
// own parameters.
juce::String describeLspSettings (juce::AudioPluginInstance& plugin)
{
    juce::StringArray parts;
    for (auto* parameter : plugin.getParameters())
    {
        const auto name = parameter->getName (64);
        if (name.startsWith ("Curve threshold") || name.startsWith ("Curve zone") || name.startsWith ("Attack") || name.startsWith ("Release")
            || name.startsWith ("Reduction (G)") || name == "Sidechain mode" || name == "Sidechain source" || name == "Hysteresis")
            parts.add (name + " = " + parameter->getCurrentValueAsText());
    }
    return parts.joinIntoString (", ");
}
} // namespace kov::bench
