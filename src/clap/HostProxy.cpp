/*
 * Wraps the host's C callbacks so callers need no null checks, and turns a host's broken calls
 * into log lines. HostProxy::init looks the extension tables up; until then, or where one is
 * lacking, the calls that need it do nothing or return false, while the thread checks return true.
 * Contract gathers breaches as bits in an atomic, asks the host for a callback, and tellHost then
 * logs those not said before.
 */
#include "HostProxy.h"

#include <juce_core/juce_core.h>

#include <string>

namespace kov::clap
{
namespace
{
// The extension `id` if the host offers it with every slot filled, else null.
template <typename Table, typename... Slots>
const Table* whole (const clap_host_t& host, const char* id, Slots Table::*... slots) noexcept
{
    if (host.get_extension == nullptr)
        return nullptr;
    // The host returns an untyped pointer, so the id and Table must belong together; nothing
    // checks the cast.
    const auto* table = static_cast<const Table*> (host.get_extension (&host, id));
    // The null test comes first because the fold then reads through the table. Only slots named by
    // the caller are tested: a timer table with register_timer set but unregister_timer null
    // yields null, and a newly used slot must be added to the list in init.
    if (table == nullptr || ((table->*slots == nullptr) || ...))
        return nullptr;
    return table;
}
} // namespace

void HostProxy::init() noexcept
{
    threadCheck = whole (host, CLAP_EXT_THREAD_CHECK, &clap_host_thread_check_t::is_main_thread,
                         &clap_host_thread_check_t::is_audio_thread);
    hostLog = whole (host, CLAP_EXT_LOG, &clap_host_log_t::log);
    params = whole (host, CLAP_EXT_PARAMS, &clap_host_params_t::rescan, &clap_host_params_t::clear,
                    &clap_host_params_t::request_flush);
    // modify_fd is required though no method here calls it; without it the host counts as having
    // no descriptor support.
    posixFd = whole (host, CLAP_EXT_POSIX_FD_SUPPORT, &clap_host_posix_fd_support_t::register_fd,
                     &clap_host_posix_fd_support_t::modify_fd, &clap_host_posix_fd_support_t::unregister_fd);
    timers = whole (host, CLAP_EXT_TIMER_SUPPORT, &clap_host_timer_support_t::register_timer,
                    &clap_host_timer_support_t::unregister_timer);
    // The draft id is asked for only when the final one is absent or incomplete.
    presetLoad = whole (host, CLAP_EXT_PRESET_LOAD, &clap_host_preset_load_t::on_error, &clap_host_preset_load_t::loaded);
    if (presetLoad == nullptr)
        presetLoad = whole (host, CLAP_EXT_PRESET_LOAD_COMPAT, &clap_host_preset_load_t::on_error,
                            &clap_host_preset_load_t::loaded);
}

// Without a thread check this and isAudioThread are both true at once, so one being true does not
// rule out the other.
bool HostProxy::isMainThread() const noexcept
{
    return threadCheck == nullptr || threadCheck->is_main_thread (&host);
}

bool HostProxy::isAudioThread() const noexcept
{
    return threadCheck == nullptr || threadCheck->is_audio_thread (&host);
}

void HostProxy::log (clap_log_severity severity, const char* message) const noexcept
{
    if (hostLog != nullptr)
        hostLog->log (&host, severity, message);
}

void HostProxy::requestCallback() const noexcept
{
    if (host.request_callback != nullptr)
        host.request_callback (&host);
}

// Announces changed values only, not changed parameter descriptions.
void HostProxy::rescanParameterValues() const noexcept
{
    if (params != nullptr)
        params->rescan (&host, CLAP_PARAM_RESCAN_VALUES);
}

void HostProxy::requestParameterFlush() const noexcept
{
    if (params != nullptr)
        params->request_flush (&host);
}

bool HostProxy::registerFd (int fd) const noexcept
{
    // False means either no support or a refusal; MessageLoop keeps only the descriptors accepted
    // here, and unregisters just those.
    return posixFd != nullptr && posixFd->register_fd (&host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR);
}

void HostProxy::unregisterFd (int fd) const noexcept
{
    if (posixFd != nullptr)
        posixFd->unregister_fd (&host, fd);
}

bool HostProxy::registerTimer (std::uint32_t periodMs, clap_id& id) const noexcept
{
    // Without timer support the id is left untouched.
    return timers != nullptr && timers->register_timer (&host, periodMs, &id);
}

void HostProxy::unregisterTimer (clap_id id) const noexcept
{
    if (timers != nullptr)
        timers->unregister_timer (&host, id);
}

void HostProxy::presetLoaded (std::uint32_t locationKind, const char* location, const char* loadKey) const noexcept
{
    if (presetLoad != nullptr)
        presetLoad->loaded (&host, locationKind, location, loadKey);
}

void HostProxy::presetLoadFailed (std::uint32_t locationKind, const char* location, const char* loadKey,
                                  const char* message) const noexcept
{
    // The 0 fills the OS error slot, so the reason travels in the message alone.
    if (presetLoad != nullptr)
        presetLoad->on_error (&host, locationKind, location, loadKey, 0, message);
}

//==============================================================================
void Contract::broken (Breach breach) noexcept
{
    // Loud where a developer can look; a host in the field gets the safe thing and one line.
    jassertfalse;
    // fetch_or returns the earlier bits, so only the call that sets a bit asks for a callback.
    // With pending at 0, a first processBeyondMaximum (128) gets 0 back and asks; a second gets
    // 128 and stays quiet. Relaxed order is enough, as the bits guard no other data.
    if ((said.load (std::memory_order_relaxed) & breach) == 0 && (pending.fetch_or (breach, std::memory_order_relaxed) & breach) == 0)
        host.requestCallback();
}

void Contract::tellHost() noexcept
{
    // Each Breach needs a row: a bit without one would be cleared from pending and never logged.
    static constexpr struct
    {
        Breach breach;
        const char* text;
    } texts[] = {
        { offMainThread, "a main-thread call came on another thread" },
        { offAudioThread, "an audio-thread call came on another thread" },
        { activatedTwice, "activate called while active" },
        { activatedWithBadArguments, "activate called with a sample rate or frame counts it cannot work with; it was refused" },
        { inactiveCall, "a call that needs an active plug-in came while it was inactive; it was ignored" },
        { activeCall, "a call that needs an inactive plug-in came while it was active; it was refused" },
        { processWithoutStart, "process called without start_processing" },
        { processBeyondMaximum, "process called with more frames than activate allowed" },
        { processWithBadBuffers, "process called with audio buffers that do not match the ports; the output was silenced" },
        { destroyedWhileActive, "destroy called while active; the plug-in deactivated itself first" },
    };

    // The exchange reads and clears in one step, so a breach marked just afterwards waits for the
    // next callback instead of being lost. With pending 5 and said 1, toSay is 4, activatedTwice
    // alone.
    const auto toSay = pending.exchange (0, std::memory_order_relaxed) & ~said.load (std::memory_order_relaxed);
    for (const auto& entry : texts)
    {
        if ((toSay & entry.breach) != 0)
        {
            // From here on broken() no longer asks for a callback for this breach, even if the
            // host has no log to show it.
            said.fetch_or (entry.breach, std::memory_order_relaxed);
            host.log (CLAP_LOG_HOST_MISBEHAVING, (std::string ("KOV GATE: ") + entry.text).c_str());
        }
    }
}

// Only marks the breach; the caller carries on and decides for itself whether to refuse.
void Contract::expectMainThread() noexcept
{
    if (! host.isMainThread())
        broken (offMainThread);
}

void Contract::expectAudioThread() noexcept
{
    if (! host.isAudioThread())
        broken (offAudioThread);
}
} // namespace kov::clap
