#include "PackageSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
namespace pkg = kov::test::package;

const juce::String topFolder = juce::String ("kov-gate-") + KOV_VERSION + "-linux-x86_64";

// The unpacked archive's installer, run with HOME (and DESTDIR, where given) set for it alone.
pkg::Run install (const juce::File& unpacked, const juce::File& home, juce::StringArray options = {},
                  const juce::File& destdir = {})
{
    juce::StringArray arguments { "env", "HOME=" + home.getFullPathName() };
    if (destdir != juce::File())
        arguments.add ("DESTDIR=" + destdir.getFullPathName());
    arguments.add (unpacked.getChildFile (topFolder + "/install.sh").getFullPathName());
    arguments.addArray (options);
    return pkg::run (arguments);
}

// A home as a user has it: settings, another plug-in in ~/.lv2, no ~/.vst3 yet.
juce::File makeHome (const juce::File& parent)
{
    const auto home = parent.getChildFile ("home");
    home.getChildFile (".config/some-daw/settings.xml").create();
    home.getChildFile (".config/some-daw/settings.xml").replaceWithText ("<settings/>");
    home.getChildFile (".lv2/Other.lv2/manifest.ttl").create();
    home.getChildFile (".lv2/Other.lv2/manifest.ttl").replaceWithText ("# another plug-in\n");
    return home;
}
} // namespace

TEST (Archive, HoldsTheBundlesDocsAndInstallerInOneFolderAsRootWithOneTime)
{
    const auto listing = pkg::run ({ "tar", "-tvzf", pkg::archiveFile().getFullPathName() });
    ASSERT_EQ (listing.exitCode, 0) << listing.output;

    std::set<juce::String> paths, times;
    for (const auto& line : juce::StringArray::fromLines (listing.output.trim()))
    {
        // -rw-r--r-- 0/0            1301 2026-12-13 20:36 kov-gate-0.1.0-linux-x86_64/KOV GATE.vst3/...
        auto tokens = juce::StringArray::fromTokens (line, " ", "");
        tokens.removeEmptyStrings();
        ASSERT_GE (tokens.size(), 6) << line;
        const auto path = line.fromFirstOccurrenceOf (tokens[4] + " ", false, false);
        SCOPED_TRACE (path.toStdString());
        EXPECT_EQ (tokens[1], "0/0");
        times.insert (tokens[3] + " " + tokens[4]);
        EXPECT_TRUE (path.startsWith (topFolder + "/"));
        paths.insert (path.fromFirstOccurrenceOf ("/", false, false));

        const bool isDir = tokens[0].startsWithChar ('d');
        EXPECT_EQ (tokens[0], isDir ? "drwxr-xr-x" : path.endsWith ("/install.sh") ? "-rwxr-xr-x" : "-rw-r--r--");
    }

    for (const char* required : { "install.sh", "README.md", "LICENSE", "COPYRIGHT",
                                  "KOV GATE.vst3/Contents/x86_64-linux/KOV GATE.so", "KOV GATE.vst3/Contents/Resources/moduleinfo.json",
                                  "KOV GATE.lv2/libKOV GATE.so", "KOV GATE.lv2/manifest.ttl", "KOV GATE.lv2/dsp.ttl", "KOV GATE.lv2/ui.ttl" })
        EXPECT_EQ (paths.count (required), 1u) << required << " is missing";

    EXPECT_EQ (times.size(), 1u);
    if (const auto commitTime = pkg::commitTimeListed(); commitTime.isNotEmpty() && ! times.empty())
        EXPECT_EQ (*times.begin(), commitTime);

    // The bundles are the .deb's, byte for byte; the documents are the checkout's.
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackArchive (scratch.get()));
    const auto debRoot = scratch.get().getChildFile ("deb");
    ASSERT_TRUE (pkg::unpackDeb (debRoot));
    const auto unpacked = scratch.get().getChildFile (topFolder);
    EXPECT_EQ (pkg::snapshot (unpacked.getChildFile ("KOV GATE.vst3")), pkg::snapshot (pkg::debVst3 (debRoot)));
    EXPECT_EQ (pkg::snapshot (unpacked.getChildFile ("KOV GATE.lv2")), pkg::snapshot (pkg::debLv2 (debRoot)));
    for (const char* name : { "README.md", "LICENSE" })
        EXPECT_TRUE (unpacked.getChildFile (name).hasIdenticalContentTo (pkg::sourceDir().getChildFile (name))) << name;
    EXPECT_TRUE (unpacked.getChildFile ("COPYRIGHT").hasIdenticalContentTo (debRoot.getChildFile ("usr/share/doc/kov-gate/copyright")));
}

// Installed into a home, both bundles load and gate bit-exactly from there; installing again
// changes nothing, and --uninstall leaves the home exactly as it was, however often it runs.
TEST (Archive, InstallsIntoHomeGatesBitExactlyAndUninstallLeavesHomeAsItWas)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackArchive (scratch.get()));
    const auto home = makeHome (scratch.get());
    const auto before = pkg::snapshot (home);

    const auto first = install (scratch.get(), home);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    const auto vst3 = home.getChildFile (".vst3/KOV GATE.vst3");
    const auto lv2 = home.getChildFile (".lv2/KOV GATE.lv2");
    ASSERT_TRUE (vst3.isDirectory() && lv2.isDirectory()) << first.output;
    EXPECT_TRUE (home.getChildFile (".lv2/Other.lv2/manifest.ttl").existsAsFile());

    pkg::expectBundlesGateBitExactly (vst3, lv2);

    const auto installed = pkg::snapshot (home);
    const auto again = install (scratch.get(), home);
    EXPECT_EQ (again.exitCode, 0) << again.output;
    EXPECT_EQ (pkg::snapshot (home), installed) << "a second install changed the home";

    for (int time = 0; time < 2; ++time)
    {
        const auto removed = install (scratch.get(), home, { "--uninstall" });
        EXPECT_EQ (removed.exitCode, 0) << removed.output;
        EXPECT_EQ (pkg::snapshot (home), before) << "after uninstall number " << time + 1 << ":\n" << removed.output;
    }
}

// --system into a staging root (DESTDIR): the folders it creates there are removed again.
TEST (Archive, SystemInstallGoesToUsrLocalAndUninstallRemovesTheFoldersItMade)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackArchive (scratch.get()));
    const auto home = makeHome (scratch.get());
    const auto stage = scratch.get().getChildFile ("stage");
    stage.getChildFile ("usr/local/lib/lv2").createDirectory(); // there already, so it stays
    const auto homeBefore = pkg::snapshot (home);
    const auto stageBefore = pkg::snapshot (stage);

    const auto installed = install (scratch.get(), home, { "--system" }, stage);
    ASSERT_EQ (installed.exitCode, 0) << installed.output;
    EXPECT_TRUE (stage.getChildFile ("usr/local/lib/vst3/KOV GATE.vst3/Contents/x86_64-linux/KOV GATE.so").existsAsFile());
    EXPECT_TRUE (stage.getChildFile ("usr/local/lib/lv2/KOV GATE.lv2/manifest.ttl").existsAsFile());
    EXPECT_EQ (pkg::snapshot (home), homeBefore) << "--system touched the home";

    const auto removed = install (scratch.get(), home, { "--system", "--uninstall" }, stage);
    EXPECT_EQ (removed.exitCode, 0) << removed.output;
    EXPECT_EQ (pkg::snapshot (stage), stageBefore) << removed.output;
}

TEST (Archive, InstallerRefusesWhatItCannotDoWithAMessageAndChangesNothing)
{
    struct Case
    {
        const char* name;
        const char* fileInTheWay; // made in the home before the install, if not empty
        juce::StringArray options;
        int exitCode;
        const char* message; // part of what it prints
    };
    const Case cases[] = {
        { "a file where ~/.vst3 should be", ".vst3", {}, 1, "cannot install into" },
        { "a file where ~/.lv2 should be (after ~/.vst3 was fine)", ".lv2", {}, 1, "cannot install into" },
        { "an unknown option", "", { "--sytem" }, 2, "Usage:" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const kov::test::ScratchFolder scratch;
        ASSERT_TRUE (pkg::unpackArchive (scratch.get()));
        const auto home = scratch.get().getChildFile ("home");
        home.getChildFile (".config/settings").create();
        if (*c.fileInTheWay != 0)
            home.getChildFile (c.fileInTheWay).replaceWithText ("not a folder");
        const auto before = pkg::snapshot (home);

        const auto result = install (scratch.get(), home, c.options);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (pkg::snapshot (home), before) << "a refused install left something behind";
    }
}
