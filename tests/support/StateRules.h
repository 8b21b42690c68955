#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>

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
} // namespace kov::test
