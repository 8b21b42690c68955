#pragma once

#include "HostProxy.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <clap/clap.h>

#include <memory>
#include <vector>

namespace kov::clap
{
// JUCE's message loop on Linux runs on file descriptors: its message queue's socket (timers,
// repaints and async calls arrive through it) and the X connection. In a host they belong to the
// host's main loop: the plug-in hands them to one host's posix-fd-support, or, where a host has
// none, pumps JUCE from its timer-support. The descriptors are the process's, not an instance's:
// one registration serves every instance, and when its instance goes another one takes over.
// [main-thread]
class MessageLoop : private juce::LinuxEventLoopInternal::Listener
{
public:
    MessageLoop();
    ~MessageLoop() override;

    // Whether a host can run the loop at all: an instance whose host cannot gets no editor.
    static bool canRun (const HostProxy& host) noexcept;

    void attach (const HostProxy& host);
    void detach (const HostProxy& host);

    // From the instance whose host carries the loop.
    void onFd (int fd);
    void onTimer (clap_id id);

private:
    void fdCallbacksChanged() override;
    void carryOn (const HostProxy* host);
    void release();

    std::vector<const HostProxy*> hosts; // every attached instance's, the carrier first
    const HostProxy* carrier = nullptr;
    std::vector<int> registeredFds;
    clap_id timer = CLAP_INVALID_ID;
};

// The editor embedded in a host's X11 window, fixed at its own size. [main-thread]
class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioProcessor& processorToShow) : processor (processorToShow) {}
    ~EditorWindow() { destroy(); }

    bool create();
    void destroy();
    bool isCreated() const noexcept { return editor != nullptr; }

    static std::uint32_t width() noexcept;
    static std::uint32_t height() noexcept;

    bool setParent (const clap_window_t& window);
    bool setVisible (bool shouldBeVisible);

private:
    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace kov::clap
