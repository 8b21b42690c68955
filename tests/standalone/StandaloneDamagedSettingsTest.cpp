#include "Program.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace kov::test;

constexpr auto noticeTitle = "Damaged settings";

// What becomes of a settings file at start.
enum class Outcome
{
    firstStart, // none there: nothing to keep, nothing to say
    unreadable, // kept aside whole; the program starts as on its first start
    partRefused, // kept aside whole; what could be read carries over into the new file
    notKept,    // it cannot be kept aside: it stays as it was, and nothing is saved over it
};

using Values = std::vector<std::pair<std::string, std::string>>;

std::string escaped (const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A settings file in JUCE's form, every value as an attribute.
std::string settingsText (const Values& values)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (const auto& [key, value] : values)
        text += "  <VALUE name=\"" + key + "\" val=\"" + escaped (value) + "\"/>\n";
    return text + "</PROPERTIES>\n";
}

std::string repeated (const std::string& piece, int times)
{
    std::string out;
    out.reserve (piece.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && out.write (bytes.data(), bytes.size()))
        << file.getFullPathName();
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block) || block.isEmpty())
        return {};
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// A value every damaged file that can still be read holds beside its damage; it must carry over.
const std::pair<std::string, std::string> goodValue { "lastStateFile", "/home/someone/my gate.state" };

struct Row
{
    const char* name;
    Outcome outcome;
    // Puts the damaged thing where the settings file belongs; `fresh` is what a first start saved.
    std::function<void (const juce::File& settings, const juce::PropertiesFile& fresh)> make;
};

juce::StringPairArray valuesIn (const juce::File& settings)
{
    const auto read = readSettings (settings);
    return read != nullptr ? read->getAllProperties() : juce::StringPairArray {};
}

// Each value cut short: a damaged one can be hundreds of kilobytes.
std::string describe (const juce::StringPairArray& values)
{
    std::string out;
    for (int i = 0; i < values.size(); ++i)
    {
        const auto value = values.getAllValues()[i];
        out += "\n  " + values.getAllKeys()[i].toStdString() + " = "
             + (value.length() > 100 ? value.substring (0, 100) + "... (" + juce::String (value.length()) + " characters)" : value).toStdString();
    }
    return out;
}

// A state the program accepts, after a size prefix of its own.
std::string stateWithSize (const juce::PropertiesFile& fresh, const std::string& size)
{
    return size + "." + fresh.getValue ("filterState").fromFirstOccurrenceOf (".", false, false).toStdString();
}
} // namespace

// Whatever the settings file holds, the program starts with its window and quits on SIGTERM
// with status 0. A file that cannot be read, or that holds a part the program refuses, is kept
// whole as kov-gate.settings.damaged (only the newest), the program says so on stderr and in a
// message box over its window, and the new file is whole: what a first start saves, plus what
// could be read. None of this happens for a file that is simply not there.
TEST (StandaloneSettings, ADamagedFileNeverStopsTheProgramAndIsKeptAside)
{
    const Row rows[] = {
        { "an empty file, with an older damaged file beside it", Outcome::unreadable,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              writeBytes (settings, "");
              writeBytes (settings.getSiblingFile ("kov-gate.settings.damaged"), "an older one");
          } },
        { "a file cut in half", Outcome::unreadable,
          [] (const juce::File& settings, const juce::PropertiesFile& fresh) {
              const auto whole = bytesOf (fresh.getFile());
              writeBytes (settings, whole.substr (0, whole.size() / 2));
          } },
        { "1 MiB of random bytes", Outcome::unreadable,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              std::mt19937 random (26);
              std::string bytes (1 << 20, '\0');
              for (auto& byte : bytes)
                  byte = (char) (random() & 0xff);
              writeBytes (settings, bytes);
          } },
        { "the gate's state sized 4e9 bytes", Outcome::partRefused,
          [] (const juce::File& settings, const juce::PropertiesFile& fresh) {
              writeBytes (settings, settingsText ({ goodValue, { "filterState", stateWithSize (fresh, "4000000000") } }));
          } },
        { "the gate's state sized -5 bytes", Outcome::partRefused,
          [] (const juce::File& settings, const juce::PropertiesFile& fresh) {
              writeBytes (settings, settingsText ({ goodValue, { "filterState", stateWithSize (fresh, "-5") } }));
          } },
        { "a device set-up with absurd numbers", Outcome::partRefused,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              const auto device = "<DEVICESETUP deviceType=\"ALSA\" audioDeviceRate=\"1e300\" audioDeviceBufferSize=\"-64\" "
                                  "audioDeviceInChans=\""
                                + repeated ("1", 100000) + "\" audioDeviceOutChans=\"11\"/>";
              writeBytes (settings, settingsText ({ goodValue, { "audioSetup", device } }));
          } },
        // 350 KB, the '<' unescaped inside the value, as JUCE's reader takes it.
        { "a device set-up nested 50,000 deep", Outcome::unreadable,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              writeBytes (settings, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"audioSetup\" val=\""
                                        + repeated ("<a>", 50000) + repeated ("</a>", 50000) + "\"/>\n</PROPERTIES>\n");
          } },
        // JUCE's reader decodes C0 BC as '<': counting bytes would not see this nesting.
        { "a device set-up nested 50,000 deep, each '<' an overlong UTF-8 sequence", Outcome::unreadable,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              writeBytes (settings, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"audioSetup\" val=\""
                                        + repeated ("\xc0\xbc" "a>", 50000) + repeated ("\xc0\xbc" "/a>", 50000) + "\"/>\n</PROPERTIES>\n");
          } },
        { "a device set-up declaring an entity that names itself", Outcome::partRefused,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              writeBytes (settings, settingsText ({ goodValue,
                                                    { "audioSetup", "<!DOCTYPE DEVICESETUP [<!ENTITY a \"&&a;\">]>"
                                                                    "<DEVICESETUP deviceType=\"&a;\"/>" } }));
          } },
        { "a file declaring an entity that grows without end", Outcome::unreadable,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              writeBytes (settings, "<!DOCTYPE PROPERTIES [<!ENTITY a \"xx;xxxxxx&yy\">]>\n"
                                    "<PROPERTIES><VALUE name=\"lastStateFile\" val=\"&a;\"/></PROPERTIES>\n");
          } },
        { "a value of 150,000 character references", Outcome::unreadable,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              writeBytes (settings, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"lastStateFile\" val=\""
                                        + repeated ("&lt;", 150000) + "\"/>\n</PROPERTIES>\n");
          } },
        // JUCE reads anything but a number as false: unmuted.
        { "an input mute of \"true\"", Outcome::partRefused,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              writeBytes (settings, settingsText ({ goodValue, { "shouldMuteInput", "true" } }));
          } },
        { "a folder where the file should be", Outcome::unreadable,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              ASSERT_TRUE (settings.createDirectory());
              writeBytes (settings.getChildFile ("note.txt"), "mine");
          } },
        { "a file that cannot be read, and a folder with something in it where it would be kept", Outcome::notKept,
          [] (const juce::File& settings, const juce::PropertiesFile&) {
              writeBytes (settings, "<PROPERTIES><VALUE name=");
              writeBytes (settings.getSiblingFile ("kov-gate.settings.damaged").getChildFile ("note.txt"), "mine");
          } },
    };

    DisplayConnection display;
    ASSERT_TRUE (display.isOpen()) << "no X display (run under xvfb-run)";

    // Starts the program on what a row left, checks its window, the notice and what it said, quits it.
    const auto run = [&display] (const ScratchFolder& home, Outcome outcome) {
        const auto settings = settingsFileIn (home.get().getChildFile (".config"));
        Program program (home, {});
        const auto window = display.waitForWindowOf (program.process().id(), 20.0, "KOV GATE");
        EXPECT_TRUE (window.has_value()) << "no window appeared; the program said:\n" << program.err();
        const auto notice = display.waitForWindowOf (program.process().id(), outcome == Outcome::firstStart ? 1.0 : 10.0, noticeTitle);
        EXPECT_EQ (notice.has_value(), outcome != Outcome::firstStart);
        EXPECT_EQ (program.process().terminate (10.0), 0) << program.err();

        const auto said = "kov-gate: The settings file " + settings.getFullPathName().toStdString();
        const auto damaged = settings.getFullPathName().toStdString() + ".damaged";
        const auto err = program.err();
        switch (outcome)
        {
            case Outcome::firstStart: EXPECT_EQ (err.find ("kov-gate:"), std::string::npos) << err; break;
            case Outcome::unreadable:
            case Outcome::partRefused:
                EXPECT_NE (err.find (said), std::string::npos) << err;
                EXPECT_NE (err.find ("is kept as " + damaged + ".\n"), std::string::npos) << err;
                break;
            case Outcome::notKept: EXPECT_NE (err.find ("could not be kept as " + damaged + " ("), std::string::npos) << err; break;
        }
    };

    // The first start, from no file at all: what every fresh start saves.
    const ScratchFolder firstHome;
    const auto firstSettings = settingsFileIn (firstHome.get().getChildFile (".config"));
    run (firstHome, Outcome::firstStart);
    const auto fresh = readSettings (firstSettings);
    ASSERT_NE (fresh, nullptr) << "the first start left no whole settings file";
    EXPECT_TRUE (fresh->containsKey ("filterState"));
    EXPECT_EQ (fresh->getValue ("shouldMuteInput"), "1");
    EXPECT_FALSE (firstSettings.getSiblingFile ("kov-gate.settings.damaged").exists());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const ScratchFolder home;
        const auto settings = settingsFileIn (home.get().getChildFile (".config"));
        const auto damaged = settings.getSiblingFile ("kov-gate.settings.damaged");
        row.make (settings, *fresh);
        const bool wasFolder = settings.isDirectory();
        const auto before = wasFolder ? std::string() : bytesOf (settings);
        const auto damagedBefore = damaged.isDirectory() ? bytesOf (damaged.getChildFile ("note.txt")) : std::string();

        run (home, row.outcome);

        if (row.outcome == Outcome::notKept)
        {
            EXPECT_EQ (bytesOf (settings), before) << "the file was changed";
            EXPECT_EQ (bytesOf (damaged.getChildFile ("note.txt")), damagedBefore);
            continue;
        }

        // Kept whole, in place of any older one.
        if (wasFolder)
        {
            EXPECT_EQ (bytesOf (damaged.getChildFile ("note.txt")), "mine");
        }
        else
        {
            EXPECT_TRUE (damaged.existsAsFile() && bytesOf (damaged) == before) << "the damaged file was not kept as it was";
        }

        // The new file: whole, holding what a first start saves and what could be read.
        auto expected = fresh->getAllProperties();
        if (row.outcome == Outcome::partRefused)
            expected.set (goodValue.first, goodValue.second);
        const auto saved = valuesIn (settings);
        EXPECT_TRUE (saved == expected) << "saved:" << describe (saved) << "\nexpected:" << describe (expected);
    }
}
