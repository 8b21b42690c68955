// A session's state text reaches the LV2 bundle through its state interface's restore, and
// JUCE's client decodes it before our state check sees anything. However damaged or hostile the
// text, the host must survive and hear whether the restore failed, the settings must be
// untouched or exactly what the state inside says, and the audio after must be finite. So must
// a host that offers less than the plug-in needs to start.

#include "Lv2Instance.h"
#include "SavedSettings.h"

#include <lv2/atom/atom.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using kov::host::Lv2Instance;
using kov::test::savedBy010;
using kov::test::settingsBefore;

// Saved by the bundle before JUCE's state paths were mended (0.1.0), with the settings savedBy010.
juce::String earlierSession()
{
    return juce::File (KOV_TEST_DATA_DIR).getChildFile ("lv2-state-0.1.0.txt").loadFileAsString().trim();
}

juce::MemoryBlock decoded (const juce::String& text)
{
    juce::MemoryBlock bytes;
    bytes.fromBase64Encoding (text);
    return bytes;
}

std::unique_ptr<Lv2Instance> instantiate (juce::String& error)
{
    return Lv2Instance::create (kov::host::PluginHost::builtLv2Bundle(), 48000.0, 512, {}, error);
}

enum class Expect
{
    untouched,
    stateInside
};

struct Case
{
    const char* name;
    std::string value;         // the property's bytes
    const char* type;          // its type's URI
    bool stateKey;             // under the state key, else the program key
    LV2_State_Status status;   // what the host must hear
    Expect expect;
    std::uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
};

// The text with its terminating zero, as a host's session hands it over.
std::string withZero (const juce::String& text)
{
    return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
}

std::vector<Case> damagedSessions()
{
    const auto session = earlierSession();
    const auto base64 = session.fromFirstOccurrenceOf (".", false, false);
    const auto size = decoded (session).getSize();
    const auto chars = (size_t) base64.length();
    const auto carried = chars * 6 / 8; // the most bytes the text after the dot can fill
    const std::int32_t program = 999, negativeProgram = -1;
    const auto asBytes = [] (const std::int32_t& value) { return std::string (reinterpret_cast<const char*> (&value), sizeof (value)); };

    constexpr auto ok = LV2_STATE_SUCCESS, failed = LV2_STATE_ERR_UNKNOWN, badType = LV2_STATE_ERR_BAD_TYPE;
    const auto* const text = LV2_ATOM__String;

    return {
        { "the session's own text", withZero (session), text, true, ok, Expect::stateInside },
        { "the text without its terminating zero", session.toStdString(), text, true, ok, Expect::stateInside },
        { "flags that do not promise plain old data", withZero (session), text, true, ok, Expect::stateInside, 0 },
        { "a negative size", withZero ("-5." + base64), text, true, failed, Expect::untouched },
        { "a size that overflows an int to zero", withZero ("4294967296." + base64), text, true, failed, Expect::untouched },
        { "a size that overflows 64 bits", withZero ("99999999999999999999999." + base64), text, true, failed, Expect::untouched },
        { "a size far larger than the text", withZero ("2000000000." + base64), text, true, failed, Expect::untouched },
        { "a size one byte more than the text can fill", withZero (juce::String (carried + 1) + "." + base64), text, true, failed, Expect::untouched },
        { "the largest size the text can fill", withZero (juce::String (carried) + "." + base64), text, true, ok, Expect::stateInside },
        { "a size that is not a number", withZero ("abc." + base64), text, true, failed, Expect::untouched },
        { "a size with a sign", withZero ("+" + juce::String (size) + "." + base64), text, true, failed, Expect::untouched },
        { "no dot", withZero (base64), text, true, failed, Expect::untouched },
        { "only a dot", withZero ("."), text, true, failed, Expect::untouched },
        { "empty text", withZero (""), text, true, failed, Expect::untouched },
        { "no bytes at all", "", text, true, failed, Expect::untouched },
        { "an int where the text should be", asBytes (program), LV2_ATOM__Int, true, badType, Expect::untouched },
        { "the text typed as a chunk", withZero (session), LV2_ATOM__Chunk, true, badType, Expect::untouched },
        { "a program past the last", asBytes (program), LV2_ATOM__Int, false, ok, Expect::untouched },
        { "a negative program", asBytes (negativeProgram), LV2_ATOM__Int, false, ok, Expect::untouched },
    };
}

// In a child process: the built bundle through its own entry points set to settingsBefore,
// then the case's property through restore, then a second of audio.
std::string survives (const Case& c)
{
    juce::String error;
    auto plugin = instantiate (error);
    if (plugin == nullptr)
        return "the bundle did not instantiate: " + error.toStdString();

    const auto earlier = kov::test::withSettings (decoded (earlierSession()), settingsBefore).toBase64Encoding();
    if (plugin->restoreStateText (earlier) != LV2_STATE_SUCCESS)
        return "the settings from before were refused";

    const auto key = c.stateKey ? plugin->stateKey() : plugin->programKey();
    const auto status = plugin->restore (key, c.value.data(), c.value.size(), c.type, c.flags);
    if (status != c.status)
        return "restore answered " + std::to_string (status) + ", not " + std::to_string (c.status);

    const auto saved = plugin->saveStateText();
    if (! saved)
        return "the plug-in saved nothing afterwards";
    const auto want = c.expect == Expect::untouched ? settingsBefore : savedBy010;
    if (auto difference = kov::test::compareSettings (kov::test::settingsIn (decoded (*saved)), want); ! difference.empty())
        return difference;

    auto audio = kov::test::secondOfNoise();
    plugin->run (audio);
    return kov::test::checkFinite (audio);
}
} // namespace

TEST (Lv2DamagedSession, TheHostSurvivesEveryTextHearsOfFailureAndKeepsOrTakesExactlyTheStateInside)
{
    ASSERT_EQ (kov::test::compareSettings (kov::test::settingsIn (decoded (earlierSession())), savedBy010), "");

    for (const auto& c : damagedSessions())
    {
        SCOPED_TRACE (c.name);
        KOV_EXPECT_IN_CHILD_PROCESS (survives (c));
    }
}

// A session saved before the mend comes back as it was saved.
TEST (Lv2DamagedSession, ASessionSavedByAnEarlierBuildRestoresAsBefore)
{
    juce::String error;
    auto plugin = instantiate (error);
    ASSERT_NE (plugin, nullptr) << error;
    const auto session = earlierSession();
    ASSERT_TRUE (session.isNotEmpty());
    ASSERT_EQ (plugin->restoreStateText (session), LV2_STATE_SUCCESS);
    EXPECT_EQ (plugin->saveStateText(), std::optional<juce::String> (session));
}

// A host that does not offer what the plug-in needs to start, or offers a maximum block length
// no buffer can be sized by, gets no instance, and no crash.
TEST (Lv2DamagedSession, AHostOfferingTooLittleGetsNoInstance)
{
    struct Row
    {
        const char* name;
        Lv2Instance::Offer offer;
        int maxBlockLength;
        bool starts;
    };
    const Row rows[] = {
        { "everything", {}, 512, true },
        { "no URID map", { false, true, true, true }, 512, false },
        { "no options", { true, false, true, true }, 512, false },
        { "options without the maximum block length", { true, true, false, true }, 512, false },
        { "no promise of a bounded block length", { true, true, true, false }, 512, false },
        { "nothing at all", { false, false, false, false }, 512, false },
        { "a maximum block length of zero", {}, 0, false },
        { "a negative maximum block length", {}, -1, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        KOV_EXPECT_IN_CHILD_PROCESS ([&]() -> std::string {
            juce::String error;
            const auto plugin = Lv2Instance::create (kov::host::PluginHost::builtLv2Bundle(), 48000.0, row.maxBlockLength, row.offer, error);
            if ((plugin != nullptr) != row.starts)
                return row.starts ? "refused to start: " + error.toStdString() : "started without what it needs";
            return {};
        }());
    }
}
