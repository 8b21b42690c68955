/*
 * Opens and closes the plug-in's editor fifty times while a second thread plays audio and moves
 * parameters, checking the editor's size each round.
 */
#include "EditorWindow.h"
#include "HostedEditor.h"
#include "HostedGate.h"

#include <gtest/gtest.h>

TEST (HostEditor, OpensAtItsFixedSizeAndClosesCleanlyFiftyTimesWhileAudioRuns)
{
    kov::test::ignoreXErrors();
    auto plugin = kov::test::loadGate (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    plugin->prepareToPlay (48000.0, 256);

    // Audio plays and every parameter is automated between blocks, as in a DAW.
    const auto& parameters = plugin->getParameters();
    // nextInt (6) yields 0 to 5, so the client's own bypass and program parameters, which follow
    // the plug-in's six, are left alone.
    kov::test::AudioWhileEditing audio (*plugin, [&parameters] (juce::Random& random) {
        parameters[random.nextInt (6)]->setValueNotifyingHost (random.nextFloat());
    });

    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE (round);
        {
            const kov::host::EditorWindow shown (*plugin);
            ASSERT_NE (shown.editor, nullptr);
            EXPECT_EQ (shown.editor->getWidth(), 760);
            EXPECT_EQ (shown.editor->getHeight(), 400);
            kov::test::runMessagesFor (round % 10 == 0 ? 120 : 40); // long enough for the meters to tick
        }
        kov::test::runMessagesFor (5);
    }

    // Stopping joins the audio thread, so no block is in progress when releaseResources runs.
    EXPECT_GT (audio.stop(), 50);
    plugin->releaseResources();
}
