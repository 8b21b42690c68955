#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The bytes a host hands back as our saved state come from a project file, which damage or
// anyone may have changed. They become our parameter state only once they are known to be
// safe to read and hold nothing our own state never holds.
namespace SavedStateCheck
{
// The value tree the bytes hold if it may become a parameter state whose root is `rootType`,
// with what our state never holds taken out; an invalid tree if it must be ignored.
juce::ValueTree read (const void* data, int sizeInBytes, const juce::Identifier& rootType);
} // namespace SavedStateCheck
