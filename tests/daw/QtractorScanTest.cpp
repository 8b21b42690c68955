#include "ChildProcess.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

// Qtractor learns what a CLAP plug-in is from its scan helper, in a process of its own, and keeps
// what the helper prints in its cache: the name, the audio, MIDI and control ports, and whether it
// has an editor (GUI), a state (EXT) and runs in real time (RT). A plug-in the helper misreads is
// missing or crippled in Qtractor's plug-in list.
TEST (QtractorScan, FindsTheClapWithItsNamePortsParametersEditorAndState)
{
    const kov::test::ScratchFolder scratch;
    const std::string scanner = KOV_QTRACTOR_PLUGIN_SCAN;
    const std::string output = scratch.path ("scan.txt");
    // The helper reads "TYPE:file" lines on its standard input.
    kov::test::ChildProcess scan ({ "sh", "-c", "printf 'CLAP:%s\\n' \"$1\" | exec \"$2\"", "sh", KOV_CLAP_BUNDLE, scanner },
                                  { { "HOME", scratch.path() }, { "DISPLAY", std::nullopt } }, output, output);
    ASSERT_TRUE (scan.started());
    const auto status = scan.waitForExit (60.0);
    ASSERT_TRUE (status.has_value()) << "the scan helper hung";
    EXPECT_EQ (*status, 0) << kov::test::readFile (output);

    // CLAP|name|audio in:out|MIDI in:out|controls in:out|flags|file|index|id
    const auto lines = juce::StringArray::fromLines (juce::String (kov::test::readFile (output)).trim());
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    const auto fields = juce::StringArray::fromTokens (lines[0], "|", "");
    ASSERT_EQ (fields.size(), 9) << lines[0];
    EXPECT_EQ (fields[0], "CLAP");
    EXPECT_EQ (fields[1], "KOV GATE");
    EXPECT_EQ (fields[2], "2:2");
    EXPECT_EQ (fields[3], "0:0");
    EXPECT_EQ (fields[4], "6:0") << "the six parameters, all automatable, none read-only";
    EXPECT_EQ (juce::StringArray::fromTokens (fields[5], ",", ""), juce::StringArray ({ "GUI", "EXT", "RT" }));
    EXPECT_EQ (fields[6], KOV_CLAP_BUNDLE);
    EXPECT_EQ (fields[7], "0");
}
