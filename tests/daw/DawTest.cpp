#include "DawRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>

// KOV GATE in the DAWs Linux musicians use, each DAW and format a row: found by the DAW's own
// scanner, played with settings made through the DAW and held to the gate model, saved, closed
// and opened again, bypassed and deactivated.
namespace kov::test::daw
{
namespace
{
struct Row
{
    const char* name;
    DawRun (*run) (Format);
    Format format;
    const char* maker;    // as the DAW's scanner names it; empty where it names none
    const char* category; // the same
};

void PrintTo (const Row& row, std::ostream* out) { *out << row.name; }

// Qtractor finds LV2 plug-ins with lilv, whose class for ours is the generic "Plugin"; its CLAP
// scan helper reports neither maker nor category.
const Row rows[] = {
    { "ArdourVst3", runArdour, Format::vst3, "KOV Audio", "Fx" },
    { "ArdourLv2", runArdour, Format::lv2, "KOV Audio", "Plugin" }, // JUCE declares the generic lv2:Plugin class
    { "QtractorLv2", runQtractor, Format::lv2, "KOV Audio", "Plugin" },
    { "QtractorClap", runQtractor, Format::clap, "", "" },
};

// Where `got` first differs from `want` from frame `from` on, bit for bit; empty if nowhere.
std::string firstDifference (const Audio& got, const Audio& want, int from = 0)
{
    if (got.size() != want.size())
        return std::to_string (got.size()) + " channels, not " + std::to_string (want.size());
    for (size_t ch = 0; ch < got.size(); ++ch)
    {
        if (got[ch].size() != want[ch].size())
            return "channel " + std::to_string (ch) + " has " + std::to_string (got[ch].size()) + " frames, not "
                   + std::to_string (want[ch].size());
        for (size_t i = (size_t) from; i < got[ch].size(); ++i)
        {
            if (std::memcmp (&got[ch][i], &want[ch][i], sizeof (float)) != 0)
            {
                std::ostringstream where;
                where.precision (9);
                where << "channel " << ch << ", frame " << i << ": " << got[ch][i] << ", not " << want[ch][i];
                return where.str();
            }
        }
    }
    return {};
}

class Daw : public testing::TestWithParam<Row>
{
};

TEST_P (Daw, FindsPlaysSavesAndReopensTheGate)
{
    const auto& row = GetParam();
    const auto run = row.run (row.format);
    ASSERT_EQ (run.failure, "");

    ASSERT_EQ (run.found.size(), 1u) << "the scanner should find our plug-in, and only it";
    EXPECT_EQ (run.found[0].name, "KOV GATE");
    EXPECT_EQ (run.found[0].maker, row.maker);
    EXPECT_EQ (run.found[0].category, row.category);
    EXPECT_EQ (run.found[0].inputs, 2);
    EXPECT_EQ (run.found[0].outputs, 2);

    ASSERT_FALSE (run.input.empty());
    EXPECT_EQ (firstDifference (run.played, run.model, run.exactFrom), "") << run.notExact;
    EXPECT_TRUE (run.exactFrom == 0 || ! run.notExact.empty()) << "say why the first frames differ";
    if (! run.modelAsStarted.empty())
    {
        EXPECT_EQ (firstDifference (run.played, run.modelAsStarted), "") << "the model started as the DAW starts the gate";
    }
    EXPECT_EQ (firstDifference (run.reopened, run.played), "") << "after saving, closing and opening the session";
    EXPECT_EQ (firstDifference (run.bypassed, run.input), "") << "BYPASS on";
    if (! run.deactivated.empty())
    {
        EXPECT_EQ (firstDifference (run.deactivated, run.input), "") << "deactivated by the DAW";
    }
    if (! run.switchedOff.empty())
    {
        EXPECT_EQ (firstDifference (run.switchedOff, run.input), "") << "switched off by the DAW";
    }
    if (! run.reactivated.empty())
    {
        EXPECT_EQ (firstDifference (run.reactivated, run.played), "") << "activated again by the DAW";
    }

    EXPECT_FALSE (run.wanted.empty());
    EXPECT_EQ (run.saved, run.wanted) << "the saved session's state";
}

INSTANTIATE_TEST_SUITE_P (Sessions, Daw, testing::ValuesIn (rows), [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace kov::test::daw
