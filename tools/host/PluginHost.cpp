/*
 * Takes one bundle from its path to a running plug-in, with the VST3 or LV2 route chosen by the
 * bundle's extension. Scanning and loading go through the JUCE format object picked at
 * construction, and each load scans afresh. Reading the factory takes another path: it opens the
 * binary itself, calls the module's entry points in their required order and copies out what the
 * factory reports before the library closes. The free functions work on processors the caller
 * holds: they find a parameter in either format's naming, ask for a bus layout and feed audio
 * through in blocks.
 */
#include "PluginHost.h"

#include "Lv2Format.h"

#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

// The SDK's interfaces as JUCE's VST3 hosting compiles them in; their IIDs live in that code.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant",
                                     "-Wunused-parameter", "-Wextra-semi", "-Wsign-conversion")
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/iplugincompatibility.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace kov::host
{
namespace
{
// The SDK's fixed-size text fields need not end in a zero when full.
template <std::size_t size>
juce::String fromField (const char (&text)[size])
{
    // The search for a zero stops at the field's end: an 8-byte field holding "ab" and zeros gives
    // length 2, and one with no zero gives 8.
    return juce::String::fromUTF8 (text, static_cast<int> (::strnlen (text, size)));
}

bool isLv2Bundle (const juce::File& bundle)
{
    // Looks at the path alone, so the bundle need not exist. Every other extension takes the VST3
    // route.
    return bundle.hasFileExtension (".lv2");
}

// The shared library inside the bundle, laid out as bundles are on Linux:
// VST3: Contents/<architecture>-linux/<bundle name>.so; LV2: lib<bundle name>.so at the top.
juce::File findBundleBinary (const juce::File& bundle)
{
    // For LV2 the path is built without looking at the disk: Foo.lv2 gives Foo.lv2/libFoo.so
    // whether or not that file is there. The VST3 branch below returns only a file that exists.
    if (isLv2Bundle (bundle))
        return bundle.getChildFile ("lib" + bundle.getFileNameWithoutExtension() + ".so");

    const auto binaryName = bundle.getFileNameWithoutExtension() + ".so";

    // The first folder that holds the binary wins. Its name is not compared with the machine's
    // architecture, and folders such as Resources drop out because they lack the file.
    for (const auto& folder : bundle.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false))
        if (auto binary = folder.getChildFile (binaryName); binary.existsAsFile())
            return binary;

    return {};
}

// What the compatibility class writes when asked; nothing if it cannot be asked.
std::optional<juce::String> askCompatibility (Steinberg::IPluginFactory& factory, const Steinberg::TUID classId)
{
    Steinberg::IPluginCompatibility* compatibility = nullptr;
    if (factory.createInstance (classId, Steinberg::IPluginCompatibility::iid.toTUID(),
                                reinterpret_cast<void**> (&compatibility)) != Steinberg::kResultOk
        || compatibility == nullptr)
        return std::nullopt;

    // Reference counted: the stream must outlive every reference the plug-in may keep.
    auto stream = Steinberg::owned (new Steinberg::MemoryStream());
    // The result is kept rather than tested at once, so that the reference from createInstance is
    // released on the failing path too.
    const auto result = compatibility->getCompatibilityJSON (stream.get());
    compatibility->release();

    if (result != Steinberg::kResultOk)
        return std::nullopt;

    return juce::String::fromUTF8 (stream->getData(), static_cast<int> (stream->getSize()));
}

FactoryInfo describeFactory (Steinberg::IPluginFactory& factory)
{
    FactoryInfo info;

    Steinberg::PFactoryInfo factoryInfo {};
    // A factory that fails here leaves the vendor fields empty, but its classes are still listed.
    if (factory.getFactoryInfo (&factoryInfo) == Steinberg::kResultOk)
    {
        info.vendor = fromField (factoryInfo.vendor);
        info.url = fromField (factoryInfo.url);
        info.email = fromField (factoryInfo.email);
        info.flags = factoryInfo.flags;
    }

    // Null when the factory offers only the first interface; the extended fields of each entry
    // then keep their defaults. The pointer holds a reference of its own, given back when this
    // function returns and so before the module's exit.
    Steinberg::FUnknownPtr<Steinberg::IPluginFactory2> factory2 (&factory);

    for (Steinberg::int32 index = 0; index < factory.countClasses(); ++index)
    {
        FactoryClass entry;

        Steinberg::PClassInfo classInfo {};
        // A class that cannot be read is left out, so a position in `classes` need not equal the
        // factory's index.
        if (factory.getClassInfo (index, &classInfo) != Steinberg::kResultOk)
            continue;

        // The 16 ID bytes are copied in the order the factory gives them, with no regrouping.
        std::memcpy (entry.classId.data(), classInfo.cid, entry.classId.size());
        entry.category = fromField (classInfo.category);
        entry.name = fromField (classInfo.name);
        entry.cardinality = classInfo.cardinality;

        Steinberg::PClassInfo2 classInfo2 {};
        if (factory2 != nullptr && factory2->getClassInfo2 (index, &classInfo2) == Steinberg::kResultOk)
        {
            entry.subCategories = fromField (classInfo2.subCategories);
            entry.vendor = fromField (classInfo2.vendor);
            entry.version = fromField (classInfo2.version);
            entry.sdkVersion = fromField (classInfo2.sdkVersion);
            entry.classFlags = classInfo2.classFlags;
        }

        // The class is recognised by its category, not its name. Should several classes carry that
        // category, the last answer stands, even an empty one.
        if (entry.category == kPluginCompatibilityClass)
            info.compatibilityJson = askCompatibility (factory, classInfo.cid);

        info.classes.push_back (entry);
    }

    return info;
}
} // namespace

juce::File PluginHost::builtBundle()
{
    return juce::File (KOV_VST3_BUNDLE);
}

juce::File PluginHost::builtLv2Bundle()
{
    return juce::File (KOV_LV2_BUNDLE);
}

juce::String PluginHost::lv2Uri()
{
    return KOV_LV2_URI;
}

// Reads `bundle`, not the parameter, which has been moved from by then. This relies on `bundle`
// being declared before `format`, since members are initialised in order of declaration.
PluginHost::PluginHost (juce::File bundleToHost)
    : bundle (std::move (bundleToHost)),
      format (isLv2Bundle (bundle) ? makeLv2FormatIgnoringHome() : std::make_unique<juce::VST3PluginFormat>())
{
}

PluginHost::~PluginHost() = default;

bool PluginHost::isLv2() const noexcept
{
    return isLv2Bundle (bundle);
}

juce::File PluginHost::getBinary() const
{
    return findBundleBinary (bundle);
}

std::vector<juce::PluginDescription> PluginHost::scan()
{
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, bundle.getFullPathName());

    // The array owns what it found and deletes it on return, so the descriptions are copied out by
    // value.
    std::vector<juce::PluginDescription> descriptions;
    for (const auto* description : found)
        descriptions.push_back (*description);
    return descriptions;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load (double sampleRate, int blockSize, juce::String& error)
{
    const auto descriptions = scan();
    if (descriptions.empty())
    {
        error = "no " + format->getName() + " plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    // The first description is taken when the bundle holds several plug-ins. From here on the
    // format itself fills in `error`.
    return format->createInstanceFromDescription (descriptions.front(), sampleRate, blockSize, error);
}

std::optional<FactoryInfo> PluginHost::readFactory() const
{
    if (isLv2())
        return std::nullopt;

    const auto binary = findBundleBinary (bundle);
    if (binary == juce::File())
        return std::nullopt;

    // Closes the library when it goes out of scope. Whatever ends up in the result must therefore
    // be a copy, never a pointer into the module.
    juce::DynamicLibrary library;
    if (! library.open (binary.getFullPathName()))
        return std::nullopt;

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();

    const auto entry = reinterpret_cast<ModuleEntry> (library.getFunction ("ModuleEntry"));
    const auto exit = reinterpret_cast<ModuleExit> (library.getFunction ("ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactory> (library.getFunction ("GetPluginFactory"));

    // ModuleEntry runs only once all three functions have been found, so a binary lacking one is
    // left without being initialised. It is handed the library's native handle. If it returns
    // false, ModuleExit is not called.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (library.getNativeHandle()))
        return std::nullopt;

    // Stays empty when the module returns no factory; ModuleExit still runs then, as the entry
    // succeeded.
    std::optional<FactoryInfo> info;

    // The factory comes with a reference that belongs to the caller.
    if (auto factory = Steinberg::owned (getFactory()))
        info = describeFactory (*factory);

    // Must come after the block above, whose end releases the factory: its code and data belong to
    // the module being shut down.
    exit();
    return info;
}

std::vector<juce::File> loadedLibraries()
{
    std::vector<juce::File> libraries;
    // The C callback cannot capture, so the vector travels through the void pointer. Only absolute
    // paths are kept, which drops the main program (its name is empty) and the kernel's virtual
    // library. Returning zero continues the walk.
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* result) {
        if (info->dlpi_name != nullptr && juce::File::isAbsolutePath (info->dlpi_name))
            static_cast<std::vector<juce::File>*> (result)->emplace_back (juce::String::fromUTF8 (info->dlpi_name));
        return 0;
    }, &libraries);
    return libraries;
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& parameterId)
{
    // JUCE's VST3 client hashes the string ID (the Studio One compatible way, its default);
    // JUCE's LV2 host names a patch property "des:" and its URI; a processor used directly
    // keeps the string itself.
    const auto vst3Id = juce::String (juce::VST3ClientExtensions::convertJuceParameterId (parameterId));
    // For "threshold" this gives "des:", the plug-in's URI and ":threshold".
    const auto lv2Id = "des:" + PluginHost::lv2Uri() + ":" + parameterId;

    // Parameters without a string ID fail the cast and are passed over. The three forms are tried
    // on each parameter, so the caller need not know how the processor is hosted.
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (const auto id = withId->getParameterID(); id == parameterId || id == vst3Id || id == lv2Id)
                return parameter;

    return nullptr;
}

bool setMainLayout (juce::AudioProcessor& processor, const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    // Starts from the current layout so that buses beyond the main ones keep their channel sets.
    // Bus 0 must exist on both sides before it can be written to.
    auto layout = processor.getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.getChannelSet (true, 0) = input;
    layout.getChannelSet (false, 0) = output;
    return processor.setBusesLayout (layout);
}

void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize)
{
    const int total = buffer.getNumSamples();
    // A block size of zero or less means one block of the whole buffer. An empty buffer then gives
    // a step of zero, but the loop below never starts.
    const int step = blockSize > 0 ? blockSize : total;
    juce::MidiBuffer midi;

    // The last block takes what is left: 1000 samples at a block size of 512 run as 512 and 488.
    for (int start = 0; start < total; start += step)
    {
        // Refers to the caller's samples: no copy and, below 32 channels, no allocation.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                        start, std::min (step, total - start));
        processor.processBlock (block, midi);
        // Without this, events the plug-in wrote out would come back as input to the next block.
        midi.clear();
    }
}
} // namespace kov::host
