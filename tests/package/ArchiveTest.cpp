/*
 * Checks the release archive twice over: as a tar listing and against the .deb and the checkout,
 * then by running its install.sh as a child process on made-up homes. Every test, and each case of
 * those that loop over a table, unpacks the archive into a scratch folder of its own, so nothing
 * carries over between them. The installer tests share one pattern: build a home, take a snapshot,
 * run the installer, compare with a new snapshot. A snapshot therefore has to come after the home
 * is set up and before the first run. Extra variables reach the installer through env, so the test
 * process keeps its own environment.
 */
#include "PackageSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
namespace pkg = kov::test::package;

// The one folder at the archive's root. It carries the version, so a build with another
// KOV_VERSION expects another folder name here and in the installer's path.
const juce::String topFolder = juce::String ("kov-gate-") + KOV_VERSION + "-linux-x86_64";

// The unpacked archive's installer, run with HOME (and DESTDIR, where given, and any other
// variables) set for it alone.
pkg::Run install (const juce::File& unpacked, const juce::File& home, juce::StringArray options = {},
                  const juce::File& destdir = {}, const juce::StringArray& environment = {})
{
    // The order matters to env: options first, then NAME=value pairs, then the program, as the
    // first argument without an equals sign is taken for the command. XDG_DATA_HOME is unset
    // because a value from the tester's own session could point outside the made-up home.
    juce::StringArray arguments { "env", "-u", "XDG_DATA_HOME", "HOME=" + home.getFullPathName() };
    // A default-constructed File stands for "no DESTDIR", so the variable is not added at all
    // rather than added empty.
    if (destdir != juce::File())
        arguments.add ("DESTDIR=" + destdir.getFullPathName());
    arguments.addArray (environment);
    // The top folder is appended here, so callers pass the folder the archive was unpacked into,
    // not the top folder itself.
    arguments.add (unpacked.getChildFile (topFolder + "/install.sh").getFullPathName());
    arguments.addArray (options);
    return pkg::run (arguments);
}

// A home as a user has it: settings, another plug-in in ~/.lv2, no ~/.vst3 yet.
juce::File makeHome (const juce::File& parent)
{
    // The mix is what gives the uninstall checks their force: ~/.lv2 exists and holds something
    // foreign, so it has to survive, while ~/.vst3, ~/.clap and ~/.local are absent, so they have
    // to be gone again afterwards.
    const auto home = parent.getChildFile ("home");
    home.getChildFile (".config/some-daw/settings.xml").create();
    home.getChildFile (".config/some-daw/settings.xml").replaceWithText ("<settings/>");
    home.getChildFile (".lv2/Other.lv2/manifest.ttl").create();
    home.getChildFile (".lv2/Other.lv2/manifest.ttl").replaceWithText ("# another plug-in\n");
    return home;
}
} // namespace

// Reads the listing line by line for owner, time, mode and path, then unpacks the archive and the
// .deb side by side to compare contents.
TEST (Archive, HoldsTheBundlesProgramsDocsAndInstallerInOneFolderAsRootWithOneTime)
{
    const auto listing = pkg::run ({ "tar", "-tvzf", pkg::archiveFile().getFullPathName() });
    ASSERT_EQ (listing.exitCode, 0) << listing.output;

    // Sets drop duplicates, so a single entry left in times means that the listed entries share
    // one time.
    std::set<juce::String> paths, times;
    for (const auto& line : juce::StringArray::fromLines (listing.output.trim()))
    {
        // -rw-r--r-- 0/0            1301 2026-12-13 20:36 kov-gate-0.1.0-linux-x86_64/KOV GATE.vst3/...
        auto tokens = juce::StringArray::fromTokens (line, " ", "");
        // tar pads the size column with several spaces, which split into empty tokens. Without
        // this step the indexes below would shift with the size of the file.
        tokens.removeEmptyStrings();
        ASSERT_GE (tokens.size(), 6) << line;
        // Names such as "KOV GATE.vst3" hold a space, so the path is the rest of the line after
        // the clock time, not tokens[5], which would end at "KOV".
        const auto path = line.fromFirstOccurrenceOf (tokens[4] + " ", false, false);
        SCOPED_TRACE (path.toStdString());
        // tar shows owner names where the archive stores them, so "0/0" asks for bare numeric ids
        // as well as for root.
        EXPECT_EQ (tokens[1], "0/0");
        times.insert (tokens[3] + " " + tokens[4]);
        EXPECT_TRUE (path.startsWith (topFolder + "/"));
        // Kept relative to the top folder: "kov-gate-0.1.0-linux-x86_64/bin/kov-gate" is stored as
        // "bin/kov-gate", the form the required names below use.
        paths.insert (path.fromFirstOccurrenceOf ("/", false, false));

        const bool isDir = tokens[0].startsWithChar ('d');
        const bool isProgram = path.endsWith ("/install.sh") || path.contains ("/bin/");
        // The folder test comes first because the entry for bin itself also contains "/bin/". A
        // symbolic link, whose mode starts with "l", matches none of the three modes and fails.
        EXPECT_EQ (tokens[0], isDir ? "drwxr-xr-x" : isProgram ? "-rwxr-xr-x" : "-rw-r--r--");
    }

    for (const char* required : { "install.sh", "README.md", "LICENSE", "COPYRIGHT", "bin/kov-gate", "bin/kov-gate-render",
                                  "share/applications/com.kovaudio.gate.desktop",
                                  "share/icons/hicolor/scalable/apps/com.kovaudio.gate.svg",
                                  "KOV GATE.vst3/Contents/x86_64-linux/KOV GATE.so", "KOV GATE.vst3/Contents/Resources/moduleinfo.json",
                                  "KOV GATE.lv2/libKOV GATE.so", "KOV GATE.lv2/manifest.ttl", "KOV GATE.lv2/dsp.ttl", "KOV GATE.lv2/ui.ttl",
                                  "KOV GATE.clap" })
        EXPECT_EQ (paths.count (required), 1u) << required << " is missing";
    for (const auto& link : pkg::documentLinks())
        EXPECT_EQ (paths.count (link), 1u) << "the README or a page it links names " << link << ", which is not beside it";

    EXPECT_EQ (times.size(), 1u);
    // The commit time can be empty, and then just the sameness of the times is checked. The check
    // on times guards the dereference, since the expectation above does not stop the test.
    if (const auto commitTime = pkg::commitTimeListed(); commitTime.isNotEmpty() && ! times.empty())
        EXPECT_EQ (*times.begin(), commitTime);

    // The bundles, the programs and what the desktop reads are the .deb's, byte for byte; the
    // documents are the checkout's.
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackArchive (scratch.get()));
    // A subfolder of its own keeps the .deb's usr tree apart from the archive's top folder in the
    // same scratch folder.
    const auto debRoot = scratch.get().getChildFile ("deb");
    ASSERT_TRUE (pkg::unpackDeb (debRoot));
    const auto unpacked = scratch.get().getChildFile (topFolder);
    EXPECT_EQ (pkg::snapshot (unpacked.getChildFile ("KOV GATE.vst3")), pkg::snapshot (pkg::debVst3 (debRoot)));
    EXPECT_EQ (pkg::snapshot (unpacked.getChildFile ("KOV GATE.lv2")), pkg::snapshot (pkg::debLv2 (debRoot)));
    EXPECT_TRUE (unpacked.getChildFile ("KOV GATE.clap").hasIdenticalContentTo (pkg::debClap (debRoot)));
    EXPECT_EQ (pkg::snapshot (unpacked.getChildFile ("bin")), pkg::snapshot (debRoot.getChildFile ("usr/bin")));
    EXPECT_EQ (pkg::snapshot (unpacked.getChildFile ("docs")), pkg::snapshot (pkg::sourceDir().getChildFile ("docs")));
    // Both packages carry the docs, so the .deb's copy is held against the checkout too.
    EXPECT_EQ (pkg::snapshot (debRoot.getChildFile ("usr/share/doc/kov-gate/docs")), pkg::snapshot (pkg::sourceDir().getChildFile ("docs")));
    EXPECT_EQ (pkg::snapshot (unpacked.getChildFile ("share/icons")), pkg::snapshot (debRoot.getChildFile ("usr/share/icons")));
    EXPECT_EQ (pkg::snapshot (unpacked.getChildFile ("share/applications")), pkg::snapshot (debRoot.getChildFile ("usr/share/applications")));
    for (const char* name : { "README.md", "LICENSE" })
        EXPECT_TRUE (unpacked.getChildFile (name).hasIdenticalContentTo (pkg::sourceDir().getChildFile (name))) << name;
    // Unlike the README and the licence, this file is compared with the .deb's, where it has a
    // lower-case name.
    EXPECT_TRUE (unpacked.getChildFile ("COPYRIGHT").hasIdenticalContentTo (debRoot.getChildFile ("usr/share/doc/kov-gate/copyright")));
}

// Installed into a home, the three bundles load and gate bit-exactly from there and the program runs
// from ~/.local/bin, which its menu entry names; installing again changes nothing, and
// --uninstall leaves the home exactly as it was, however often it runs.
TEST (Archive, InstallsIntoHomeGatesBitExactlyAndUninstallLeavesHomeAsItWas)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackArchive (scratch.get()));
    const auto home = makeHome (scratch.get());
    // The state that both uninstall rounds below must bring back.
    const auto before = pkg::snapshot (home);

    const auto first = install (scratch.get(), home);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    const auto vst3 = home.getChildFile (".vst3/KOV GATE.vst3");
    const auto lv2 = home.getChildFile (".lv2/KOV GATE.lv2");
    const auto clap = home.getChildFile (".clap/KOV GATE.clap");
    // Fatal, because the gating check that follows loads the bundles from these three paths.
    ASSERT_TRUE (vst3.isDirectory() && lv2.isDirectory() && clap.existsAsFile()) << first.output;
    EXPECT_TRUE (home.getChildFile (".lv2/Other.lv2/manifest.ttl").existsAsFile());

    pkg::expectBundlesGateBitExactly (vst3, lv2, clap);

    const auto program = home.getChildFile (".local/bin/kov-gate");
    const auto version = pkg::run ({ program.getFullPathName(), "--version" });
    EXPECT_EQ (version.exitCode, 0) << version.output;
    EXPECT_TRUE (version.output.contains (KOV_VERSION)) << version.output;
    const auto entry = home.getChildFile (".local/share/applications/com.kovaudio.gate.desktop").loadFileAsString();
    // The newlines at both ends demand the whole line, so a longer key that ends in "Exec" or
    // further arguments would not pass. The path is absolute and quoted, as a home's path may hold
    // spaces.
    EXPECT_TRUE (entry.contains ("\nExec=\"" + program.getFullPathName() + "\"\n")) << entry;
    EXPECT_TRUE (entry.contains ("\nIcon=com.kovaudio.gate\n")) << entry;
    EXPECT_TRUE (home.getChildFile (".local/share/icons/hicolor/scalable/apps/com.kovaudio.gate.svg").existsAsFile());
    EXPECT_TRUE (home.getChildFile (".local/share/icons/hicolor/256x256/apps/com.kovaudio.gate.png").existsAsFile());

    // Taken after the bundles and the program have run, so the comparison shows what the second
    // install does and not what they may have written.
    const auto installed = pkg::snapshot (home);
    const auto again = install (scratch.get(), home);
    EXPECT_EQ (again.exitCode, 0) << again.output;
    EXPECT_EQ (pkg::snapshot (home), installed) << "a second install changed the home";

    // The second round finds nothing left to remove and must still exit with 0 and leave the home
    // alone.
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
    // Two snapshots, as a system install has to change the stage and leave the home untouched.
    const auto homeBefore = pkg::snapshot (home);
    const auto stageBefore = pkg::snapshot (stage);

    const auto installed = install (scratch.get(), home, { "--system" }, stage);
    ASSERT_EQ (installed.exitCode, 0) << installed.output;
    EXPECT_TRUE (stage.getChildFile ("usr/local/lib/vst3/KOV GATE.vst3/Contents/x86_64-linux/KOV GATE.so").existsAsFile());
    EXPECT_TRUE (stage.getChildFile ("usr/local/lib/lv2/KOV GATE.lv2/manifest.ttl").existsAsFile());
    EXPECT_TRUE (stage.getChildFile ("usr/local/lib/clap/KOV GATE.clap").existsAsFile());
    EXPECT_TRUE (stage.getChildFile ("usr/local/bin/kov-gate").existsAsFile());
    // The entry names the final path without the staging prefix: the program lies in
    // stage/usr/local/bin, yet the line must read /usr/local/bin/kov-gate, where it will be once
    // the stage is copied to the root.
    EXPECT_TRUE (stage.getChildFile ("usr/local/share/applications/com.kovaudio.gate.desktop").loadFileAsString()
                     .contains ("\nExec=\"/usr/local/bin/kov-gate\"\n"));
    EXPECT_TRUE (stage.getChildFile ("usr/local/share/icons/hicolor/48x48/apps/com.kovaudio.gate.png").existsAsFile());
    EXPECT_EQ (pkg::snapshot (home), homeBefore) << "--system touched the home";

    // Needs --system and the same DESTDIR again, since --uninstall alone works on the home, as in
    // the test above.
    const auto removed = install (scratch.get(), home, { "--system", "--uninstall" }, stage);
    EXPECT_EQ (removed.exitCode, 0) << removed.output;
    EXPECT_EQ (pkg::snapshot (stage), stageBefore) << removed.output;
}

// Exit code 1 stands for a destination that cannot be used, 2 for a wrong call. The blocked
// folders differ so that a refusal is also tried where an earlier destination was fine, which must
// not leave half an install.
TEST (Archive, InstallerRefusesWhatItCannotDoWithAMessageAndChangesNothing)
{
    struct Case
    {
        const char* name;
        // Its first character is read to tell whether it is empty, so it must be a string and
        // never null.
        const char* fileInTheWay; // made in the home before the install, if not empty
        juce::StringArray options;
        int exitCode;
        const char* message; // part of what it prints
    };
    // The misspelt option must be refused, not skipped: skipping it would turn a system install
    // into one in the home.
    const Case cases[] = {
        { "a file where ~/.vst3 should be", ".vst3", {}, 1, "cannot install into" },
        { "a file where ~/.lv2 should be (after ~/.vst3 was fine)", ".lv2", {}, 1, "cannot install into" },
        { "a file where ~/.clap should be", ".clap", {}, 1, "cannot install into" },
        { "an unknown option", "", { "--sytem" }, 2, "Usage:" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const kov::test::ScratchFolder scratch;
        ASSERT_TRUE (pkg::unpackArchive (scratch.get()));
        // Not makeHome's home: that one already has a .lv2 folder, where the second case needs to
        // put a file.
        const auto home = scratch.get().getChildFile ("home");
        home.getChildFile (".config/settings").create();
        if (*c.fileInTheWay != 0)
            home.getChildFile (c.fileInTheWay).replaceWithText ("not a folder");
        // Taken with the obstacle in place, so the file in the way has to survive the refusal too.
        const auto before = pkg::snapshot (home);

        const auto result = install (scratch.get(), home, c.options);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (pkg::snapshot (home), before) << "a refused install left something behind";
    }
}

// A system that lacks what a shipped binary needs, made here three ways: a library that is not
// there (a NEEDED entry renamed with patchelf), a library too old for a symbol version (a
// stand-in libpng16 without PNG16_0, found first through LD_LIBRARY_PATH) and one without a
// function (a stand-in libfreetype defining none). The installer must name what is missing and
// where it usually comes from, exit with 1 and install nothing.
TEST (Archive, InstallerRefusesWhereALibraryIsMissingNamesItAndInstallsNothing)
{
    // A case sets either renameNeeded or standIn and leaves the other empty. The strings are
    // tested by their first character, so none may be null.
    struct Case
    {
        const char* name;
        const char* renameNeeded;   // patchelf: this NEEDED entry of bin/kov-gate becomes libkov-missing.so.6
        const char* standIn;        // a library of this soname in LD_LIBRARY_PATH
        const char* versionScript;  // its symbol versions, if any
        juce::StringArray message;  // all of it in what the installer prints
        juce::StringArray absent;   // none of it
    };
    // The version script in the second case defines a version node of another name and keeps every
    // symbol local, so the library is found but PNG16_0 is not. The third has no script and
    // expects just the prefix "FT_", leaving open which missing function is named.
    const Case cases[] = {
        { "a library that is not there", "libasound.so.2", "", "",
          { "libkov-missing.so.6, needed by bin/kov-gate", "nothing was installed" },
          { "the function" } }, // each of the missing library's functions would follow
        { "a library without the symbol version", "", "libpng16.so.16", "PNG16_OLD { local: *; };",
          { "PNG16_0 of libpng16.so.16, needed by", "KOV GATE.vst3", "libpng16-16", "nothing was installed" },
          { ",," } }, // ldd writes a versioned function's name with a comma
        { "a library without the functions", "", "libfreetype.so.6", "",
          { "the function FT_", "a newer version of a library", "nothing was installed" },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const kov::test::ScratchFolder scratch;
        ASSERT_TRUE (pkg::unpackArchive (scratch.get()));
        const auto unpacked = scratch.get().getChildFile (topFolder);
        juce::StringArray environment;
        if (*c.renameNeeded != 0)
        {
            // Changes this case's unpacked copy of the one program, which is why the expected
            // message can name bin/kov-gate as the file in need.
            const auto patched = pkg::run ({ "patchelf", "--replace-needed", c.renameNeeded, "libkov-missing.so.6",
                                             unpacked.getChildFile ("bin/kov-gate").getFullPathName() });
            ASSERT_EQ (patched.exitCode, 0) << patched.output;
        }
        if (*c.standIn != 0)
        {
            const auto stubs = scratch.get().getChildFile ("stubs");
            ASSERT_TRUE (stubs.createDirectory());
            // Compiling /dev/null as C gives a shared library that defines no functions of its
            // own; "-x c" must come before it, as the name has no suffix to tell the language.
            // File name and soname are both the wanted library's, since the loader searches the
            // folder by file name.
            juce::StringArray compile { "cc", "-shared", "-x", "c", "/dev/null", "-Wl,-soname," + juce::String (c.standIn),
                                        "-o", stubs.getChildFile (c.standIn).getFullPathName() };
            if (*c.versionScript != 0)
            {
                const auto script = stubs.getChildFile ("versions.map");
                ASSERT_TRUE (script.replaceWithText (c.versionScript));
                compile.add ("-Wl,--version-script," + script.getFullPathName());
            }
            const auto compiled = pkg::run (compile);
            ASSERT_EQ (compiled.exitCode, 0) << compiled.output;
            // Handed to the installer's run alone, so the compiler and this test process keep
            // using the system's libraries.
            environment.add ("LD_LIBRARY_PATH=" + stubs.getFullPathName());
        }
        const auto home = makeHome (scratch.get());
        const auto before = pkg::snapshot (home);

        const auto result = install (scratch.get(), home, {}, {}, environment);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        // Checked piece by piece, so the wording between the parts and their order stay free.
        for (const auto& part : c.message)
            EXPECT_TRUE (result.output.contains (part)) << "lacks \"" << part << "\":\n" << result.output;
        for (const auto& part : c.absent)
            EXPECT_FALSE (result.output.contains (part)) << "holds \"" << part << "\":\n" << result.output;
        EXPECT_EQ (pkg::snapshot (home), before) << "a refused install left something behind";
    }
}
