#include "PackageSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
namespace pkg = kov::test::package;

// Where the package may put things; every path it holds is one of these folders or below one.
const char* const allowedTrees[] = {
    "usr/lib/vst3/KOV GATE.vst3/",
    "usr/lib/lv2/KOV GATE.lv2/",
    "usr/bin/kov-gate",
    "usr/share/applications/com.kovaudio.gate.desktop",
    "usr/share/man/man1/kov-gate.1.gz",
    "usr/share/doc/kov-gate/",
};

// What it must hold, and which files are executable.
const char* const requiredFiles[] = {
    "usr/bin/kov-gate",
    "usr/share/applications/com.kovaudio.gate.desktop",
    "usr/share/man/man1/kov-gate.1.gz",
    "usr/lib/vst3/KOV GATE.vst3/Contents/x86_64-linux/KOV GATE.so",
    "usr/lib/vst3/KOV GATE.vst3/Contents/Resources/moduleinfo.json",
    "usr/lib/lv2/KOV GATE.lv2/libKOV GATE.so",
    "usr/lib/lv2/KOV GATE.lv2/manifest.ttl",
    "usr/lib/lv2/KOV GATE.lv2/dsp.ttl",
    "usr/lib/lv2/KOV GATE.lv2/ui.ttl",
    "usr/share/doc/kov-gate/copyright",
    "usr/share/doc/kov-gate/changelog.Debian.gz",
    "usr/share/doc/kov-gate/README.md.gz",
};
const std::set<juce::String> executableFiles { "usr/bin/kov-gate" };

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

// Every ELF file in it: the bundles' libraries and the program.
juce::Array<juce::File> elfFiles (const juce::File& root)
{
    auto found = sharedObjects (root);
    found.add (root.getChildFile ("usr/bin/kov-gate"));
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
    const auto juceVersion = pkg::run ({ "dpkg-parsechangelog", "-l", juce::String (KOV_JUCE_DIR) + "/debian/changelog", "-S", "Version" });
    EXPECT_EQ (fields["Built-Using"], "juce (= " + juceVersion.output.trim() + ")");
    EXPECT_TRUE (fields["Description"].contains ("VST3") && fields["Description"].contains ("LV2")) << fields["Description"];

    // Depends: package names, each with a minimum version.
    std::set<juce::String> depends;
    for (const auto& item : juce::StringArray::fromTokens (fields["Depends"], ",", ""))
    {
        EXPECT_TRUE (item.contains ("(>=")) << item;
        depends.insert (item.trim().upToFirstOccurrenceOf (" ", false, false));
    }

    // Every library the bundles and the program link directly comes from a package named there,
    // and every package named there gives one of them.
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    const auto objects = elfFiles (scratch.get());
    ASSERT_EQ (objects.size(), 3);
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

    // One time for every entry: the commit's.
    EXPECT_EQ (times.size(), 1u);
    if (const auto commitTime = pkg::commitTimeListed(); commitTime.isNotEmpty() && ! times.empty())
        EXPECT_EQ (*times.begin(), commitTime);
}

TEST (Deb, LintianReportsNoErrorAndOnlyTheWarningsTheReadmeExplains)
{
    const auto lintian = pkg::run ({ "lintian", "--no-tag-display-limit", pkg::debFile().getFullPathName() });
    // Exit 0: lintian ran and found nothing at error level (its default --fail-on).
    EXPECT_EQ (lintian.exitCode, 0) << lintian.output;

    const auto readme = pkg::sourceDir().getChildFile ("README.md").loadFileAsString();
    const auto notes = readme.fromFirstOccurrenceOf ("### Packaging notes", false, false).upToFirstOccurrenceOf ("\n## ", false, false);
    ASSERT_TRUE (notes.isNotEmpty()) << "README.md has no packaging notes";

    for (const auto& line : juce::StringArray::fromLines (lintian.output))
    {
        EXPECT_FALSE (line.startsWith ("E: ")) << line;
        if (line.startsWith ("W: "))
        {
            // "W: kov-gate: tag-name [where]"
            const auto tag = line.fromFirstOccurrenceOf (": ", false, false).fromFirstOccurrenceOf (": ", false, false)
                                 .upToFirstOccurrenceOf (" ", false, false);
            EXPECT_TRUE (notes.contains ("`" + tag + "`")) << "lintian warns " << line << ", which README.md does not explain";
        }
    }
}

TEST (Deb, CopyrightCarriesTheLicenceTextAndLicenceIsTheAgplv3)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    const auto copyright = scratch.get().getChildFile ("usr/share/doc/kov-gate/copyright").loadFileAsString();
    const auto licence = pkg::sourceDir().getChildFile ("LICENSE").loadFileAsString();

    EXPECT_TRUE (copyright.startsWith ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));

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
    pkg::expectBundlesGateBitExactly (pkg::debVst3 (scratch.get()), pkg::debLv2 (scratch.get()));
}

// The packaged (stripped) program runs and is the version packaged.
TEST (Deb, TheProgramAnswersWithItsVersion)
{
    const kov::test::ScratchFolder scratch;
    ASSERT_TRUE (pkg::unpackDeb (scratch.get()));
    const auto version = pkg::run ({ scratch.get().getChildFile ("usr/bin/kov-gate").getFullPathName(), "--version" });
    EXPECT_EQ (version.exitCode, 0) << version.output;
    EXPECT_TRUE (version.output.contains (KOV_VERSION)) << version.output;
}

// The shipped libraries hold no path of the checkout or build tree, link nothing they do not
// use, and ask of the system exactly what the README's table says.
TEST (Deb, BundlesHoldNoBuildPathLinkOnlyWhatTheyUseAndNeedWhatTheReadmeSays)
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
        EXPECT_FALSE (ldd.output.contains ("Unused direct dependencies")) << object.getFileName() << ": " << ldd.output;
        EXPECT_FALSE (ldd.output.contains ("undefined symbol")) << object.getFileName() << ": " << ldd.output;
    }
    for (const auto& object : objects)
        neededArguments.add (object.getFullPathName());

    const auto needs = pkg::run (neededArguments);
    ASSERT_EQ (needs.exitCode, 0) << needs.output;
    const auto rows = juce::StringArray::fromLines (needs.output.trim());
    ASSERT_GT (rows.size(), 5);
    const auto readme = pkg::sourceDir().getChildFile ("README.md").loadFileAsString();
    for (const auto& row : rows)
        EXPECT_TRUE (readme.contains (row + "\n")) << "README.md's table lacks: " << row;
}
