/*
 * Turns the command line into Options, and writes the texts for help, the preset list and the
 * summary. parseCommandLine first collects what was given, then lays defaults, preset and single
 * values over one another, and checks last that there is something to render. The parameter table
 * supplies option names, units, ranges and defaults to all of these, and its order is relied on
 * wherever values are held by position. Mistakes leave as a UsageError with its message complete;
 * nothing is printed here.
 */
#include "render/Options.h"

#include "ParameterTable.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace kov::render
{
namespace
{
constexpr const char* programName = KOV_PROGRAM_NAME;

std::string lowerCase (std::string text)
{
    // The cast matters: tolower is undefined for a negative char, which bytes of UTF-8 text can
    // be.
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);
    return text;
}

// "%g" of a range's end: -80, 0.1, 2000.
std::string number (double value)
{
    // %g gives at most six significant digits, so 32 characters are ample.
    char text[32];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

// One digit after the point, as the plug-in shows its values. The program never sets a locale,
// so printf writes a '.'.
std::string tenths (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f", (double) value);
    return text;
}

// Preset names compare without case, with '-' or '_' for a space: "hard-gate" is "Hard Gate".
std::string presetKey (const std::string& name)
{
    // Only a comparison key: findPreset puts both the table's name and the typed one through it,
    // and shows the table's spelling.
    auto key = lowerCase (name);
    for (auto& c : key)
        if (c == '-' || c == '_')
            c = ' ';
    return key;
}

// A value in the parameter's unit, the unit itself optional ("-36", "-36dB", "-36 dB"), refused
// outside the parameter's range, then held as the plug-in holds it.
float parseParameterValue (const kov::params::FloatParameter& p, const std::string& option, const std::string& text)
{
    std::string digits = text;
    const std::string unit = lowerCase (p.unit);
    // The unit is cut off only if something stands before it, so "dB" alone stays whole and fails
    // below as not a number. "-36 dB" loses "dB", then the space, and leaves "-36".
    if (digits.size() > unit.size() && lowerCase (digits.substr (digits.size() - unit.size())) == unit)
    {
        digits.resize (digits.size() - unit.size());
        while (! digits.empty() && digits.back() == ' ')
            digits.pop_back();
    }

    const std::string range = number (p.minimum) + " to " + number (p.maximum) + " " + p.unit;
    errno = 0;
    char* end = nullptr;
    // strtod would skip leading spaces itself, so they are refused here, as is an empty text. In
    // both cases `end` stays null, which is why the next test looks at it before following it.
    const double parsed = digits.empty() || std::isspace ((unsigned char) digits[0]) ? NAN : std::strtod (digits.c_str(), &end);
    // Text left over, as in "12x", stops `end` early. strtod also reads "inf" and "nan", and turns
    // 1e999 into infinity, so the result must be finite as well.
    if (end == nullptr || *end != '\0' || ! std::isfinite (parsed))
        throw UsageError (option + " '" + text + "': not a number in " + p.unit + " (" + range + ")");

    const auto value = (float) parsed;
    // Tested on the value as typed, before heldValue sees it, so a value out of range is an error.
    if (! (value >= p.minimum && value <= p.maximum))
        throw UsageError (option + " " + text + ": out of range, " + range);
    return kov::params::heldValue (p, value);
}

// Reads a whole decimal number within the limits, both included, or throws.
int parseCount (const std::string& option, const std::string& text, int minimum, int maximum)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol (text.c_str(), &end, 10);
    // An empty text would read as 0 with nothing left over, so it is tested by itself. errno tells
    // of a number too large for a long, and the limits are ints, so the cast below loses nothing.
    if (text.empty() || *end != '\0' || errno != 0 || value < minimum || value > maximum)
        throw UsageError (option + " '" + text + "': give a whole number from " + std::to_string (minimum) + " to " + std::to_string (maximum));
    return (int) value;
}

const kov::params::FactoryPreset& findPreset (const std::string& name)
{
    // Gives a reference into the table itself. There is no result for an unknown name: it throws,
    // with the names that do exist.
    for (const auto& preset : kov::params::factoryPresets)
        if (presetKey (preset.name) == presetKey (name))
            return preset;

    std::string names;
    for (const auto& preset : kov::params::factoryPresets)
        names += (names.empty() ? "" : ", ") + std::string (preset.name);
    throw UsageError ("--preset '" + name + "': no such preset (" + names + ")");
}
} // namespace

Options parseCommandLine (int argc, const char* const* argv)
{
    Options options;
    // Empty means not given, so a value that equals the default still overrides the preset's.
    std::optional<float> given[kov::params::numFloatParameters];
    std::string presetGiven;
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i)
    {
        std::string argument = argv[i];
        // A lone "-" and an empty argument count as inputs too, as does everything after "--".
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-")
        {
            options.inputs.push_back (argument);
            continue;
        }
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // --name=value, or the value as the next argument (it may start with '-': -36).
        std::string name = argument, inlineValue;
        bool hasInlineValue = false;
        // Only long options are split at '=': "--bits=16" gives "--bits" and "16", while "-o=x"
        // stays whole. The flag is kept apart from the text because "--output=" has a value,
        // though an empty one.
        if (const auto equals = argument.find ('='); argument.rfind ("--", 0) == 0 && equals != std::string::npos)
        {
            name = argument.substr (0, equals);
            inlineValue = argument.substr (equals + 1);
            hasInlineValue = true;
        }
        auto value = [&]() -> std::string {
            if (hasInlineValue)
                return inlineValue;
            if (i + 1 >= argc)
                throw UsageError (name + " needs a value");
            // This moves the loop's own index on, so an option must call value() just once, or it
            // would swallow the next argument.
            return argv[++i];
        };
        // Refuses a value given to a switch, such as "--force=yes".
        auto noValue = [&] {
            if (hasInlineValue)
                throw UsageError (name + " takes no value");
        };

        bool matched = false;
        for (size_t p = 0; p < kov::params::numFloatParameters; ++p)
        {
            const auto& parameter = kov::params::floatParameters[p];
            if (name == std::string ("--") + parameter.id)
            {
                // A repeated option overwrites the earlier value, so the last one counts.
                given[p] = parseParameterValue (parameter, name, value());
                matched = true;
            }
        }
        if (matched)
            continue;

        if (name == "-o" || name == "--output")
            options.output = value();
        else if (name == "--preset")
            presetGiven = value();
        else if (name == "--bypass")
            noValue(), options.bypass = true;
        else if (name == "--format")
            options.format = lowerCase (value());
        else if (name == "--float")
            noValue(), options.floatSamples = true;
        else if (name == "--bits")
        {
            const auto text = value();
            options.bits = parseCount (name, text, 8, 32);
            // parseCount lets through 8 to 32, and this leaves the four multiples of 8: 12 has a
            // remainder of 4 and is refused.
            if (options.bits % 8 != 0)
                throw UsageError (name + " '" + text + "': give 8, 16, 24 or 32");
        }
        else if (name == "-j" || name == "--jobs")
            options.jobs = parseCount (name, value(), 1, 1024);
        else if (name.size() > 2 && name.rfind ("-j", 0) == 0 && name[2] != '-') // -j4
            options.jobs = parseCount ("-j", name.substr (2), 1, 1024);
        else if (name == "-f" || name == "--force")
            noValue(), options.force = true;
        else if (name == "-q" || name == "--quiet")
            noValue(), options.quiet = true;
        else if (name == "--list-presets")
            noValue(), options.action = Options::Action::listPresets;
        else if (name == "-h" || name == "--help")
            noValue(), options.action = Options::Action::help;
        else if (name == "--version")
            noValue(), options.action = Options::Action::version;
        else
            throw UsageError ("unknown option " + name);
    }

    // Bits are 0 until given, as parseCount accepts nothing below 8. Tested after the loop so that
    // the order of the two does not matter.
    if (options.floatSamples && options.bits != 0)
        throw UsageError ("--float and --bits ask for different sample types: give one");

    // A preset first, then the values given one by one, whatever their order on the line.
    float values[kov::params::numFloatParameters];
    for (size_t p = 0; p < kov::params::numFloatParameters; ++p)
        values[p] = kov::params::floatParameters[p].defaultValue;
    if (! presetGiven.empty())
    {
        const auto& preset = findPreset (presetGiven);
        // The table's own spelling, so "hard-gate" appears in the summary as "Hard Gate". It stays
        // even if single values then change the preset.
        options.presetName = preset.name;
        for (size_t p = 0; p < kov::params::numFloatParameters; ++p)
            values[p] = kov::params::heldValue (kov::params::floatParameters[p], preset.values[p]);
    }
    for (size_t p = 0; p < kov::params::numFloatParameters; ++p)
        if (given[p])
            values[p] = *given[p];
    // Filled by position, so the table must list threshold, range, attack, hold and release in
    // this order. A parameter added or moved there needs a change here and in describeSettings.
    options.settings = { values[0], values[1], values[2], values[3], values[4] };

    // Help, version and the preset list need no files, so they leave before the checks for them. A
    // faulty option has already thrown by now, even beside --help.
    if (options.action != Options::Action::render)
        return options;
    if (options.inputs.empty())
        throw UsageError ("no input file");
    // main looks at the last character of the output, so it must not be empty when rendering.
    if (options.output.empty())
        throw UsageError ("no output: give -o FILE, or -o FOLDER for several files");
    return options;
}

std::string usageText()
{
    const std::string name = programName;
    std::string text = "Usage: " + name + " [OPTION]... IN... -o OUT\n"
        "       " + name + " [OPTION]... IN... -o FOLDER\n"
        "\n"
        "Gates audio files with KOV GATE, sample for sample as the plug-in does: mono, or stereo\n"
        "with both sides gated together. OUT gets IN's format, sample rate and sample type unless\n"
        "told otherwise; a FOLDER gets each file under its own name.\n"
        "\n"
        "Settings (the plug-in's defaults unless given; a preset first, then single values):\n"
        "  --preset NAME      a factory preset (--list-presets shows them)\n";
    // The settings come from the table, so a changed range or default shows here without an edit.
    for (const auto& p : kov::params::floatParameters)
    {
        const std::string option = std::string ("--") + p.id + " " + p.unit;
        char line[160];
        // The padding to 17 characters lines the descriptions up with the fixed text. snprintf
        // cuts a line that is longer than the buffer, its line end included, so long names need a
        // larger one.
        std::snprintf (line, sizeof (line), "  %-17s  %s, %s to %s %s (default %s)\n", option.c_str(), p.name,
                       number (p.minimum).c_str(), number (p.maximum).c_str(), p.unit, number (p.defaultValue).c_str());
        text += line;
    }
    text +=
        "  --bypass           pass the audio through untouched\n"
        "Values snap to each knob's step (0.1 dB, 0.1 ms, 1 ms) as the plug-in's do.\n"
        "\n"
        "Output:\n"
        "  -o, --output PATH  the output file, or a folder for the outputs (made if PATH\n"
        "                     ends with /)\n"
        "  --format NAME      wav, aiff, flac, ogg, opus, caf, w64, rf64, au, mp3, ... (what\n"
        "                     libsndfile writes); without it, OUT's extension or IN's format\n"
        "  --float            32-bit float samples\n"
        "  --bits N           8, 16, 24 or 32-bit integer samples (integers clip, never wrap)\n"
        "  -f, --force        replace outputs that exist\n"
        "\n"
        "  -j, --jobs N       gate N files at a time (default: one per core)\n"
        "  -q, --quiet        no progress line and no summary, only errors\n"
        "      --list-presets show the factory presets and quit\n"
        "  -h, --help         show this and quit\n"
        "      --version      show the version and quit\n"
        "\n"
        "Exit status: 0 when every file was gated, 1 when any failed (the others are still done),\n"
        "2 for a command line that cannot be carried out, 130, 143 or 129 when interrupted by\n"
        "SIGINT, SIGTERM or SIGHUP.\n";
    return text;
}

// Gives one line per preset: its name, then the id, value and unit of the parameters, straight
// from the table.
std::string presetListText()
{
    std::string text;
    for (const auto& preset : kov::params::factoryPresets)
    {
        text += preset.name;
        for (size_t p = 0; p < kov::params::numFloatParameters; ++p)
        {
            const auto& parameter = kov::params::floatParameters[p];
            text += std::string (p == 0 ? ": " : ", ") + parameter.id + " " + tenths (preset.values[p]) + " " + parameter.unit;
        }
        text += "\n";
    }
    return text;
}

std::string describeSettings (const Options& options)
{
    // With bypass on, the settings have no effect on the audio, so they are left out.
    if (options.bypass)
        return "bypass (the audio passes untouched)";

    // Taken from the final settings, so values that override a preset are shown as used. The order
    // must match the table's, which lends the names and units below.
    const float values[] = { options.settings.thresholdDb, options.settings.rangeDb, options.settings.attackMs,
                             options.settings.holdMs, options.settings.releaseMs };
    std::string text = options.presetName.empty() ? "" : options.presetName + ": ";
    for (size_t p = 0; p < kov::params::numFloatParameters; ++p)
    {
        const auto& parameter = kov::params::floatParameters[p];
        text += std::string (p == 0 ? "" : ", ") + parameter.id + " " + tenths (values[p]) + " " + parameter.unit;
    }
    return text;
}
} // namespace kov::render
