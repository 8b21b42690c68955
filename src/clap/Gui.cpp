#include "Gui.h"

#include "PluginEditor.h"

#include <algorithm>
#include <cstring>

namespace juce::detail
{
// JUCE's one-step dispatch of whatever its descriptors have ready (juce_Messaging_linux.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace kov::clap
{
namespace
{
// About 60 times a second: a host's own timers are seldom finer, and repaints look smooth.
constexpr std::uint32_t pumpPeriodMs = 16;
// A bound on one tick, so a flood of messages never holds the host's main thread for long.
constexpr int largestPump = 64;
} // namespace

MessageLoop::MessageLoop()
{
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
}

MessageLoop::~MessageLoop()
{
    release();
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
}

bool MessageLoop::canRun (const HostProxy& host) noexcept
{
    return host.canUsePosixFdSupport() || host.canUseTimerSupport();
}

void MessageLoop::attach (const HostProxy& host)
{
    hosts.push_back (&host);
    if (carrier == nullptr && canRun (host))
        carryOn (&host);
}

void MessageLoop::detach (const HostProxy& host)
{
    hosts.erase (std::remove (hosts.begin(), hosts.end(), &host), hosts.end());
    if (carrier != &host)
        return;

    release();
    // Descriptors first: a host that watches them runs JUCE at once, a timer only now and then.
    auto next = std::find_if (hosts.begin(), hosts.end(), [] (auto* h) { return h->canUsePosixFdSupport(); });
    if (next == hosts.end())
        next = std::find_if (hosts.begin(), hosts.end(), [] (auto* h) { return canRun (*h); });
    if (next != hosts.end())
        carryOn (*next);
}

void MessageLoop::carryOn (const HostProxy* host)
{
    carrier = host;
    if (host->canUsePosixFdSupport())
    {
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (host->registerFd (fd))
                registeredFds.push_back (fd);
        if (! registeredFds.empty())
            return;
    }
    if (! host->registerTimer (pumpPeriodMs, timer))
        timer = CLAP_INVALID_ID;
}

void MessageLoop::release()
{
    if (carrier == nullptr)
        return;
    for (const int fd : registeredFds)
        carrier->unregisterFd (fd);
    registeredFds.clear();
    if (timer != CLAP_INVALID_ID)
        carrier->unregisterTimer (timer);
    timer = CLAP_INVALID_ID;
    carrier = nullptr;
}

void MessageLoop::fdCallbacksChanged()
{
    // JUCE opened or closed a descriptor (the X connection, say): the host watches the new set.
    if (carrier == nullptr || timer != CLAP_INVALID_ID)
        return;
    const auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    for (auto it = registeredFds.begin(); it != registeredFds.end();)
    {
        if (std::find (current.begin(), current.end(), *it) == current.end())
        {
            carrier->unregisterFd (*it);
            it = registeredFds.erase (it);
        }
        else
        {
            ++it;
        }
    }
    for (const int fd : current)
        if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end() && carrier->registerFd (fd))
            registeredFds.push_back (fd);
}

void MessageLoop::onFd (int fd)
{
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void MessageLoop::onTimer (clap_id id)
{
    if (id != timer || timer == CLAP_INVALID_ID)
        return;
    for (int i = 0; i < largestPump && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

//==============================================================================
bool EditorWindow::create()
{
    if (editor == nullptr)
        editor.reset (processor.createEditorIfNeeded());
    return editor != nullptr;
}

void EditorWindow::destroy()
{
    editor.reset();
}

std::uint32_t EditorWindow::width() noexcept { return GateEditor::editorWidth; }
std::uint32_t EditorWindow::height() noexcept { return GateEditor::editorHeight; }

bool EditorWindow::setParent (const clap_window_t& window)
{
    if (editor == nullptr || window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0 || window.x11 == 0)
        return false;
    editor->setOpaque (true);
    editor->addToDesktop (0, reinterpret_cast<void*> (static_cast<std::uintptr_t> (window.x11)));
    return editor->isOnDesktop();
}

bool EditorWindow::setVisible (bool shouldBeVisible)
{
    if (editor == nullptr)
        return false;
    editor->setVisible (shouldBeVisible);
    return true;
}
} // namespace kov::clap
