#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h> // mkdtemp

#include <stdexcept>
#include <string>

namespace kov::test
{
// A folder of its own for one test under the temporary folder, deleted with everything in it at
// the end. mkdtemp names and makes it in one step, so tests running side by side never share one.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        auto pattern = temp.getChildFile ("kov-test-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a folder in " + temp.getFullPathName().toStdString());
        folder = juce::File (pattern);
    }
    ~ScratchFolder() { folder.deleteRecursively(); }
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File& get() const { return folder; }
    std::string path (const juce::String& child = {}) const
    {
        return (child.isEmpty() ? folder : folder.getChildFile (child)).getFullPathName().toStdString();
    }

private:
    juce::File folder;
};
} // namespace kov::test
