#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kov::host
{
// A plug-in's editor in a desktop window of its own, shown as a host shows it, and taken down in
// a host's order: out of the window, deleted, the window off the desktop. `editor` is null when
// the plug-in has none.
class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioProcessor& plugin) : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    ~EditorWindow()
    {
        window.removeChildComponent (editor.get());
        editor.reset();
        window.removeFromDesktop();
    }

    EditorWindow (const EditorWindow&) = delete;
    EditorWindow& operator= (const EditorWindow&) = delete;

    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace kov::host
