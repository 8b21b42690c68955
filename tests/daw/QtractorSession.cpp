/*
 * Converts between parameter values and the texts that a session, its plug-in states and the
 * settings file are made of. On the way out, values become a binary value tree, for LV2 that is
 * wrapped in Turtle text, and compressedBase64 packs the bytes for Track::stateValue, which
 * sessionXml copies into the XML unchanged. On the way back, savedPlugins hands out the config
 * text as found, and the caller undoes the layers in reverse order: fromCompressedBase64, then
 * processorStateInLv2State for LV2, then valuesIn. The functions share nothing but constant
 * strings, and the readers report malformed input through empty results.
 */
#include "QtractorSession.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kov::test::daw::qtractor
{
// The header's extern declarations give these two constants external linkage; a const at namespace
// scope would otherwise be private to this file. sessionXml writes the key and savedPlugins looks
// for it, so both must keep using the same constant.
const char* const lv2StateConfigKey = "urn:qtractor:state#key";
const char* const lv2StateConfigType = "urn:qtractor:state#type";

namespace
{
// JUCE's LV2 wrapper keeps the processor's bytes (JUCE's own base64) under this property, and a
// chosen program under the other.
const juce::String stateStringProperty = "urn:kovaudio:gate:StateString";
// Its value is an integer literal, not a string, so it is written with an xsd:int type and
// processorStateInLv2State does not look for it.
const juce::String programProperty = "urn:kovaudio:gate:Program";

// Places one property inside the blank node of a preset. The argument is a complete predicate and
// object without closing punctuation, and it is inserted unescaped, so a quoted value must not
// itself contain quotes or backslashes. Prefixes used by the argument, such as xsd, have to be
// declared here.
juce::String lv2State (const juce::String& property)
{
    return "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
           "\n"
           "<urn:qtractor:state>\n"
           "\ta pset:Preset ;\n"
           "\tlv2:appliesTo <urn:kovaudio:gate> ;\n"
           "\tstate:state [\n"
           "\t\t" + property + "\n"
           "\t] .\n";
}

// The parent owns the new element, so the returned pointer lasts only as long as the tree does. It
// is returned so that a caller can add attributes, as the fades of a clip do.
juce::XmlElement* textChild (juce::XmlElement& parent, const char* name, const juce::String& text)
{
    auto* child = parent.createNewChildElement (name);
    child->addTextElement (text);
    return child;
}
} // namespace

// The map hands out its entries sorted by id, so equal values give the same order of children
// whatever order they were inserted in. An empty map still gives a valid tree, one without
// children.
juce::MemoryBlock processorState (const std::map<std::string, float>& values)
{
    juce::ValueTree tree ("PARAMETERS");
    for (const auto& [id, value] : values)
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", juce::String (id) }, { "value", value } }), nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// Bytes that do not hold a tree give an invalid one, which has no children, so the result is
// simply empty. Children of another type or without both properties are passed over, and of two
// with the same id the later one wins.
std::map<std::string, float> valuesIn (const juce::MemoryBlock& state)
{
    std::map<std::string, float> values;
    const auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child.hasProperty ("id") && child.hasProperty ("value"))
            values[child.getProperty ("id").toString().toStdString()] = static_cast<float> (child.getProperty ("value"));
    return values;
}

std::string compressedBase64 (const juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream compressed;
    // The uncompressed length goes in front, outside the zlib stream: 300 bytes start with 00 00
    // 01 2C. fromCompressedBase64 compares it with what it unpacks.
    const auto size = (juce::uint32) bytes.getSize();
    compressed.writeIntBigEndian ((int) size);
    {
        // The inner scope matters: the compressor writes its last block and checksum when it is
        // destroyed, and that must happen before the buffer is encoded below.
        juce::GZIPCompressorOutputStream zlib (compressed); // windowBits 0: a zlib stream, as Qt writes
        zlib.write (bytes.getData(), bytes.getSize());
    }
    return juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize()).toStdString();
}

std::optional<juce::MemoryBlock> fromCompressedBase64 (const juce::String& text)
{
    juce::MemoryOutputStream decoded;
    // XML text may be wrapped or indented, so white space is dropped before decoding. Fewer than
    // four bytes cannot hold the length prefix.
    if (! juce::Base64::convertFromBase64 (decoded, text.removeCharacters (" \t\r\n")) || decoded.getDataSize() < 4)
        return std::nullopt;
    juce::MemoryInputStream in (decoded.getData(), decoded.getDataSize(), false);
    const auto size = (juce::uint32) in.readIntBigEndian();
    // Reading the length has moved the input past its four bytes, so the decompressor starts at
    // the zlib header. The false leaves ownership of the stream with this function, where it lives
    // on the stack.
    juce::GZIPDecompressorInputStream zlib (&in, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    out.writeFromInputStream (zlib, -1);
    // While it is written to, the block can be larger than its contents. The flush trims it to the
    // bytes written, without which the size comparison below would not be reliable.
    out.flush();
    // Catches streams that were cut short or damaged: a prefix of 300 with only 200 bytes unpacked
    // gives no result rather than a partial state.
    if (bytes.getSize() != size)
        return std::nullopt;
    return bytes;
}

// Program 2, for example, becomes the property's name followed by "2"^^xsd:int. The number is not
// checked against the programs that exist.
juce::String lv2StateChoosingProgram (int program)
{
    return lv2State ("<" + programProperty + "> \"" + juce::String (program) + "\"^^xsd:int");
}

// Uses MemoryBlock's own text form, a decimal byte count, a dot and then the encoded data, which
// is not interchangeable with the standard base64 of compressedBase64. processorStateInLv2State
// reads the same form.
juce::String lv2StateHolding (const juce::MemoryBlock& state)
{
    return lv2State ("<" + stateStringProperty + "> \"" + state.toBase64Encoding() + "\"");
}

// Searches the text instead of parsing Turtle: it finds the full property name in angle brackets
// and takes what stands between the next two double quotes. A state that only chooses a program
// lacks the property and gives nothing.
std::optional<juce::MemoryBlock> processorStateInLv2State (const juce::String& turtle)
{
    const auto property = turtle.indexOf ("<" + stateStringProperty + ">");
    if (property < 0)
        return std::nullopt;
    const auto open = turtle.indexOfChar (property, '"');
    const auto close = open < 0 ? -1 : turtle.indexOfChar (open + 1, '"');
    juce::MemoryBlock bytes;
    if (close < 0 || ! bytes.fromBase64Encoding (turtle.substring (open + 1, close)))
        return std::nullopt;
    return bytes;
}

// Builds the tree from the root down; the root on the stack owns all the elements, so the raw
// pointers below need no deleting. The first track's bus is special, so the order of tracks
// matters.
std::string sessionXml (Format format, const std::string& plugin, const std::string& clip, int frames, int rate,
                        const std::vector<Track>& tracks)
{
    juce::XmlElement session ("session");
    session.setAttribute ("name", "kov-gate");
    session.setAttribute ("version", "Qtractor 0.9.31");

    auto* properties = session.createNewChildElement ("properties");
    textChild (*properties, "sample-rate", juce::String (rate));
    textChild (*properties, "tempo", "120");
    textChild (*properties, "ticks-per-beat", "960");
    textChild (*properties, "beats-per-bar", "4");
    textChild (*properties, "beat-divisor", "2");

    // Qtractor follows JACK transport both ways; the master bus goes where its settings say, the
    // other buses nowhere until the test connects them.
    auto* engine = session.createNewChildElement ("devices")->createNewChildElement ("audio-engine");
    auto* control = engine->createNewChildElement ("audio-control");
    textChild (*control, "transport-mode", "duplex");
    textChild (*control, "timebase", "0");
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        auto* bus = engine->createNewChildElement ("audio-bus");
        bus->setAttribute ("name", tracks[i].bus);
        // Only the first bus has inputs as well as outputs, which is why each track below names it
        // as its input bus while keeping an output bus of its own.
        bus->setAttribute ("mode", i == 0 ? "duplex" : "output");
        textChild (*bus, "monitor", "0");
        textChild (*bus, "channels", "2");
        textChild (*bus, "auto-connect", i == 0 ? "1" : "0");
        textChild (*bus, "output-gain", "1");
        textChild (*bus, "output-panning", "0");
    }

    auto* trackList = session.createNewChildElement ("tracks");
    for (const auto& track : tracks)
    {
        auto* t = trackList->createNewChildElement ("track");
        t->setAttribute ("name", track.name);
        t->setAttribute ("type", "audio");
        auto* trackProperties = t->createNewChildElement ("properties");
        textChild (*trackProperties, "input-bus", tracks[0].bus);
        textChild (*trackProperties, "output-bus", track.bus);
        auto* state = t->createNewChildElement ("state");
        for (const char* off : { "mute", "solo", "record", "monitor" })
            textChild (*state, off, "0");
        textChild (*state, "gain", "1");
        textChild (*state, "panning", "0");

        auto* clipElement = t->createNewChildElement ("clips")->createNewChildElement ("clip");
        clipElement->setAttribute ("name", "input");
        auto* clipProperties = clipElement->createNewChildElement ("properties");
        textChild (*clipProperties, "name", "input");
        textChild (*clipProperties, "start", "0");
        textChild (*clipProperties, "offset", "0");
        textChild (*clipProperties, "length", juce::String (frames));
        textChild (*clipProperties, "gain", "1");
        textChild (*clipProperties, "panning", "0");
        textChild (*clipProperties, "fade-in", "0")->setAttribute ("type", "Linear");
        textChild (*clipProperties, "fade-out", "0")->setAttribute ("type", "Linear");
        textChild (*clipElement->createNewChildElement ("audio-clip"), "filename", clip);

        auto* pluginElement = t->createNewChildElement ("plugins")->createNewChildElement ("plugin");
        pluginElement->setAttribute ("type", format == Format::clap ? "CLAP" : "LV2");
        textChild (*pluginElement, "filename", plugin);
        textChild (*pluginElement, "index", "0");
        textChild (*pluginElement, "activated", track.activated ? "1" : "0");
        // The config is written for each track, even when its state value is empty. The two
        // formats differ only in the attributes that label it; the value goes in as given, already
        // packed by the caller.
        auto* config = pluginElement->createNewChildElement ("configs")->createNewChildElement ("config");
        if (format == Format::clap)
        {
            config->setAttribute ("key", "state");
        }
        else
        {
            config->setAttribute ("key", lv2StateConfigKey);
            config->setAttribute ("type", lv2StateConfigType);
        }
        config->addTextElement (track.stateValue);
    }

    juce::XmlElement::TextFormat text;
    text.dtd = "<!DOCTYPE qtractorSession>";
    return session.toString (text).toStdString();
}

// An empty result has two meanings: whyNot is set only if the file is not a readable session, and
// stays untouched if the session merely holds no tracks with plug-ins.
std::map<std::string, SavedPlugin> savedPlugins (const juce::File& file, std::string& whyNot)
{
    std::map<std::string, SavedPlugin> plugins;
    const auto session = juce::XmlDocument::parse (file);
    if (session == nullptr || ! session->hasTagName ("session"))
    {
        whyNot = "the saved session " + file.getFullPathName().toStdString() + " is not a whole session file";
        return plugins;
    }
    if (auto* tracks = session->getChildByName ("tracks"))
    {
        for (auto* track : tracks->getChildWithTagNameIterator ("track"))
        {
            // Only the first plug-in of a track is read, and a track without one gets no entry.
            // Tracks with the same name overwrite each other, so names have to be unique.
            auto* plugins_ = track->getChildByName ("plugins");
            auto* plugin = plugins_ != nullptr ? plugins_->getChildByName ("plugin") : nullptr;
            if (plugin == nullptr)
                continue;
            SavedPlugin saved;
            if (auto* label = plugin->getChildByName ("label"))
                saved.label = label->getAllSubText().toStdString();
            // Left without a value if the element is absent, so a caller can tell a missing switch
            // from one that is off.
            if (auto* activated = plugin->getChildByName ("activated"))
                saved.activated = activated->getAllSubText().trim() == "1";
            // Either format's key is accepted without looking at the plug-in's type. If several
            // configs match, the last one is kept.
            if (auto* configs = plugin->getChildByName ("configs"))
                for (auto* config : configs->getChildWithTagNameIterator ("config"))
                    if (config->getStringAttribute ("key") == "state" || config->getStringAttribute ("key") == lv2StateConfigKey)
                        saved.stateValue = config->getAllSubText().toStdString();
            plugins[track->getStringAttribute ("name").toStdString()] = saved;
        }
    }
    return plugins;
}

bool writeSettings (const juce::File& home, const std::string& lv2Folder, const std::string& clapFolder,
                    const std::string& emptyFolder, const std::string& messagesLog)
{
    // QSettings reads these characters as lists, escapes or quotes; our folders never hold them.
    for (const auto* path : { &lv2Folder, &clapFolder, &emptyFolder, &messagesLog })
        if (path->find_first_of (",\"\\;=\n") != std::string::npos)
            return false;

    // The settings live under the home folder passed in, so the host has to be started with HOME
    // pointing there to find them.
    const auto settings = home.getChildFile (".config/rncbc.org/Qtractor.conf");
    settings.getParentDirectory().createDirectory();
    juce::String text;
    // The doubled backslashes come out as single ones, which QSettings uses in its INI files to
    // separate a subgroup from a key: Display\StdoutCapture is the key Display/StdoutCapture.
    text << "[AutoSave]\nEnabled=false\n\n"
         << "[Default]\nSessionBackup=false\nAutoSessionDir=false\n\n"
         << "[Options]\n"
         << "Display\\StdoutCapture=false\n"
         << "Display\\ConfirmRemove=false\n"
         << "Logging\\MessagesLog=true\n"
         << "Logging\\MessagesLogPath=" << messagesLog << "\n"
         << "Transport\\TransportMode=3\n"
         << "Transport\\Timebase=false\n"
         << "Audio\\MasterAutoConnect=true\n"
         << "Midi\\Metronome=false\n\n"
         << "[Plugins]\n"
         << "OpenEditor=false\n"
         << "Lv2Paths=" << lv2Folder << "\n"
         << "ClapPaths=" << clapFolder << "\n"
         << "LadspaPaths=" << emptyFolder << "\n"
         << "DssiPaths=" << emptyFolder << "\n"
         << "Vst2Paths=" << emptyFolder << "\n"
         << "Vst3Paths=" << emptyFolder << "\n"
         << "Lv2PresetDir=" << emptyFolder << "\n";
    return settings.replaceWithText (text);
}
} // namespace kov::test::daw::qtractor
