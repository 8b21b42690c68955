#pragma once

#include "ClapGate.h"
#include "ModelRun.h"
#include "PluginHost.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace kov::test::package
{
inline juce::File debFile() { return juce::File (KOV_PACKAGE_DEB); }
inline juce::File archiveFile() { return juce::File (KOV_PACKAGE_ARCHIVE); }
inline juce::File sourceDir() { return juce::File (KOV_SOURCE_DIR); }

// The bundles' places below a root the .deb was unpacked into (the Debian plug-in folders).
inline juce::File debVst3 (const juce::File& root) { return root.getChildFile ("usr/lib/vst3/KOV GATE.vst3"); }
inline juce::File debLv2 (const juce::File& root) { return root.getChildFile ("usr/lib/lv2/KOV GATE.lv2"); }
inline juce::File debClap (const juce::File& root) { return root.getChildFile ("usr/lib/clap/KOV GATE.clap"); }

// The files the README and the pages it links name by a relative path ("docs/testing.md",
// "docs/editor.png", "bench/RESULTS.md"), relative to the README: wherever it is installed, they
// must be beside it.
inline juce::StringArray documentLinks()
{
    juce::StringArray links;
    const auto root = sourceDir();
    juce::Array<juce::File> documents { root.getChildFile ("README.md") };
    for (int i = 0; i < documents.size(); ++i)
    {
        const auto document = documents[i];
        for (auto rest = document.loadFileAsString(); rest.contains ("](");)
        {
            rest = rest.fromFirstOccurrenceOf ("](", false, false);
            const auto target = rest.upToFirstOccurrenceOf (")", false, false).upToFirstOccurrenceOf ("#", false, false);
            if (target.isEmpty() || target.contains ("://") || target.startsWith ("mailto:"))
                continue;
            const auto file = document.getParentDirectory().getChildFile (target);
            if (links.addIfNotAlreadyThere (file.getRelativePathFrom (root)) && file.hasFileExtension ("md"))
                documents.add (file);
        }
    }
    return links;
}

struct Run
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

// Runs a program with these arguments (no shell), under a UTC clock and the C locale.
inline Run run (juce::StringArray arguments)
{
    arguments.insert (0, "env");
    arguments.insert (1, "TZ=UTC");
    arguments.insert (2, "LC_ALL=C");
    juce::ChildProcess process;
    Run result;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "could not start " + arguments.joinIntoString (" ");
        return result;
    }
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    result.exitCode = int (process.getExitCode());
    return result;
}

// The .deb unpacked as dpkg would install it, into a throw-away root; false with a failure if not.
inline bool unpackDeb (const juce::File& root)
{
    const auto result = run ({ "dpkg-deb", "-x", debFile().getFullPathName(), root.getFullPathName() });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    return result.exitCode == 0;
}

inline bool unpackArchive (const juce::File& into)
{
    const auto result = run ({ "tar", "-xzf", archiveFile().getFullPathName(), "-C", into.getFullPathName() });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    return result.exitCode == 0;
}

// Everything below a folder: each path (relative) with its type, permission bits and content
// (a hash for files, the target for links), so two snapshots differ wherever anything changed.
inline std::map<std::string, std::string> snapshot (const juce::File& dir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    const fs::path base (dir.getFullPathName().toStdString());
    for (const auto& entry : fs::recursive_directory_iterator (base))
    {
        const auto status = entry.symlink_status();
        std::ostringstream what;
        what << int (status.type()) << ' ' << std::oct << int (status.permissions());
        if (fs::is_symlink (status))
        {
            what << " -> " << fs::read_symlink (entry.path()).string();
        }
        else if (fs::is_regular_file (status))
        {
            std::ifstream in (entry.path(), std::ios::binary);
            const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            what << ' ' << bytes.size() << ' ' << std::hash<std::string> {}(bytes);
        }
        entries[fs::relative (entry.path(), base).string()] = what.str();
    }
    return entries;
}

// The commit's time as tar and dpkg-deb list it in UTC, "YYYY-MM-DD HH:MM"; empty outside git.
inline juce::String commitTimeListed()
{
    const auto result = run ({ "git", "-C", sourceDir().getFullPathName(), "log", "-1", "--format=%ct" });
    if (result.exitCode != 0)
        return {};
    const std::time_t seconds = std::time_t (result.output.trim().getLargeIntValue());
    char text[32] {};
    std::tm utc {};
    gmtime_r (&seconds, &utc);
    std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M", &utc);
    return text;
}

// The .clap `file` through our CLAP host, as a CLAP host loads it: the code running must be that
// file's, and a few seconds of audio with every parameter moved along the way, each change at a
// frame within its block, must match the model bit for bit.
inline void expectClapGatesBitExactly (const juce::File& file)
{
    namespace clap = kov::test::clap;
    constexpr double sampleRate = 48000.0;
    std::string error;
    const auto module = kov::host::ClapModule::open (file.getFullPathName().toStdString(), error);
    ASSERT_NE (module, nullptr) << error;
    const auto loaded = kov::host::loadedLibraries();
    EXPECT_NE (std::find (loaded.begin(), loaded.end(), file), loaded.end()) << file.getFullPathName() << " is not the library that was loaded";
    const auto instance = clap::make (*module);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->activate (sampleRate, 1, 512));

    const int length = int (3.0 * sampleRate);
    const auto input = burstsOverNoise (2, length, sampleRate, 20240611);
    std::vector<clap::Change> changes;
    juce::Random random (7);
    for (int frame = int (0.5 * sampleRate), n = 0; frame < length; frame += int (0.05 * sampleRate) + random.nextInt (100), ++n)
    {
        const auto which = std::size_t (n) % std::size (lv2::parameters);
        const auto range = lv2::parameters[which].range();
        changes.push_back ({ frame, which, which == 5 ? (random.nextBool() ? 1.0 : 0.0) : (double) range.convertFrom0to1 (random.nextFloat()) });
    }
    const auto played = clap::playClap (*instance, input, { 64, 1, 333, 512, 100 }, changes);
    EXPECT_EQ (clap::firstDifference (played, clap::playModel (input, sampleRate, changes)), "");
    // The comparison means something only if the gate really worked on a good part of it.
    EXPECT_GT (clap::attenuatedSamples (input, played), length * 2 / 20);
}

// Loads both bundles found in `vst3` and `lv2` through JUCE's hosts, checks that the code
// running is the libraries in those bundles, and plays a few seconds of automated audio
// through both against the model: every sample must match it bit for bit. The .clap `clap`
// the same through our CLAP host.
inline void expectBundlesGateBitExactly (const juce::File& vst3, const juce::File& lv2, const juce::File& clap)
{
    expectClapGatesBitExactly (clap);

    constexpr double sampleRate = 48000.0;
    const std::vector<int> blockSizes { 64, 1, 333, 512, 100 };

    kov::host::PluginHost vst3Host (vst3), lv2Host (lv2);
    juce::String error;
    const auto vst3Plugin = vst3Host.load (sampleRate, 512, error);
    ASSERT_NE (vst3Plugin, nullptr) << vst3.getFullPathName() << ": " << error;
    const auto lv2Plugin = lv2Host.load (sampleRate, 512, error);
    ASSERT_NE (lv2Plugin, nullptr) << lv2.getFullPathName() << ": " << error;

    const auto loaded = kov::host::loadedLibraries();
    for (const auto* host : { &vst3Host, &lv2Host })
        EXPECT_NE (std::find (loaded.begin(), loaded.end(), host->getBinary()), loaded.end())
            << host->getBinary().getFullPathName() << " is not the library that was loaded";

    vst3Plugin->prepareToPlay (sampleRate, 512);
    lv2Plugin->prepareToPlay (sampleRate, 512);
    const auto played = playAgainstModel ({ { *vst3Plugin, false }, { *lv2Plugin, true } }, sampleRate, blockSizes, 3.0);
    ASSERT_GT (played.automated, 40) << "automation did not run";

    for (size_t i = 0; i < played.outputs.size(); ++i)
    {
        SCOPED_TRACE (i == 0 ? "VST3" : "LV2");
        const auto comparison = compareWithModel (played, played.outputs[i]);
        EXPECT_EQ (comparison.differences, 0) << "first difference from the model at " << comparison.first;
        // The comparison means something only if the gate really worked on a good part of it.
        EXPECT_GT (comparison.attenuated, played.outputs[i].getNumSamples() * 2 / 40);
    }
}
} // namespace kov::test::package
