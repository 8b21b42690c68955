#pragma once

#include <clap/clap.h>

#include <atomic>
#include <cstdint>

namespace kov::clap
{
// The host as the plug-in uses it. Every extension is looked up once, at init, and kept only when
// its whole table is there: a host that lacks one, or offers one with a slot missing, gets less
// from the plug-in, never a call through a null pointer.
class HostProxy
{
public:
    explicit HostProxy (const clap_host_t& hostToUse) noexcept : host (hostToUse) {}

    // [main-thread] From the plug-in's init: the host's extensions may be asked for from then on.
    void init() noexcept;

    // The host's own word when it has a thread check, else true: a host that cannot say is
    // trusted.
    bool isMainThread() const noexcept;
    bool isAudioThread() const noexcept;

    // [thread-safe]
    void log (clap_log_severity severity, const char* message) const noexcept;
    void requestCallback() const noexcept;

    bool canUseParams() const noexcept { return params != nullptr; }
    void rescanParameterValues() const noexcept;
    void requestParameterFlush() const noexcept; // [!audio-thread]

    bool canUsePosixFdSupport() const noexcept { return posixFd != nullptr; }
    bool registerFd (int fd) const noexcept;
    void unregisterFd (int fd) const noexcept;

    bool canUseTimerSupport() const noexcept { return timers != nullptr; }
    bool registerTimer (std::uint32_t periodMs, clap_id& id) const noexcept;
    void unregisterTimer (clap_id id) const noexcept;

    void presetLoaded (std::uint32_t locationKind, const char* location, const char* loadKey) const noexcept;
    void presetLoadFailed (std::uint32_t locationKind, const char* location, const char* loadKey, const char* message) const noexcept;

private:
    const clap_host_t& host;
    const clap_host_thread_check_t* threadCheck = nullptr;
    const clap_host_log_t* hostLog = nullptr;
    const clap_host_params_t* params = nullptr;
    const clap_host_posix_fd_support_t* posixFd = nullptr;
    const clap_host_timer_support_t* timers = nullptr;
    const clap_host_preset_load_t* presetLoad = nullptr;
};

// The calls a host made that broke their contract, each said once through the host's log, from
// the main thread (an audio-thread call only marks itself). Debug builds stop at the call.
class Contract
{
public:
    enum Breach : std::uint32_t
    {
        offMainThread = 1 << 0,
        offAudioThread = 1 << 1,
        activatedTwice = 1 << 2,
        activatedWithBadArguments = 1 << 3,
        inactiveCall = 1 << 4,
        activeCall = 1 << 5,
        processWithoutStart = 1 << 6,
        processBeyondMaximum = 1 << 7,
        processWithBadBuffers = 1 << 8,
        destroyedWhileActive = 1 << 9,
    };

    explicit Contract (const HostProxy& hostToTell) noexcept : host (hostToTell) {}

    // [thread-safe, no allocation] Marks the breach and, the first time, asks the host for a
    // main-thread callback, whose tellHost() says it.
    void broken (Breach breach) noexcept;
    // [main-thread] Logs each breach not said before.
    void tellHost() noexcept;

    // A main-thread call: a breach if the host's thread check says otherwise.
    void expectMainThread() noexcept;
    void expectAudioThread() noexcept;

private:
    const HostProxy& host;
    std::atomic<std::uint32_t> pending { 0 };
    std::atomic<std::uint32_t> said { 0 }; // written on the main thread alone
};
} // namespace kov::clap
