/*
 * Checks the theme's values, field order and lifetime, and the fonts that monoFont and sansFont
 * build. The values test walks two tables of member pointers over the live record and the obsidian
 * one, so it needs the live record to be unaltered when it runs. The single-record test does alter
 * it, and puts the colour back before it ends. The font tests compare the attributes the factories
 * set, then measure text to see what kind of face the request resolves to.
 */
#include "ui/KovLookAndFeel.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace
{
using kov::ui::Theme;

// The field must be a reference into the same record, since the result is the distance in bytes
// between the two addresses. A template serves both the colours and the floats.
template <typename Field>
std::ptrdiff_t offsetIn (const Theme& record, const Field& field)
{
    return reinterpret_cast<const char*> (&field) - reinterpret_cast<const char*> (&record);
}
} // namespace

TEST (UiTheme, ObsidianValuesInRecordOrder)
{
    struct ColourCase
    {
        const char* name;
        // A member pointer names the field without tying it to a record, so one table serves both
        // records in the loop below.
        juce::Colour Theme::*field;
        juce::uint32 argb;
    };
    const ColourCase colours[] = {
        { "background", &Theme::background, 0xff0c0c0e },
        { "panel", &Theme::panel, 0xff141417 },
        { "surface", &Theme::surface, 0xff1a1a1e },
        { "track", &Theme::track, 0xff26262b },
        { "outline", &Theme::outline, 0xff34343b },
        { "accent", &Theme::accent, 0xffe8b24c },
        { "accentBright", &Theme::accentBright, 0xfff3d38a },
        { "accentDim", &Theme::accentDim, 0xffc9922f },
        { "accentDeep", &Theme::accentDeep, 0xff8a2f1c },
        { "secondary", &Theme::secondary, 0xff37b9a8 },
        { "secondaryBright", &Theme::secondaryBright, 0xff7fe6d6 },
        { "text", &Theme::text, 0xffeceae6 },
        { "textDim", &Theme::textDim, 0xffa6988a },
        { "textFaint", &Theme::textFaint, 0xff6f6357 },
        { "danger", &Theme::danger, 0xffff5c4d },
        { "success", &Theme::success, 0xff8fcb6e },
    };
    // Sizes need a table of their own because a pointer to a float member has a different type
    // from a pointer to a colour member.
    struct SizeCase
    {
        const char* name;
        float Theme::*field;
        float value;
    };
    const SizeCase sizes[] = {
        { "cornerRadius", &Theme::cornerRadius, 12.0f },
        { "knobArcRatio", &Theme::knobArcRatio, 0.16f },
        { "spacing", &Theme::spacing, 6.0f },
        { "fontSizeXL", &Theme::fontSizeXL, 22.0f },
        { "fontSizeL", &Theme::fontSizeL, 15.0f },
        { "fontSizeM", &Theme::fontSizeM, 12.0f },
        { "fontSizeS", &Theme::fontSizeS, 11.0f },
        { "fontSizeXS", &Theme::fontSizeXS, 10.0f },
    };

    // The live record must hold the obsidian values from its very first read.
    for (const Theme& record : { kov::ui::theme(), kov::ui::obsidianTheme() })
    {
        // Starts below zero so that a first field at offset 0 passes the strict comparison.
        std::ptrdiff_t previousOffset = -1;
        for (const auto& c : colours)
        {
            SCOPED_TRACE (c.name);
            EXPECT_EQ ((record.*c.field).getARGB(), c.argb);
            // Each field must lie after the one before it in the table. Gaps are accepted, so this
            // checks order and not adjacency.
            EXPECT_GT (offsetIn (record, record.*c.field), previousOffset);
            previousOffset = offsetIn (record, record.*c.field);
        }
        for (const auto& s : sizes)
        {
            SCOPED_TRACE (s.name);
            EXPECT_EQ (record.*s.field, s.value);
            // previousOffset still holds the offset of the last colour here, so cornerRadius must
            // come after success in the record.
            EXPECT_GT (offsetIn (record, record.*s.field), previousOffset);
            previousOffset = offsetIn (record, record.*s.field);
        }
    }
}

TEST (UiTheme, OneRecordForTheLifeOfTheModule)
{
    const Theme* const first = &kov::ui::theme();
    EXPECT_EQ (first, &kov::ui::mutableTheme());

    {
        // Building and dropping a look-and-feel is what opening and closing an editor does to the theme.
        const kov::ui::KovLookAndFeel lookAndFeel;
    }
    EXPECT_EQ (&kov::ui::theme(), first);

    // Readers see writes through mutableTheme(): there is no second copy.
    const auto saved = kov::ui::mutableTheme().accent;
    kov::ui::mutableTheme().accent = juce::Colours::red;
    EXPECT_EQ (kov::ui::theme().accent, juce::Colours::red);
    // EXPECT_EQ lets the test go on after a failure, so this line is still reached. An ASSERT in
    // its place would return early and leave the accent red for later tests in the process.
    kov::ui::mutableTheme().accent = saved;
    EXPECT_EQ (kov::ui::theme().accent.getARGB(), 0xffe8b24cu);
}

TEST (UiTheme, FontFactories)
{
    struct Case
    {
        const char* name;
        juce::Font font;
        juce::String typefaceName;
        float height;
        bool bold;
    };
    const auto mono = juce::Font::getDefaultMonospacedFontName();
    const auto sans = juce::Font::getDefaultSansSerifFontName();
    // The 300 case lies far above the theme's largest size, 22, and would fail if the factory
    // clamped heights.
    const Case cases[] = {
        { "mono 12 bold", kov::ui::monoFont (12.0f, true), mono, 12.0f, true },
        { "mono 10 bold", kov::ui::monoFont (10.0f, true), mono, 10.0f, true },
        { "mono 11 plain", kov::ui::monoFont (11.0f, false), mono, 11.0f, false },
        { "sans 22 bold", kov::ui::sansFont (22.0f, true), sans, 22.0f, true },
        { "sans 11 plain", kov::ui::sansFont (11.0f, false), sans, 11.0f, false },
        { "sizes pass unchanged", kov::ui::sansFont (300.0f, false), sans, 300.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.font.getTypefaceName(), c.typefaceName);
        EXPECT_EQ (c.font.getHeight(), c.height);
        EXPECT_EQ (c.font.isBold(), c.bold);
        EXPECT_EQ (c.font.getTypefaceStyle(), c.bold ? "Bold" : "Regular");
        EXPECT_FALSE (c.font.isItalic());
        EXPECT_FALSE (c.font.isUnderlined());
    }

    EXPECT_EQ (kov::ui::monoFont (12.0f, true), kov::ui::monoFont (12.0f, true));
}

TEST (UiTheme, MonoFontResolvesToAMonospacedFace)
{
    // Catches a machine whose font set-up gives JUCE no monospaced face: the captions would then
    // silently render in a proportional one.
    const auto widthOf = [] (const juce::Font& font, const char* text)
    { return juce::GlyphArrangement::getStringWidth (font, text); };

    const auto mono = kov::ui::monoFont (12.0f, true);
    // Without this, a face that measured every string as 0 would pass the equality below.
    EXPECT_GT (widthOf (mono, "MMMM"), 0.0f);
    EXPECT_FLOAT_EQ (widthOf (mono, "iiii"), widthOf (mono, "MMMM"));

    const auto sans = kov::ui::sansFont (12.0f, true);
    // Shows that the measurement can tell narrow letters from wide ones; otherwise the equal
    // widths above would prove nothing.
    EXPECT_LT (widthOf (sans, "iiii"), widthOf (sans, "MMMM"));
}
