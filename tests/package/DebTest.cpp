#include "PackageSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>

namespace
{
namespace pkg = kov::test::package;

// Where the package may put things; every path it holds is one of these folders or below one.
const char* const allowedTrees[] = {
    "usr/lib/vst3/KOV GATE.vst3/",
    "usr/lib/lv2/KOV GATE.lv2/",
    "usr/lib/clap/KOV GATE.clap",
    "usr/bin/kov-gate",
    "usr/bin/kov-gate-render",
    "usr/share/applications/com.kovaudio.gate.desktop",
    "usr/share/icons/hicolor/",
    "usr/share/man/man1/kov-gate.1.gz",
    "usr/share/man/man1/kov-gate-render.1.gz",
    "usr/share/doc/kov-gate/",
};

// What it must hold, and which files are executable.
const char* const requiredFiles[] = {
    "usr/bin/kov-gate",
    "usr/bin/kov-gate-render",
    "usr/share/applications/com.kovaudio.gate.desktop",
    "usr/share/man/man1/kov-gate.1.gz",
    "usr/share/man/man1/kov-gate-render.1.gz",
    "usr/lib/vst3/KOV GATE.vst3/Contents/x86_64-linux/KOV GATE.so",
    "usr/lib/vst3/KOV GATE.vst3/Contents/Resources/moduleinfo.json",
    "usr/lib/lv2/KOV GATE.lv2/libKOV GATE.so",
    "usr/lib/lv2/KOV GATE.lv2/manifest.ttl",
    "usr/lib/lv2/KOV GATE.lv2/dsp.ttl",
    "usr/lib/lv2/KOV GATE.lv2/ui.ttl",
    "usr/lib/clap/KOV GATE.clap",
    "usr/share/doc/kov-gate/copyright",
    "usr/share/doc/kov-gate/changelog.Debian.gz",
    "usr/share/doc/kov-gate/README.md.gz",
    "usr/share/icons/hicolor/scalable/apps/com.kovaudio.gate.svg",
    "usr/share/icons/hicolor/48x48/apps/com.kovaudio.gate.png",
};
const std::set<juce::String> executableFiles { "usr/bin/kov-gate", "usr/bin/kov-gate-render" };

std::map<juce::String, juce::String> controlFields()
{
    const auto result = pkg::run ({ "dpkg-deb", "--field", pkg::debFile().getFullPathName() });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    std::map<juce::String, juce::String> fields;
    juce::String last;
    for (const auto& line : juce::StringArray::fromLines (result.output))
    {
        if (line.startsWithChar (' '))
            fields[last] << "\n" << line;
        else if (line.contains (":"))
            fields[last = line.upToFirstOccurrenceOf (":", false, false)] = line.fromFirstOccurrenceOf (":", false, false).trim();
    }
    return fields;
}

// The bundles' libraries in an unpacked package.
juce::Array<juce::File> sharedObjects (const juce::File& root)
{
    juce::Array<juce::File> found;
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*.so"))
        found.add (file);
    return found;
}

// Every ELF file in it: the bundles' libraries, the CLAP file and the programs.
juce::Array<juce::File> elfFiles (const juce::File& root)
{
    auto found = sharedObjects (root);
    found.add (pkg::debClap (root));
    found.add (root.getChildFile ("usr/bin/kov-gate"));
    found.add (root.getChildFile ("usr/bin/kov-gate-render"));
    return found;
}
} // namespace

TEST (Deb, ControlNamesThePackageAndDependsOnExactlyWhatTheBundlesAndTheProgramLink)
{
    auto fields = controlFields();
    EXPECT_EQ (fields["Package"], "kov-gate");
    EXPECT_EQ (fields["Version"], juce::String (KOV_VERSION) + "-" + KOV_DEB_REVISION);
    EXPECT_EQ (fields["Architecture"], "amd64");
    EXPECT_EQ (fields["Section"], "sound");
    EXPECT_EQ (fields["Priority"], "optional");
    EXPECT_TRUE (fields["Maintainer"].matchesWildcard ("* <*@*>", false)) << fields["Maintainer"];
    EXPECT_GT (fields["Installed-Size"].getIntValue(), 0);
    // Built-Using names the source packages of what is linked in: JUCE, and from the Debian 11
    // sysroot GCC's C++ library and libjpeg-turbo ("binary-package source version" per line).
    const auto juceVersion = pkg::run ({ "dpkg-parsechangelog", "-l", juce::String (KOV_JUCE_DIR) + "/debian/changelog", "-S", "Version" });
    juce::StringArray expectedUsing { "juce (= " + juceVersion.output.trim() + ")" };
    for (const auto& line : juce::StringArray::fromLines (juce::File (KOV_SYSROOT_DIR).getChildFile ("kov-versions").loadFileAsString()))
    {
        const auto row = juce::StringArray::fromTokens (line, " ", "");
        if (row.size() == 3 && (row[0] == "libstdc++-10-dev" || row[0] == "libjpeg-turbo-static"))
            expectedUsing.add (row[1] + " (= " + row[2] + ")");
    }
    ASSERT_EQ (expectedUsing.size(), 3) << "the sysroot's list names neither GCC's C++ library nor libjpeg-turbo";
    expectedUsing.sort (false);
    EXPECT_EQ (fields["Built-Using"], expectedUsing.joinIntoString (", "));
    for (const char* format : { "VST3", "LV2", "CLAP" })
        EXPECT_TRUE (fields["Description"].contains (format)) << fields["Description"];

    // Depends: package names, each with a minimum version.
    std::set<juce::String> depends;
    for (const auto& item : juce::StringArray::fromTokens (fields["Depends"], ",", ""))
    {
        EXPECT_TRUE (item.contains ("(>=")) << item;
        const auto name = item.trim().upToFirstOccurrenceOf (" ", false, false);
        depends.insert (name);
        // Worked out from Debian 11's libraries, which the binaries were linked against: apt on
        // Debian 11 and Ubuntu 20.04 (glibc 2.31) must take it.
        if (name == "libc6")
        {
            const auto minimum = item.fromFirstOccurrenceOf (">=", false, false).upToFirstOccurrenceOf (")", false, false).trim();
            EXPECT_EQ (pkg::run ({ "dpkg", "--compare-versions", minimum, "le", "2.31" }).exitCode, 0) << item;
        }
    }

    // Only names that Debian 11 to 13 and Ubuntu 20.04 and later all know (their 64-bit time
    // renames, libasound2t64 and libpng16-16t64, provide the old names): no libjpeg62-turbo,
    // which Ubuntu lacks, nor the C++ library, which is linked in.
    const std::set<juce::String> namesEveryReleaseHas { "libc6", "libfreetype6", "libfontconfig1", "zlib1g",
                                                        "libpng16-16", "libasound2", "libsndfile1" };
    for (const auto& name : depends)
        EXPECT_EQ (namesEveryReleaseHas.count (name), 1u) << "Depends names " << name;

    // Every library the bundles and the program link directly comes from a package named there,
    // and every package named there gives one of them.
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    const auto objects = elfFiles (scratch.get());
    ASSERT_EQ (objects.size(), 5);
    std::set<juce::String> sonames, providers;
    for (const auto& object : objects)
    {
        const auto dynamic = pkg::run ({ "readelf", "-dW", object.getFullPathName() });
        for (const auto& line : juce::StringArray::fromLines (dynamic.output))
            if (line.contains ("(NEEDED)"))
                sonames.insert (line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));
    }
    ASSERT_FALSE (sonames.empty());
    for (const auto& soname : sonames)
    {
        const auto owners = pkg::run ({ "dpkg-query", "--search", "*/x86_64-linux-gnu/" + soname });
        ASSERT_EQ (owners.exitCode, 0) << soname << ": " << owners.output;
        // "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6"
        providers.insert (owners.output.upToFirstOccurrenceOf (":", false, false).trim());
    }
    EXPECT_EQ (depends, providers);
}

TEST (Deb, HoldsTheBundlesTheProgramAndTheirDocsOnlyAsRootWithOneTime)
{
    const auto listing = pkg::run ({ "dpkg-deb", "--contents", pkg::debFile().getFullPathName() });
    ASSERT_EQ (listing.exitCode, 0) << listing.output;

    std::set<juce::String> files;
    std::set<juce::String> times;
    for (const auto& line : juce::StringArray::fromLines (listing.output.trim()))
    {
        // drwxr-xr-x root/root         0 2026-12-13 20:36 ./usr/lib/
        auto tokens = juce::StringArray::fromTokens (line, " ", "");
        tokens.removeEmptyStrings();
        ASSERT_GE (tokens.size(), 6) << line;
        const auto mode = tokens[0];
        const auto path = line.fromFirstOccurrenceOf (" ./", false, false);
        const bool isDir = mode.startsWithChar ('d');
        SCOPED_TRACE (path.toStdString());

        EXPECT_EQ (tokens[1], "root/root");
        times.insert (tokens[3] + " " + tokens[4]);

        bool allowed = path.isEmpty();
        for (const juce::String tree : allowedTrees)
            allowed = allowed || path.startsWith (tree) || (isDir && tree.startsWith (path));
        EXPECT_TRUE (allowed) << "outside the package's folders";

        if (isDir)
            EXPECT_EQ (mode, "drwxr-xr-x");
        else
            EXPECT_EQ (mode, executableFiles.count (path) != 0 ? "-rwxr-xr-x" : "-rw-r--r--");
        if (! isDir)
            files.insert (path);
    }

    for (const juce::String required : requiredFiles)
        EXPECT_EQ (files.count (required), 1u) << required << " is missing";
    // The README goes compressed; the pages it links lie beside it as they are.
    const auto links = pkg::documentLinks();
    EXPECT_TRUE (links.contains ("docs/testing.md") && links.contains ("bench/RESULTS.md")) << links.joinIntoString (", ");
    ASSERT_FALSE (links.isEmpty());
    for (const auto& link : links)
        EXPECT_EQ (files.count ("usr/share/doc/kov-gate/" + link), 1u) << "the README or a page it links names " << link << ", which is not beside it";

    // One time for every entry: the commit's.
    EXPECT_EQ (times.size(), 1u);
    if (const auto commitTime = pkg::commitTimeListed(); commitTime.isNotEmpty() && ! times.empty())
        EXPECT_EQ (*times.begin(), commitTime);
}

TEST (Deb, LintianReportsNoErrorNoHardeningOrIconTagAndOnlyTheWarningsThePackagingPageExplains)
{
    const auto lintian = pkg::run ({ "lintian", "--no-tag-display-limit", "--display-info", pkg::debFile().getFullPathName() });
    // Exit 0: lintian ran and found nothing at error level (its default --fail-on).
    EXPECT_EQ (lintian.exitCode, 0) << lintian.output;

    const auto page = pkg::sourceDir().getChildFile ("docs/packaging.md").loadFileAsString();
    const auto notes = page.fromFirstOccurrenceOf ("\n## What lintian reports\n", false, false).upToFirstOccurrenceOf ("\n## ", false, false);
    ASSERT_TRUE (notes.isNotEmpty()) << "docs/packaging.md has no section on lintian";

    for (const auto& line : juce::StringArray::fromLines (lintian.output))
    {
        EXPECT_FALSE (line.startsWith ("E: ")) << line;
        // Not even at the information level: the release binaries are hardened as Debian's own,
        // and the menu entry has its icon.
        EXPECT_FALSE (line.contains (": hardening-") || line.contains ("desktop-entry-lacks-icon")) << line;
        if (line.startsWith ("W: "))
        {
            // "W: kov-gate: tag-name [where]"
            const auto tag = line.fromFirstOccurrenceOf (": ", false, false).fromFirstOccurrenceOf (": ", false, false)
                                 .upToFirstOccurrenceOf (" ", false, false);
            EXPECT_TRUE (notes.contains ("`" + tag + "`")) << "lintian warns " << line << ", which docs/packaging.md does not explain";
        }
    }
}

// The menu entry names its icon, and the package has it in the hicolor theme as the SVG and a PNG
// at each of the theme's usual sizes, each the SVG drawn at that size (scripts/make-icons.sh).
TEST (Deb, TheMenuEntrysIconIsInTheThemeAtEveryUsualSizeAsTheSvgDrawsIt)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    const auto share = scratch.get().getChildFile ("usr/share");
    const auto entry = share.getChildFile ("applications/com.kovaudio.gate.desktop").loadFileAsString();
    EXPECT_TRUE (juce::StringArray::fromLines (entry).contains ("Icon=com.kovaudio.gate")) << entry;

    const auto svg = share.getChildFile ("icons/hicolor/scalable/apps/com.kovaudio.gate.svg");
    ASSERT_TRUE (svg.existsAsFile());
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
    {
        SCOPED_TRACE (size);
        const auto png = share.getChildFile ("icons/hicolor/" + juce::String (size) + "x" + juce::String (size) + "/apps/com.kovaudio.gate.png");
        ASSERT_TRUE (png.existsAsFile());
        const auto drawn = scratch.get().getChildFile ("drawn.png");
        const auto render = pkg::run ({ "rsvg-convert", "--width", juce::String (size), "--height", juce::String (size),
                                        svg.getFullPathName(), "--output", drawn.getFullPathName() });
        ASSERT_EQ (render.exitCode, 0) << render.output;
        // ImageMagick prints the number of pixels that differ; it exits 1 when any do.
        const auto compare = pkg::run ({ "compare", "-metric", "AE", png.getFullPathName(), drawn.getFullPathName(), "null:" });
        EXPECT_EQ (compare.exitCode, 0) << "differs from the SVG drawn at this size: " << compare.output;
        EXPECT_EQ (compare.output.trim(), "0");
    }
}

TEST (Deb, CopyrightCarriesTheLicenceTextAndLicenceIsTheAgplv3)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    const auto copyright = scratch.get().getChildFile ("usr/share/doc/kov-gate/copyright").loadFileAsString();
    const auto licence = pkg::sourceDir().getChildFile ("LICENSE").loadFileAsString();

    EXPECT_TRUE (copyright.startsWith ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    // The CLAP bundle's SDK headers are named, with their licence in full.
    EXPECT_TRUE (copyright.contains ("\nFiles: build/deps/clap/include/*\n")) << "no stanza for the CLAP headers";
    EXPECT_TRUE (copyright.contains ("\n\nLicense: Expat\n Permission is hereby granted")) << "no Expat paragraph";

    // The AGPL-3 paragraph is LICENSE, in the format's layout.
    juce::String paragraph = "License: AGPL-3\n";
    for (const auto& line : juce::StringArray::fromLines (licence.trimEnd()))
        paragraph << (line.isEmpty() ? " ." : " " + line) << "\n";
    EXPECT_TRUE (copyright.contains (paragraph)) << "the AGPL-3 paragraph is not LICENSE's text";

    // LICENSE is the AGPLv3 as JUCE's Debian source carries it, word for word (without the link
    // line that copy adds under the title).
    const auto juceCopyright = juce::File (juce::String (KOV_JUCE_DIR) + "/debian/copyright").loadFileAsString();
    const auto juceAgpl = juceCopyright.fromFirstOccurrenceOf ("\n\nLicense: AGPL-3\n", false, false)
                              .upToFirstOccurrenceOf ("\n\n", false, false)
                              .replace ("(http://www.gnu.org/licenses/agpl.html)", "");
    auto words = [] (const juce::String& text) {
        auto tokens = juce::StringArray::fromTokens (text, " \n\t", "");
        tokens.removeEmptyStrings();
        tokens.removeString (".");
        return tokens;
    };
    ASSERT_GT (words (juceAgpl).size(), 5000);
    EXPECT_EQ (words (licence), words (juceAgpl));
    EXPECT_TRUE (licence.startsWith ("                    GNU AFFERO GENERAL PUBLIC LICENSE\n"
                                     "                       Version 3, 19 November 2007\n"));
}

TEST (Deb, BundlesLoadAndGateBitExactlyFromTheUnpackedPackage)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    pkg::expectBundlesGateBitExactly (pkg::debVst3 (scratch.get()), pkg::debLv2 (scratch.get()), pkg::debClap (scratch.get()));
}

// The packaged (stripped) programs run and are the version packaged.
TEST (Deb, TheProgramAnswersWithItsVersion)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    for (const char* program : { "usr/bin/kov-gate", "usr/bin/kov-gate-render" })
    {
        const auto version = pkg::run ({ scratch.get().getChildFile (program).getFullPathName(), "--version" });
        EXPECT_EQ (version.exitCode, 0) << program << ": " << version.output;
        EXPECT_TRUE (version.output.contains (KOV_VERSION)) << program << ": " << version.output;
    }
}

// The release files must load on every x86-64 Linux since 2020 (Debian 11, Ubuntu 20.04: glibc
// 2.31), so each shipped binary asks for glibc symbol versions up to 2.31 alone, for no C++
// library or libgcc of the system (both are linked in), and links only what every such
// desktop has: glibc's own libraries, FreeType, Fontconfig, zlib, libpng 1.6, for the live
// program ALSA's library and for the renderer libsndfile. X11 and JACK are loaded at run time,
// never linked.
TEST (Deb, ShippedBinariesNeedGlibc231AtMostNoCppLibraryAndOnlyWhatEveryDesktopHas)
{
    const std::set<juce::String> everyBinaryMayLink { "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                                                      "ld-linux-x86-64.so.2", "libfreetype.so.6", "libfontconfig.so.1",
                                                      "libz.so.1", "libpng16.so.16" };
    struct Binary
    {
        const char* path;
        std::set<juce::String> alsoMayLink;
    };
    const Binary binaries[] = {
        { "usr/lib/vst3/KOV GATE.vst3/Contents/x86_64-linux/KOV GATE.so", {} },
        { "usr/lib/lv2/KOV GATE.lv2/libKOV GATE.so", {} },
        { "usr/lib/clap/KOV GATE.clap", {} },
        { "usr/bin/kov-gate", { "libasound.so.2" } },
        { "usr/bin/kov-gate-render", { "libsndfile.so.1" } },
    };

    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    EXPECT_EQ (elfFiles (scratch.get()).size(), (int) std::size (binaries)) << "a shipped binary is missing from this table";

    for (const auto& binary : binaries)
    {
        SCOPED_TRACE (binary.path);
        const auto file = scratch.get().getChildFile (binary.path);
        ASSERT_TRUE (file.existsAsFile());

        const auto dynamic = pkg::run ({ "readelf", "-dW", file.getFullPathName() });
        ASSERT_EQ (dynamic.exitCode, 0) << dynamic.output;
        for (const auto& line : juce::StringArray::fromLines (dynamic.output))
        {
            if (! line.contains ("(NEEDED)"))
                continue;
            const auto soname = line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
            EXPECT_TRUE (everyBinaryMayLink.count (soname) != 0 || binary.alsoMayLink.count (soname) != 0) << "links " << soname;
        }

        // "  0x0010:   Name: GLIBC_2.2.5  Flags: none  Version: 3" in the version needs section.
        const auto versions = pkg::run ({ "readelf", "-VW", file.getFullPathName() });
        ASSERT_EQ (versions.exitCode, 0) << versions.output;
        const auto needs = versions.output.fromFirstOccurrenceOf ("Version needs section", false, false);
        int glibcVersions = 0;
        for (const auto& line : juce::StringArray::fromLines (needs))
        {
            if (! line.contains ("Name: "))
                continue;
            const auto version = line.fromFirstOccurrenceOf ("Name: ", false, false).upToFirstOccurrenceOf (" ", false, false);
            if (version.startsWith ("GLIBC_2."))
            {
                ++glibcVersions;
                const auto parts = juce::StringArray::fromTokens (version.fromFirstOccurrenceOf ("GLIBC_", false, false), ".", "");
                EXPECT_TRUE (parts[0].getIntValue() == 2 && parts[1].getIntValue() <= 31) << "asks for " << version;
            }
            else
            {
                EXPECT_FALSE (version.startsWith ("GLIBCXX_") || version.startsWith ("CXXABI_") || version.startsWith ("GCC_")
                              || version.startsWith ("GLIBC_"))
                    << "asks the system's C++ library, libgcc or glibc for " << version;
            }
        }
        EXPECT_GT (glibcVersions, 0) << "no glibc version needs found: the check read nothing";
    }
}

// The shipped files hold no path of the checkout or build tree, their binaries link nothing they
// do not use and ask of the system exactly what the packaging page's table says.
TEST (Deb, BundlesHoldNoBuildPathLinkOnlyWhatTheyUseAndNeedWhatThePackagingPageSays)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    const auto objects = sharedObjects (scratch.get());
    ASSERT_EQ (objects.size(), 2);

    juce::StringArray neededArguments { "bash", pkg::sourceDir().getChildFile ("scripts/bundle-needs.sh").getFullPathName() };
    for (const auto& file : scratch.get().findChildFiles (juce::File::findFiles, true))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto view = std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize());
        for (const juce::String path : { juce::String (KOV_SOURCE_DIR), juce::String (KOV_BINARY_DIR) })
            EXPECT_EQ (view.find (path.toStdString()), std::string_view::npos) << file.getFullPathName() << " holds " << path;
    }

    for (const auto& object : elfFiles (scratch.get()))
    {
        const auto ldd = pkg::run ({ "ldd", "-u", "-r", object.getFullPathName() });
        EXPECT_FALSE (ldd.output.contains ("undefined symbol")) << object.getFileName() << ": " << ldd.output;
        // glibc 2.34 moved libpthread's, libdl's and librt's functions into libc, leaving those
        // three empty here; the files are built against glibc 2.31, which needs them.
        for (const auto& line : juce::StringArray::fromLines (ldd.output.fromFirstOccurrenceOf ("Unused direct dependencies:", false, false)))
        {
            const auto library = line.trim().fromLastOccurrenceOf ("/", false, false);
            EXPECT_TRUE (library.isEmpty() || library == "libpthread.so.0" || library == "libdl.so.2" || library == "librt.so.1")
                << object.getFileName() << " links " << library << ", which it does not use";
        }
    }
    for (const auto& object : elfFiles (scratch.get()))
        neededArguments.add (object.getFullPathName());

    const auto needs = pkg::run (neededArguments);
    ASSERT_EQ (needs.exitCode, 0) << needs.output;
    const auto rows = juce::StringArray::fromLines (needs.output.trim());
    ASSERT_GT (rows.size(), 5);
    const auto page = pkg::sourceDir().getChildFile ("docs/packaging.md").loadFileAsString();
    for (const auto& row : rows)
        EXPECT_TRUE (page.contains (row + "\n")) << "docs/packaging.md's table lacks: " << row;
}
