#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>

namespace kov::test
{
// What a restored state must never hold once it is ours: a non-finite number, which the gate
// could read or the framework format as text, or a child "id" that is not text.
inline bool holdsWhatOurStateNever (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto& property = tree.getProperty (tree.getPropertyName (i));
        if (property.isDouble() && ! std::isfinite (static_cast<double> (property)))
            return true;
    }
    for (const auto& child : tree)
        if ((child.hasProperty ("id") && ! child.getProperty ("id").isString()) || holdsWhatOurStateNever (child))
            return true;
    return false;
}
} // namespace kov::test
