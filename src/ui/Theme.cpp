/*
 * Fills one shared style record from fixed values and hands it out by reference, so a change made
 * through the writable accessor shows in the next read through the const one. The font helpers
 * take their size from the caller, not from that record.
 */
#include "ui/Theme.h"

namespace kov::ui
{
Theme obsidianTheme()
{
    // Designated initialisers must follow the order in which Theme declares its fields. Colours
    // are ARGB, so the leading ff makes each one opaque.
    return {
        .background = juce::Colour (0xff0c0c0eu),
        .panel = juce::Colour (0xff141417u),
        .surface = juce::Colour (0xff1a1a1eu),
        .track = juce::Colour (0xff26262bu),
        .outline = juce::Colour (0xff34343bu),
        .accent = juce::Colour (0xffe8b24cu),
        .accentBright = juce::Colour (0xfff3d38au),
        .accentDim = juce::Colour (0xffc9922fu),
        .accentDeep = juce::Colour (0xff8a2f1cu),
        .secondary = juce::Colour (0xff37b9a8u),
        .secondaryBright = juce::Colour (0xff7fe6d6u),
        .text = juce::Colour (0xffeceae6u),
        .textDim = juce::Colour (0xffa6988au),
        .textFaint = juce::Colour (0xff6f6357u),
        .danger = juce::Colour (0xffff5c4du),
        .success = juce::Colour (0xff8fcb6eu),
        .cornerRadius = 12.0f,
        .knobArcRatio = 0.16f,
        .spacing = 6.0f,
        .fontSizeXL = 22.0f,
        .fontSizeL = 15.0f,
        .fontSizeM = 12.0f,
        .fontSizeS = 11.0f,
        .fontSizeXS = 10.0f,
    };
}

Theme& mutableTheme()
{
    // Initialised once, even if threads race to the first call; later writes get no such
    // protection.
    static Theme t = obsidianTheme();
    return t;
}

const Theme& theme()
{
    return mutableTheme();
}

juce::Font monoFont (float size, bool bold)
{
    // The placeholder name lets JUCE pick the platform's own monospaced face.
    const auto options = juce::FontOptions()
                             .withName (juce::Font::getDefaultMonospacedFontName())
                             .withHeight (size)
                             .withStyle (bold ? "Bold" : "Regular");
    return juce::Font (options);
}

juce::Font sansFont (float size, bool bold)
{
    // With no typeface named, JUCE uses its default sans-serif.
    return juce::Font (juce::FontOptions (size, bold ? juce::Font::bold : juce::Font::plain));
}
} // namespace kov::ui
