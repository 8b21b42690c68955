#include "SettingsFile.h"

#include "PluginProcessor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kov::app
{
namespace
{
// What the program writes is a few kilobytes holding a dozen or so elements and character
// references. JUCE's XML reader recurses once per level of nesting (50,000 levels overflow the
// stack), expands entities a document type declaration defines (one that names itself recurses
// until the stack runs out, another can grow without end), and takes time growing with the square
// of the number of values in a file and of the references in one value. So a file is read only
// when it is small, holds no document type declaration and at most `mostMarkup` '<' and as many
// '&' (so it nests no deeper), counted as the reader decodes the text; the device set-up, XML
// held as text in the file and parsed again, is checked the same way.
constexpr juce::int64 largestFile = 1 << 20;
constexpr int mostMarkup = 1024; // of '<', and of '&', each

// Far beyond any audio interface, so that only a damaged value is refused.
constexpr double highestSampleRate = 1.0e7;
constexpr double largestBufferSize = 1 << 20;
constexpr int mostChannels = 4096;

struct Markup
{
    int opens = 0, references = 0;
    bool declaresDocumentType = false;

    bool isSafe() const noexcept { return opens <= mostMarkup && references <= mostMarkup && ! declaresDocumentType; }
};

// Stepping and decoding as the reader does, so that every sequence it takes for '<' counts.
Markup markupIn (juce::CharPointer_UTF8 text)
{
    Markup markup;
    for (; ! text.isEmpty(); ++text)
    {
        const auto c = *text;
        if (c == '<')
        {
            ++markup.opens;
            if (text.compareUpTo (juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
                markup.declaresDocumentType = true;
        }
        else if (c == '&')
        {
            ++markup.references;
        }
    }
    return markup;
}

// The reader decodes a file starting with a UTF-16 byte-order mark, and reads any other as UTF-8.
Markup markupInFile (const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock text (bytes);
    text.append ("", 1);
    const auto* start = static_cast<const char*> (text.getData());

    if (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (start) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (start))
        return markupIn (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()).getCharPointer());
    return markupIn (juce::CharPointer_UTF8 (start));
}

// JUCE's properties file also reads two binary forms, which this program never writes; the
// compressed one can unpack to any size.
bool isBinaryForm (const juce::MemoryBlock& bytes)
{
    return bytes.getSize() >= 4
        && (std::memcmp (bytes.getData(), "PROP", 4) == 0 || std::memcmp (bytes.getData(), "CPRP", 4) == 0);
}

// The file as JUCE's properties file reads it, if it is safe to let it try and it can.
std::unique_ptr<juce::PropertiesFile> readWhole (const juce::File& file, const juce::PropertiesFile::Options& options)
{
    struct stat status {};
    juce::MemoryBlock bytes;
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0 || ! S_ISREG (status.st_mode) || status.st_size > largestFile
        || ! file.loadFileAsData (bytes) || isBinaryForm (bytes) || ! markupInFile (bytes).isSafe())
        return nullptr;

    auto read = std::make_unique<juce::PropertiesFile> (file, options);
    return read->isValidFile() ? std::move (read) : nullptr;
}

// Digits, then perhaps a fraction and an exponent, as JUCE writes a number.
bool isPlainNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    const auto digits = [&p] {
        int count = 0;
        for (; p.isDigit(); ++p)
            ++count;
        return count;
    };

    if (digits() == 0)
        return false;
    if (*p == '.')
    {
        ++p;
        if (digits() == 0)
            return false;
    }
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (digits() == 0)
            return false;
    }
    return p.isEmpty();
}

// JUCE's audio device manager tries whatever numbers the set-up holds and, when they fail, opens
// the default device without a word; an empty set-up is what it saves when no device was opened.
bool isUsableDeviceSetUp (const juce::String& text)
{
    if (text.isEmpty())
        return true;
    if (! markupIn (text.getCharPointer()).isSafe())
        return false;

    const auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName ("DEVICESETUP"))
        return false;

    const auto numberUpTo = [&xml] (const char* name, double highest) {
        const auto value = xml->getStringAttribute (name);
        return ! xml->hasAttribute (name) || (isPlainNumber (value) && value.getDoubleValue() <= highest);
    };
    const auto channels = [&xml] (const char* name) {
        const auto bits = xml->getStringAttribute (name);
        return ! xml->hasAttribute (name) || (bits.isNotEmpty() && bits.length() <= mostChannels && bits.containsOnly ("01"));
    };
    return numberUpTo ("audioDeviceRate", highestSampleRate) && numberUpTo ("audioDeviceBufferSize", largestBufferSize)
        && channels ("audioDeviceInChans") && channels ("audioDeviceOutChans");
}

bool isUsableGateState (const juce::String& text)
{
    if (text.isEmpty())
        return true;

    juce::MemoryBlock state;
    return state.fromBase64Encoding (text) && state.getSize() > 0 && state.getSize() <= (size_t) std::numeric_limits<int>::max()
        && GateProcessor::acceptsState (state.getData(), (int) state.getSize());
}

// The parts JUCE's standalone window reads from the file, and what it does without them.
struct Part
{
    const char* key;
    bool (*isUsable) (const juce::String&);
    const char* whenRefused;
};
const Part parts[] = {
    { "audioSetup", isUsableDeviceSetUp, "the audio device set-up could not be used, so the default device is opened" },
    { "shouldMuteInput", [] (const juce::String& text) { return text == "0" || text == "1"; },
      "the input mute could not be read, so the input starts muted" },
    { "filterState", isUsableGateState, "the gate's settings could not be used, so the gate starts from its defaults" },
};

// rename() replaces an older damaged file, and an empty folder, but not a folder with something
// in it: what such a folder holds is not the program's to delete.
bool moveAside (const juce::File& file, const juce::File& damaged, juce::String& whyNot)
{
    const auto from = file.getFullPathName(), to = damaged.getFullPathName();
    if (std::rename (from.toRawUTF8(), to.toRawUTF8()) == 0)
        return true;

    int error = errno;
    struct stat inTheWay {};
    if ((error == EISDIR || error == ENOTDIR || error == EEXIST || error == ENOTEMPTY) && ::lstat (to.toRawUTF8(), &inTheWay) == 0)
    {
        if ((S_ISDIR (inTheWay.st_mode) ? ::rmdir (to.toRawUTF8()) : ::unlink (to.toRawUTF8())) == 0
            && std::rename (from.toRawUTF8(), to.toRawUTF8()) == 0)
            return true;
        error = errno;
    }
    whyNot = std::strerror (error);
    return false;
}
} // namespace

juce::File damagedCopyOf (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile (settingsFile.getFileName() + ".damaged");
}

OpenedSettings openSettings (const juce::File& file, const juce::PropertiesFile::Options& options)
{
    // No file (or none to be found): a first start.
    struct stat status {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return { std::make_unique<juce::PropertiesFile> (file, options), {} };

    // Read whole and nothing refused: used as it is. (It writes nothing until a value changes.)
    auto read = readWhole (file, options);
    juce::StringArray refusedKeys, refusedParts;
    if (read != nullptr)
    {
        for (const auto& part : parts)
        {
            if (read->containsKey (part.key) && ! part.isUsable (read->getValue (part.key)))
            {
                refusedKeys.add (part.key);
                refusedParts.add (part.whenRefused);
            }
        }
        if (refusedKeys.isEmpty())
            return { std::move (read), {} };
    }

    const auto damaged = damagedCopyOf (file);
    juce::String whyNotMoved;
    const bool moved = moveAside (file, damaged, whyNotMoved);

    // Moved: a new file in its place, holding what could be read. Not moved: the old file stays
    // as it is, and nothing is saved while the program runs.
    auto settings = std::make_unique<juce::PropertiesFile> (moved ? file : juce::File(), options);
    if (read != nullptr)
    {
        settings->addAllPropertiesFrom (*read);
        for (const auto& key : refusedKeys)
            settings->removeValue (key);
    }

    auto notice = "The settings file " + file.getFullPathName()
                + (read == nullptr ? juce::String (" could not be read, so the program starts as on its first start.")
                                   : " is damaged: " + refusedParts.joinIntoString ("; ") + ".");
    notice << (moved ? " The file as it was is kept as " + damaged.getFullPathName() + "."
                     : " It could not be kept as " + damaged.getFullPathName() + " (" + whyNotMoved
                           + "), so it stays as it is, and the program does not save its settings this time.");
    return { std::move (settings), notice };
}
} // namespace kov::app
