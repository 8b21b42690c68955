// The LV2 bundle as Debian's lilv tools (package lilv-utils) read it: the same library that
// Ardour, Carla, Qtractor and most Linux hosts read bundles with.

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct ToolRun
{
    int exitCode = -1;
    juce::String out, err;
};

// Runs a lilv tool that sees only the bundles in the folder of the bundle under test.
ToolRun runLilvTool (const juce::String& arguments)
{
    const auto folder = kov::host::PluginHost::builtLv2Bundle().getParentDirectory();
    const juce::TemporaryFile out, err;
    const auto command = "LV2_PATH=" + folder.getFullPathName().quoted ('\'') + " " + arguments + " >"
                         + out.getFile().getFullPathName().quoted ('\'') + " 2>" + err.getFile().getFullPathName().quoted ('\'');
    ToolRun run;
    const int status = std::system (command.toRawUTF8());
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.out = out.getFile().loadFileAsString();
    run.err = err.getFile().loadFileAsString();
    return run;
}
} // namespace

TEST (LilvTools, Lv2lsFindsExactlyOurPluginInTheBundlesFolder)
{
    const auto run = runLilvTool ("lv2ls");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");
    EXPECT_EQ (juce::StringArray::fromLines (run.out.trim()), juce::StringArray ("urn:kovaudio:gate"));
}

TEST (LilvTools, Lv2infoReadsItWithoutWarningsListsTheFivePresetsAndNoEmptyAuthorLinks)
{
    const auto run = runLilvTool ("lv2info urn:kovaudio:gate");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "") << "lilv reported problems with the bundle";

    EXPECT_TRUE (run.out.contains ("Name:              KOV GATE")) << run.out;
    EXPECT_TRUE (run.out.contains ("X11UI")) << run.out;
    // No author's homepage or e-mail is given, so none is listed (not the Turtle file itself).
    for (const auto& line : juce::StringArray::fromLines (run.out))
        EXPECT_FALSE (line.trim().startsWith ("Author Email") || line.trim().startsWith ("Author Homepage")) << line;

    // The presets, under their own heading and in any order.
    const auto presets = run.out.fromFirstOccurrenceOf ("Presets:", false, false).upToFirstOccurrenceOf ("Port 0:", false, false);
    juce::StringArray names;
    for (const auto& line : juce::StringArray::fromLines (presets))
        if (line.trim().isNotEmpty())
            names.add (line.trim());
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "Drum Tight", "Gentle Expand", "Guitar Noise", "Hard Gate", "Vocal Clean" })) << run.out;
}
