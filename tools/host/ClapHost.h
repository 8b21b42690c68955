#pragma once

#include <clap/clap.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A CLAP host of our own, plain C++ on the CLAP C API (no JUCE): it loads a .clap as a DAW does
// (dlopen, clap_entry, init, its factories), makes instances through the plug-in factory, each
// with a clap_host_t of its own that offers as much or as little as the caller chooses, records
// what the plug-in asks of it, and runs the main loop a plug-in's window needs (its main-thread
// callbacks, the file descriptors and timers it registered). Nothing stands between the plug-in
// and the caller: tests, fuzzers, benchmarks and tools/playthrough make the calls a DAW makes,
// with the arguments they choose, raw ones included.
//
// Threads. The thread that makes a ClapHost is its main thread. A thread inside an
// AudioThreadScope (ClapInstance::onAudioThread makes one) is an audio thread. The host's
// thread-check answers so, and each host function the plug-in calls on a thread its contract
// does not allow is recorded (ClapHost::misplacedCalls). Call the ClapInstance functions on the
// thread CLAP names for them: main-thread ones on the main thread, process, start/stop_processing,
// reset and an active instance's flush on an audio thread.
//
// Real time. ClapInstance::process, ClapEvents' pushes within their capacity, the state-free
// parts of the audio path and every host function a plug-in may call from an audio thread
// allocate nothing, take no lock and never wait: counters armed around process measure the
// plug-in alone.
namespace kov::host
{
// The .clap this build makes, and the id of the plug-in in it.
std::string builtClapFile();
const char* builtClapPluginId();

//==============================================================================
// A .clap file, loaded: dlopen (RTLD_NOW | RTLD_LOCAL), its clap_entry, init with the file's
// path. deinit and dlclose when it goes; every instance made from it must go first.
class ClapModule
{
public:
    // Null, with the reason in `error`, when the file does not load, exports no clap_entry, the
    // entry's version is not one this host speaks or its init refuses.
    static std::unique_ptr<ClapModule> open (const std::string& path, std::string& error);
    ~ClapModule();

    ClapModule (const ClapModule&) = delete;
    ClapModule& operator= (const ClapModule&) = delete;

    const std::string& path() const noexcept { return file; }
    const clap_plugin_entry_t& entry() const noexcept { return *clapEntry; }

    // get_factory, as asked; and the two a host looks for.
    const void* factory (const char* id) const noexcept;
    const clap_plugin_factory_t* pluginFactory() const noexcept;
    const clap_preset_discovery_factory_t* presetDiscoveryFactory() const noexcept; // or its _COMPAT id

private:
    ClapModule() = default;

    std::string file;
    void* library = nullptr;
    const clap_plugin_entry_t* clapEntry = nullptr;
};

//==============================================================================
// A time-ordered list of events that is the clap_input_events_t a host hands process or flush,
// and the clap_output_events_t the plug-in pushes into. Storage is taken at construction:
// pushes never allocate, and a push beyond the capacity (or of an event larger than a slot) is
// refused, as a host's full queue would be.
class ClapEvents
{
public:
    static constexpr std::size_t slotSize = 128; // any core event; sysex data lives elsewhere

    explicit ClapEvents (std::size_t capacity = 1024);

    ClapEvents (const ClapEvents&) = delete;
    ClapEvents& operator= (const ClapEvents&) = delete;

    // [thread-safe for one thread at a time, no allocation]
    void clear() noexcept;
    // Into its place by time, after any of the same time; false when full or too large.
    bool push (const clap_event_header_t& event) noexcept;
    bool pushParamValue (std::uint32_t time, clap_id id, double value) noexcept;
    bool pushParamMod (std::uint32_t time, clap_id id, double amount) noexcept;
    bool pushGesture (std::uint32_t time, clap_id id, bool begin) noexcept;

    std::size_t size() const noexcept { return order.size(); }
    const clap_event_header_t* at (std::size_t index) const noexcept;

    // The plug-in's view of the list.
    const clap_input_events_t* input() const noexcept { return &inputTable; }
    const clap_output_events_t* output() noexcept { return &outputTable; }
    // Whether the plug-in pushed an event earlier than one it had pushed before (CLAP wants
    // output events in time order), and how many pushes were refused.
    bool pushedOutOfOrder() const noexcept { return outOfOrder; }
    std::size_t refusedPushes() const noexcept { return refused; }

    // The parameter events in the list, for checking (allocates).
    struct ParamEvent
    {
        std::uint16_t type; // CLAP_EVENT_PARAM_VALUE, _MOD, _GESTURE_BEGIN, _GESTURE_END
        std::uint32_t time;
        clap_id id;
        double value; // the value or amount; 0 for a gesture

        bool operator== (const ParamEvent&) const = default;
    };
    std::vector<ParamEvent> paramEvents() const;

private:
    struct alignas (8) Slot
    {
        std::array<unsigned char, slotSize> bytes;
    };

    bool store (const clap_event_header_t& event, bool fromPlugin) noexcept;

    std::vector<Slot> slots;
    std::vector<std::uint32_t> order; // slot indexes in time order
    std::size_t used = 0, refused = 0;
    bool outOfOrder = false;
    std::uint32_t lastPushedTime = 0;
    clap_input_events_t inputTable {};
    clap_output_events_t outputTable {};
};

//==============================================================================
// The host side of one instance: a clap_host_t with the extensions the Offer names, and the
// record of what the plug-in asked of it.
class ClapHost
{
public:
    struct Offer
    {
        bool threadCheck = true, log = true, params = true, state = true, latency = true, tail = true, gui = true,
             timerSupport = true, posixFdSupport = true, audioPorts = true, audioPortsConfig = true, presetLoad = true;
        // Each extension offered has every slot filled; false leaves the last slot of each null
        // (a host that offers params without request_flush, say), which a plug-in must treat as
        // not offered at all.
        bool wholeTables = true;
        // clap_host_t's own request_restart, request_process and request_callback.
        bool hostCallbacks = true;
        clap_version_t version = CLAP_VERSION_INIT;

        // What Bitwig Studio and REAPER offer an audio effect on Linux, all of the above.
        static Offer likeBitwigAndReaper() noexcept { return {}; }
        // Only what every host must offer: no extension at all.
        static Offer nothingOptional() noexcept;
    };

    // Every function of clap_host_t and of the extensions above.
    enum class Call : int
    {
        getExtension, requestRestart, requestProcess, requestCallback,
        log, isMainThread, isAudioThread,
        paramsRescan, paramsClear, paramsRequestFlush,
        stateMarkDirty, latencyChanged, tailChanged,
        guiResizeHintsChanged, guiRequestResize, guiRequestShow, guiRequestHide, guiClosed,
        registerTimer, unregisterTimer, registerFd, modifyFd, unregisterFd,
        audioPortsIsRescanFlagSupported, audioPortsRescan, audioPortsConfigRescan,
        presetLoadOnError, presetLoadLoaded,
        numCalls
    };
    static const char* nameOf (Call call) noexcept;

    explicit ClapHost (Offer offer = Offer::likeBitwigAndReaper());
    ~ClapHost();

    ClapHost (const ClapHost&) = delete;
    ClapHost& operator= (const ClapHost&) = delete;

    const clap_host_t* get() const noexcept { return &host; }
    const Offer& offered() const noexcept { return offer; }

    // The instance this host serves, for the main loop's callbacks into it: ClapInstance sets it
    // once create_plugin has returned and clears it after destroy. A call the plug-in makes
    // while no instance is attached (from create_plugin, or after destroy) counts as misplaced.
    void attach (const clap_plugin_t* plugin) noexcept;

    // Marks the calling thread as an audio thread for the scope's life.
    class AudioThreadScope
    {
    public:
        AudioThreadScope() noexcept;
        ~AudioThreadScope() noexcept;
        AudioThreadScope (const AudioThreadScope&) = delete;
        AudioThreadScope& operator= (const AudioThreadScope&) = delete;
    };
    bool isMainThread() const noexcept;
    static bool isAudioThread() noexcept;

    //==========================================================================
    // The record. [thread-safe] counts; [main-thread] the rest.
    int calls (Call call) const noexcept;
    // "name xN" for every call made on a thread its contract does not allow (a main-thread
    // call elsewhere, request_flush on an audio thread, tail.changed off one) or while no
    // instance was attached; empty when there were none.
    std::string misplacedCalls() const;
    // The flags of every params.rescan, or'ed together.
    std::uint32_t rescanFlags() const noexcept;
    // The plug-in's log lines as "severity: text", in order (audio-thread lines are counted in
    // calls (Call::log) but not kept: keeping them would allocate there).
    const std::vector<std::string>& logs() const noexcept { return logLines; }
    int audioThreadLogs() const noexcept;

    struct PresetReport
    {
        std::uint32_t locationKind;
        std::optional<std::string> location;
        std::optional<std::string> loadKey;
        std::string message; // on_error's; empty for loaded
    };
    const std::vector<PresetReport>& presetsLoaded() const noexcept { return loaded; }
    const std::vector<PresetReport>& presetErrors() const noexcept { return presetFailures; }

    // The descriptors the plug-in has registered now, with their flags, and its timers.
    struct Fd
    {
        int fd;
        clap_posix_fd_flags_t flags;
    };
    const std::vector<Fd>& registeredFds() const noexcept { return fds; }
    struct Timer
    {
        clap_id id;
        std::uint32_t periodMs;
        std::int64_t dueNs;
    };
    const std::vector<Timer>& registeredTimers() const noexcept { return timers; }

    // Forgets the counts and lists (not the registrations).
    void clearRecord();

    //==========================================================================
    // The main loop, over every ClapHost alive in the process, on the main thread: the
    // plug-ins' requested main-thread callbacks, then the registered descriptors (poll, waiting
    // up to `timeoutMs`, less when a timer is due sooner) with on_fd for each one ready, then the
    // timers due, with on_timer.
    static void runMainLoopOnce (int timeoutMs);
    static void runMainLoopFor (int milliseconds);
    // Runs it until `condition` holds or `timeoutMs` has passed; returns the condition.
    static bool runMainLoopUntil (const std::function<bool()>& condition, int timeoutMs);

private:
    friend struct ClapHostCallbacks;

    void record (Call call, bool allowedHere) noexcept;
    void dispatchCallbackRequest();
    std::int64_t nextTimerDue() const noexcept;
    void fireDueTimers (std::int64_t nowNs);

    Offer offer;
    clap_host_t host {};
    const clap_plugin_t* plugin = nullptr;
    std::atomic<bool> serving { false };
    const void* mainThreadId = nullptr;

    std::array<std::atomic<int>, static_cast<std::size_t> (Call::numCalls)> counts {};
    std::array<std::atomic<int>, static_cast<std::size_t> (Call::numCalls)> misplaced {};
    std::atomic<std::uint32_t> rescans { 0 };
    std::atomic<int> logsOnAudioThread { 0 };
    std::atomic<bool> callbackRequested { false };

    std::vector<std::string> logLines;
    std::vector<PresetReport> loaded, presetFailures;
    std::vector<Fd> fds;
    std::vector<Timer> timers;
    clap_id nextTimerId = 1;
};

//==============================================================================
// How a state stream a host hands the plug-in behaves: it may move only a few bytes a call, and
// it may fail (return -1) once `failAt` bytes have gone through it.
struct ClapStreamBehaviour
{
    std::size_t largestPiece = std::numeric_limits<std::size_t>::max();
    std::optional<std::size_t> failAt;
};

// How the plug-in used a stream.
struct ClapStreamUse
{
    int calls = 0;           // read or write calls
    int callsAfterEnd = 0;   // reads after one had answered 0, or any call after a -1
    std::size_t bytes = 0;   // moved through it
};

//==============================================================================
// One instance of a module's plug-in with a host of its own, made and initialised through the
// plug-in factory. It goes as a host takes a plug-in down: the window closed, processing
// stopped, deactivated, destroyed.
class ClapInstance
{
public:
    // Null, with the reason in `error`, when the factory makes no plug-in of this id for this
    // host, or init refuses.
    static std::unique_ptr<ClapInstance> create (const ClapModule& module, ClapHost::Offer offer, std::string& error,
                                                 const char* pluginId = builtClapPluginId());
    ~ClapInstance();

    ClapInstance (const ClapInstance&) = delete;
    ClapInstance& operator= (const ClapInstance&) = delete;

    const clap_plugin_t& plugin() const noexcept { return *clapPlugin; }
    ClapHost& host() noexcept { return *clapHost; }

    template <typename Extension>
    const Extension* extension (const char* id) const noexcept
    {
        return static_cast<const Extension*> (clapPlugin->get_extension (clapPlugin, id));
    }

    // Runs `work` on a new thread that is an audio thread of this process, and waits for it.
    static void onAudioThread (const std::function<void()>& work);

    //==========================================================================
    // Lifecycle, as the CLAP calls themselves; the instance remembers what it called.
    bool activate (double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool startProcessing() noexcept;
    void stopProcessing() noexcept;
    void reset() noexcept;
    bool isActive() const noexcept { return active; }
    bool isProcessing() const noexcept { return processing; }

    // One process call on the main input and output port (32-bit): `input` and `output` hold
    // `channels` pointers each (the same ones for in place). Empty event lists when none are
    // given; without `out`, the plug-in's output events are taken and dropped. The steady time
    // runs on by the frames of each call.
    clap_process_status process (const float* const* input, float* const* output, std::uint32_t channels,
                                 std::uint32_t frames, const ClapEvents* in = nullptr, ClapEvents* out = nullptr) noexcept;
    // A process call exactly as given.
    clap_process_status processRaw (const clap_process_t& process) noexcept;

    //==========================================================================
    // clap.params; empty answers when the plug-in has no params extension or refuses.
    std::uint32_t paramCount() const noexcept;
    std::optional<clap_param_info_t> paramInfo (std::uint32_t index) const noexcept;
    std::optional<double> paramValue (clap_id id) const noexcept;
    std::optional<std::string> valueToText (clap_id id, double value, std::uint32_t capacity = 256) const;
    std::optional<double> textToValue (clap_id id, const char* text) const noexcept;
    // [active ? audio-thread : main-thread]
    void flush (const ClapEvents* in = nullptr, ClapEvents* out = nullptr) noexcept;

    // clap.state: the bytes saved, or nothing when save answers false; whether load took them.
    std::optional<std::vector<std::uint8_t>> saveState (ClapStreamBehaviour behaviour = {}, ClapStreamUse* use = nullptr);
    bool loadState (const std::vector<std::uint8_t>& bytes, ClapStreamBehaviour behaviour = {}, ClapStreamUse* use = nullptr);

    // clap.preset-load's from_location; false also when the plug-in has no such extension.
    bool loadPreset (std::uint32_t locationKind, const char* location, const char* loadKey);

    //==========================================================================
    // The window, as a host embeds it: is_api_supported ("x11", embedded), create, get_size, a
    // window of the host's own of that size at (x, y) on the X display, set_parent, show. False
    // (and nothing left open) when any step fails or there is no display.
    bool openGui (int x, int y);
    // hide, destroy, then the host's window goes.
    void closeGui();
    bool isGuiOpen() const noexcept { return parentWindow != 0; }
    // The host's window (an X11 Window), and its size; 0 when closed.
    unsigned long guiWindow() const noexcept { return parentWindow; }
    std::uint32_t guiWidth() const noexcept { return width; }
    std::uint32_t guiHeight() const noexcept { return height; }

private:
    ClapInstance() = default;

    std::unique_ptr<ClapHost> clapHost;
    const clap_plugin_t* clapPlugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    bool active = false, processing = false;
    std::int64_t steadyTime = 0;
    ClapEvents noEvents { 0 };
    ClapEvents droppedEvents { 256 };

    unsigned long parentWindow = 0;
    std::uint32_t width = 0, height = 0;
    bool guiCreated = false;
};

//==============================================================================
// What a host's preset indexer learns from a module's preset-discovery factory.
class ClapPresetIndexer
{
public:
    struct Provider
    {
        std::string id, name, vendor;
    };
    struct Location
    {
        std::uint32_t flags;
        std::string name;
        std::uint32_t kind;
        std::optional<std::string> location;
    };
    struct Preset
    {
        std::string name;
        std::optional<std::string> loadKey;
        std::vector<std::pair<std::string, std::string>> pluginIds; // abi, id
        std::uint32_t flags = 0;
    };

    explicit ClapPresetIndexer (const ClapModule& module);
    ~ClapPresetIndexer();

    ClapPresetIndexer (const ClapPresetIndexer&) = delete;
    ClapPresetIndexer& operator= (const ClapPresetIndexer&) = delete;

    // The factory's provider descriptors (none without a factory).
    std::vector<Provider> providers() const;
    // create and init of the provider with this id; false when either fails. One at a time.
    bool start (const char* providerId);
    // What the started provider's init declared.
    const std::vector<Location>& locations() const noexcept { return declared; }
    // get_metadata for a location; nothing when it answers false.
    std::optional<std::vector<Preset>> metadata (std::uint32_t kind, const char* location);
    // on_error's messages, for any metadata call.
    const std::vector<std::string>& errors() const noexcept { return errorMessages; }

private:
    struct Receiver;

    const clap_preset_discovery_factory_t* factory = nullptr;
    const clap_preset_discovery_provider_t* provider = nullptr;
    clap_preset_discovery_indexer_t indexer {};
    std::vector<Location> declared;
    std::vector<std::string> errorMessages;
};
} // namespace kov::host
