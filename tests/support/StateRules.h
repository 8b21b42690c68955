#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace kov::test
{
// What a restored state must never hold once it is ours, which is the root with one "PARAM"
// child per parameter holding its "id" as text and its "value" as a finite number (text given as
// a value is kept as the number it reads as): anything else.
// A non-finite number could reach the gate, an id that is not text would be formatted as text by
// the framework, and other names might not save back as they were read.
inline bool holdsWhatOurStateNever (const juce::ValueTree& tree)
{
    if (tree.getNumProperties() > 0)
        return true;
    for (const auto& child : tree)
    {
        if (! child.hasType ("PARAM") || child.getNumChildren() > 0 || ! child.getProperty ("id").isString())
            return true;
        for (int i = 0; i < child.getNumProperties(); ++i)
        {
            const auto name = child.getPropertyName (i);
            const auto& v = child.getProperty (name);
            if (name == juce::Identifier ("value") ? v.isString() || ! std::isfinite (static_cast<double> (v))
                                                   : name != juce::Identifier ("id"))
                return true;
        }
    }
    return false;
}

// What a fresh instance is declared with, in the parameters' units (bypass off is 0).
inline const std::pair<const char*, double> freshSettings[] = {
    { "threshold", -40.0 }, { "range", 60.0 }, { "attack", 1.0 }, { "hold", 50.0 }, { "release", 100.0 }, { "bypass", 0.0 },
};

// Empty if the processor's state in these bytes holds exactly the fresh settings, else what it
// holds instead. The framework's round trip of a default through 0..1 is off in the last bits
// (an attack of 0.99999988 ms): a value nobody set.
inline std::string differencesFromFreshSettings (const void* data, size_t size)
{
    const auto tree = juce::ValueTree::readFromData (data, size);
    if (! tree.isValid())
        return "no state";
    std::string differences;
    for (const auto& [id, declared] : freshSettings)
    {
        const auto saved = tree.getChildWithProperty ("id", id).getProperty ("value");
        if (saved.isVoid())
        {
            differences += std::string (id) + " is missing; ";
        }
        else if (saved.isString() || ! juce::exactlyEqual (static_cast<double> (saved), declared))
        {
            char text[80];
            std::snprintf (text, sizeof (text), "%s is %.17g, not %g; ", id, static_cast<double> (saved), declared);
            differences += text;
        }
    }
    return differences;
}
} // namespace kov::test
