/*
 * Loads a CLAP plug-in bundle, runs instances of it and records what they ask of the host. A
 * ClapModule keeps the library loaded and gives out its factories; ClapInstance::create makes a
 * ClapHost, makes the plug-in on it and then drives the plug-in until its destruction. Calls from
 * the plug-in arrive in the static tables of ClapHostCallbacks, which count them and mark those
 * made on a wrong thread or while no plug-in is attached. Callback requests, timers and
 * descriptors wait in the host until the main loop serves them. ClapPresetIndexer does the same
 * job for preset discovery, apart from any plug-in instance.
 */
#include "ClapHost.h"

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>

namespace kov::host
{
std::string builtClapFile()
{
    return KOV_CLAP_BUNDLE;
}

const char* builtClapPluginId()
{
    return KOV_CLAP_ID;
}

namespace
{
// The steady clock does not follow changes of the system time, so a due time stays right. Its
// values mean something only when compared with one another.
std::int64_t nowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The address of a thread-local stands for the thread: comparing it allocates nothing.
const void* thisThread() noexcept
{
    // The value is never read. Each thread has its own copy, so two threads alive at once see
    // different addresses.
    static thread_local const char marker = 0;
    return &marker;
}

// A depth rather than a flag: two nested scopes go 1, 2, 1, 0, and the thread stays marked until
// the outer one ends.
thread_local int audioThreadDepth = 0;

// Every host alive, for the one main loop that serves them all. [main-thread]
std::vector<ClapHost*>& liveHosts()
{
    // Made on first use, so it is there for a host constructed at whatever moment. The pointers
    // own nothing: a host adds itself when constructed and removes itself when destroyed.
    static std::vector<ClapHost*> hosts;
    return hosts;
}

// Xlib, loaded when a host first makes a window, as JUCE loads it: a program on this library
// that never opens a window (a fuzzer, the playthrough in a bare system) needs no libX11.
struct Xlib
{
    // decltype takes the signature from the header without evaluating the name, so no reference to
    // libX11 reaches the linker.
    decltype (&::XInitThreads) initThreads = nullptr;
    decltype (&::XSetErrorHandler) setErrorHandler = nullptr;
    decltype (&::XOpenDisplay) openDisplay = nullptr;
    decltype (&::XCreateSimpleWindow) createSimpleWindow = nullptr;
    decltype (&::XMapWindow) mapWindow = nullptr;
    decltype (&::XDestroyWindow) destroyWindow = nullptr;
    decltype (&::XSync) sync = nullptr;
    // Stays null when the library, a symbol or the X server is missing. openGui tests this one
    // pointer before it uses the functions.
    Display* display = nullptr;

    // One connection for every host's windows. No window manager runs under Xvfb, so some
    // requests fail harmlessly: a host goes on after X errors (Xlib's default handler would end
    // the process).
    static Xlib& get()
    {
        // The initialiser runs once and its outcome stays: after a failure, later calls get the
        // same empty table and do not try again. The library is left loaded, as the pointers lead
        // into it.
        static Xlib xlib = [] {
            Xlib x;
            void* library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr)
                return x;
            // The cast takes its type from the member passed in, so one lambda fills pointers of
            // seven different signatures.
            const auto load = [library] (auto& function, const char* name) {
                function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (::dlsym (library, name));
                return function != nullptr;
            };
            // The first symbol missing ends the chain and leaves display null, so a table filled
            // in part counts as no Xlib at all.
            if (load (x.initThreads, "XInitThreads") && load (x.setErrorHandler, "XSetErrorHandler")
                && load (x.openDisplay, "XOpenDisplay") && load (x.createSimpleWindow, "XCreateSimpleWindow")
                && load (x.mapWindow, "XMapWindow") && load (x.destroyWindow, "XDestroyWindow") && load (x.sync, "XSync"))
            {
                // Xlib wants XInitThreads before its other calls. The handler is in place before
                // the connection exists, and the null name makes XOpenDisplay read DISPLAY from
                // the environment.
                x.initThreads();
                x.setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
                x.display = x.openDisplay (nullptr);
            }
            return x;
        }();
        return xlib;
    }
};

// Keeps a null pointer apart from an empty text: null gives nullopt, "" gives an optional holding
// an empty string.
std::optional<std::string> textOrNothing (const char* text)
{
    return text != nullptr ? std::optional<std::string> (text) : std::nullopt;
}
} // namespace

//==============================================================================
std::unique_ptr<ClapModule> ClapModule::open (const std::string& path, std::string& error)
{
    // The module owns what it has opened from here on: an early return destroys it, and its
    // destructor undoes just the steps that were done.
    std::unique_ptr<ClapModule> module (new ClapModule());
    module->file = path;
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call, and RTLD_LOCAL
    // keeps the plug-in's symbols from serving libraries loaded after it.
    module->library = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->library == nullptr)
    {
        // dlerror may return null, which cannot be added to a std::string.
        const char* reason = ::dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "");
        return nullptr;
    }
    // clap_entry is a variable, not a function: the address found is that of the struct itself.
    module->clapEntry = static_cast<const clap_plugin_entry_t*> (::dlsym (module->library, "clap_entry"));
    if (module->clapEntry == nullptr)
    {
        error = path + " exports no clap_entry";
        return nullptr;
    }
    // The version comes first, since the fields after it have a known meaning only in a compatible
    // version. The pointers tested here are called later without another test.
    if (! clap_version_is_compatible (module->clapEntry->clap_version) || module->clapEntry->init == nullptr
        || module->clapEntry->deinit == nullptr || module->clapEntry->get_factory == nullptr)
    {
        error = path + ": its clap_entry is not one this host can use";
        // An entry whose init has not run must not get a deinit. Clearing the pointer tells the
        // destructor so, while the library is still closed.
        module->clapEntry = nullptr;
        return nullptr;
    }
    if (! module->clapEntry->init (path.c_str()))
    {
        error = path + ": clap_entry.init refused";
        // A refused init is not paired with deinit either.
        module->clapEntry = nullptr;
        return nullptr;
    }
    return module;
}

// deinit is code in the library, so it runs before dlclose. For the same reason the instances and
// indexers made from a module have to be destroyed before it: their destructors call into that
// code.
ClapModule::~ClapModule()
{
    if (clapEntry != nullptr)
        clapEntry->deinit();
    if (library != nullptr)
        ::dlclose (library);
}

// No test of clapEntry is needed here: open hands out a module only after its entry was found
// usable and its init succeeded.
const void* ClapModule::factory (const char* id) const noexcept
{
    return clapEntry->get_factory (id);
}

const clap_plugin_factory_t* ClapModule::pluginFactory() const noexcept
{
    return static_cast<const clap_plugin_factory_t*> (factory (CLAP_PLUGIN_FACTORY_ID));
}

// Asks for the current id first and then for the older one, under which a bundle may still publish
// the same table. Null means that the bundle offers neither.
const clap_preset_discovery_factory_t* ClapModule::presetDiscoveryFactory() const noexcept
{
    if (const auto* found = factory (CLAP_PRESET_DISCOVERY_FACTORY_ID))
        return static_cast<const clap_preset_discovery_factory_t*> (found);
    return static_cast<const clap_preset_discovery_factory_t*> (factory (CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));
}

//==============================================================================
ClapEvents::ClapEvents (std::size_t capacity) : slots (capacity)
{
    // Events stay in the slot where they arrived; order holds slot indices sorted by time. An
    // insertion in the middle so moves indices and no events.
    order.reserve (capacity);
    // Both tables carry the address of this object, so it has to stay in place for as long as a
    // plug-in may use them.
    inputTable.ctx = this;
    inputTable.size = [] (const clap_input_events_t* list) -> std::uint32_t {
        return static_cast<std::uint32_t> (static_cast<const ClapEvents*> (list->ctx)->size());
    };
    inputTable.get = [] (const clap_input_events_t* list, std::uint32_t index) {
        return static_cast<const ClapEvents*> (list->ctx)->at (index);
    };
    outputTable.ctx = this;
    // The flag true marks the event as the plug-in's, which turns on the check of its time order.
    // A null event gets false and does not count as refused.
    outputTable.try_push = [] (const clap_output_events_t* list, const clap_event_header_t* event) {
        return event != nullptr && static_cast<ClapEvents*> (list->ctx)->store (*event, true);
    };
}

// The vectors keep their storage, so one list can be emptied and filled again block after block
// without allocating.
void ClapEvents::clear() noexcept
{
    order.clear();
    used = 0;
    refused = 0;
    outOfOrder = false;
    lastPushedTime = 0;
}

// A caller may push in any order of time: the list sorts the events, and outOfOrder concerns the
// plug-in alone.
bool ClapEvents::push (const clap_event_header_t& event) noexcept
{
    return store (event, false);
}

bool ClapEvents::store (const clap_event_header_t& event, bool fromPlugin) noexcept
{
    // event.size decides how much memcpy reads and writes below, so it must cover a header and fit
    // a slot. A full list refuses too; the count tells the caller that events were lost.
    if (used == slots.size() || event.size < sizeof (clap_event_header_t) || event.size > slotSize)
    {
        ++refused;
        return false;
    }
    if (fromPlugin)
    {
        // Each event is compared with the one pushed just before it, not with the latest time so
        // far: of 10, 5, 7 only the 5 is out of order. Once set, the mark stays until clear.
        if (! order.empty() && event.time < lastPushedTime)
            outOfOrder = true;
        lastPushedTime = event.time;
    }
    const auto slot = static_cast<std::uint32_t> (used++);
    // Copies the whole event and not just its header: the header is the first member, and
    // event.size counts the fields behind it.
    std::memcpy (slots[slot].bytes.data(), &event, event.size);
    // upper_bound finds the place behind events of equal time, so these keep their order of
    // arrival. With times 0, 64, 64 in the list, a new event at 64 goes to index 3 and one at 10
    // to index 1.
    const auto place = std::upper_bound (order.begin(), order.end(), event.time, [this] (std::uint32_t time, std::uint32_t index) {
        return time < reinterpret_cast<const clap_event_header_t*> (slots[index].bytes.data())->time;
    });
    order.insert (place, slot); // within the capacity reserved: no allocation
    return true;
}

// The index counts in order of time, not of arrival. The pointer leads into a slot, whose content
// lasts until clear lets later events overwrite it. Past the end the result is null.
const clap_event_header_t* ClapEvents::at (std::size_t index) const noexcept
{
    if (index >= order.size())
        return nullptr;
    return reinterpret_cast<const clap_event_header_t*> (slots[order[index]].bytes.data());
}

bool ClapEvents::pushParamValue (std::uint32_t time, clap_id id, double value) noexcept
{
    // Zeroing leaves the cookie null, so the plug-in has to find the parameter by its id.
    clap_event_param_value_t event {};
    event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = id;
    // In CLAP, -1 in these four fields matches everything: the value is for the parameter as a
    // whole and not for a single note.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    return push (event.header);
}

// Differs from pushParamValue in meaning: the amount is an offset added to the parameter's value
// and does not replace it.
bool ClapEvents::pushParamMod (std::uint32_t time, clap_id id, double amount) noexcept
{
    clap_event_param_mod_t event {};
    event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0 };
    event.param_id = id;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.amount = amount;
    return push (event.header);
}

bool ClapEvents::pushGesture (std::uint32_t time, clap_id id, bool begin) noexcept
{
    clap_event_param_gesture_t event {};
    const auto type = begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
    // The type is chosen at run time, so the narrowing to the header's 16 bits has to be written
    // out: an initialiser in braces does not accept it silently.
    event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, static_cast<std::uint16_t> (type), 0 };
    event.param_id = id;
    return push (event.header);
}

// Lists value, modulation and gesture events in order of time and leaves out the rest, so the
// result may be shorter than size().
std::vector<ClapEvents::ParamEvent> ClapEvents::paramEvents() const
{
    std::vector<ParamEvent> events;
    for (std::size_t i = 0; i < size(); ++i)
    {
        const auto& header = *at (i);
        // Type numbers have their meaning only within their space: another space may use the same
        // number for something else.
        if (header.space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;
        // The size is compared with the full struct before the cast, since store demands no more
        // than a header. An event too short for its type is left out.
        if (header.type == CLAP_EVENT_PARAM_VALUE && header.size >= sizeof (clap_event_param_value_t))
        {
            const auto& e = reinterpret_cast<const clap_event_param_value_t&> (header);
            events.push_back ({ header.type, header.time, e.param_id, e.value });
        }
        else if (header.type == CLAP_EVENT_PARAM_MOD && header.size >= sizeof (clap_event_param_mod_t))
        {
            const auto& e = reinterpret_cast<const clap_event_param_mod_t&> (header);
            events.push_back ({ header.type, header.time, e.param_id, e.amount });
        }
        else if ((header.type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header.type == CLAP_EVENT_PARAM_GESTURE_END)
                 && header.size >= sizeof (clap_event_param_gesture_t))
        {
            const auto& e = reinterpret_cast<const clap_event_param_gesture_t&> (header);
            // A gesture carries no value; the 0.0 just fills the field.
            events.push_back ({ header.type, header.time, e.param_id, 0.0 });
        }
    }
    return events;
}

//==============================================================================
ClapHost::Offer ClapHost::Offer::nothingOptional() noexcept
{
    // Switches off the extensions alone. The version, hostCallbacks and wholeTables keep the
    // defaults of Offer, so a caller sets those separately.
    Offer none;
    none.threadCheck = none.log = none.params = none.state = none.latency = none.tail = none.gui = false;
    none.timerSupport = none.posixFdSupport = none.audioPorts = none.audioPortsConfig = none.presetLoad = false;
    return none;
}

const char* ClapHost::nameOf (Call call) noexcept
{
    // The enumerator is the index, so the names have to stand in the order of Call.
    static const char* const names[] = {
        "get_extension", "request_restart", "request_process", "request_callback",
        "log", "thread_check.is_main_thread", "thread_check.is_audio_thread",
        "params.rescan", "params.clear", "params.request_flush",
        "state.mark_dirty", "latency.changed", "tail.changed",
        "gui.resize_hints_changed", "gui.request_resize", "gui.request_show", "gui.request_hide", "gui.closed",
        "timer_support.register_timer", "timer_support.unregister_timer",
        "posix_fd_support.register_fd", "posix_fd_support.modify_fd", "posix_fd_support.unregister_fd",
        "audio_ports.is_rescan_flag_supported", "audio_ports.rescan", "audio_ports_config.rescan",
        "preset_load.on_error", "preset_load.loaded",
    };
    // Catches a name missing or left over after a change to Call, but not two names that changed
    // places.
    static_assert (std::size (names) == static_cast<std::size_t> (Call::numCalls));
    return names[static_cast<std::size_t> (call)];
}

// The C side: each slot records the call and does what a host does.
struct ClapHostCallbacks
{
    using Call = ClapHost::Call;

    // host_data is set to the ClapHost by its constructor, and this cast relies on that.
    static ClapHost& of (const clap_host_t* host) noexcept { return *static_cast<ClapHost*> (host->host_data); }

    // Where CLAP allows each call.
    static bool onMain (const ClapHost& host) noexcept { return host.isMainThread(); }
    // A thread that is neither the main one nor marked as audio passes here, while onMain turns it
    // down.
    static bool offAudio (const ClapHost&) noexcept { return ! ClapHost::isAudioThread(); }
    static bool onAudio (const ClapHost&) noexcept { return ClapHost::isAudioThread(); }
    static bool anywhere (const ClapHost&) noexcept { return true; }

    // The rule is a template argument, so each slot fixes where it may be called at the place
    // where it is written. A call from elsewhere is marked and still goes on: the slot gets its
    // host either way.
    template <Call call, bool (*allowed) (const ClapHost&)>
    static ClapHost& note (const clap_host_t* host) noexcept
    {
        auto& h = of (host);
        h.record (call, allowed (h));
        return h;
    }

    static const clap_host_thread_check_t threadCheck;
    static const clap_host_log_t log;
    static const clap_host_params_t params;
    static const clap_host_state_t state;
    static const clap_host_latency_t latency;
    static const clap_host_tail_t tail;
    static const clap_host_gui_t gui;
    static const clap_host_timer_support_t timerSupport;
    static const clap_host_posix_fd_support_t posixFdSupport;
    static const clap_host_audio_ports_t audioPorts;
    static const clap_host_audio_ports_config_t audioPortsConfig;
    static const clap_host_preset_load_t presetLoad;

    // The same tables with their last slot empty, for a host that offers too little.
    template <typename Table>
    static const Table* lacking (const Table& whole) noexcept
    {
        // The static belongs to the table's type, and the first call fills it. That works because
        // each type has a single whole table here. Being static, it also outlives the hosts that
        // handed it out.
        static Table partial = [&whole] {
            Table copy = whole;
            using Slot = void (*)();
            // Relies on the struct ending in a function pointer. For params, with three pointers
            // of 8 bytes, bytes 16 to 23 become zero and request_flush is empty; a table of one
            // slot ends up wholly empty.
            std::memset (reinterpret_cast<char*> (&copy) + sizeof (Table) - sizeof (Slot), 0, sizeof (Slot));
            return copy;
        }();
        return &partial;
    }

    // The request is recorded before the id is looked at, so a null or unknown id counts as a call
    // too. An extension switched off in the offer gets the same null as an unknown one.
    static const void* getExtension (const clap_host_t* host, const char* id) noexcept
    {
        auto& h = note<Call::getExtension, anywhere> (host);
        if (id == nullptr)
            return nullptr;
        const auto& o = h.offer;
        const auto table = [&o] (const auto& whole) -> const void* { return o.wholeTables ? &whole : lacking (whole); };
        const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };
        if (o.threadCheck && is (CLAP_EXT_THREAD_CHECK))
            return table (threadCheck);
        if (o.log && is (CLAP_EXT_LOG))
            return table (log);
        if (o.params && is (CLAP_EXT_PARAMS))
            return table (params);
        if (o.state && is (CLAP_EXT_STATE))
            return table (state);
        if (o.latency && is (CLAP_EXT_LATENCY))
            return table (latency);
        if (o.tail && is (CLAP_EXT_TAIL))
            return table (tail);
        if (o.gui && is (CLAP_EXT_GUI))
            return table (gui);
        if (o.timerSupport && is (CLAP_EXT_TIMER_SUPPORT))
            return table (timerSupport);
        if (o.posixFdSupport && is (CLAP_EXT_POSIX_FD_SUPPORT))
            return table (posixFdSupport);
        if (o.audioPorts && is (CLAP_EXT_AUDIO_PORTS))
            return table (audioPorts);
        if (o.audioPortsConfig && is (CLAP_EXT_AUDIO_PORTS_CONFIG))
            return table (audioPortsConfig);
        // This extension goes by two ids, the current and the older one, and both lead to the same
        // table.
        if (o.presetLoad && (is (CLAP_EXT_PRESET_LOAD) || is (CLAP_EXT_PRESET_LOAD_COMPAT)))
            return table (presetLoad);
        return nullptr;
    }

    static void requestRestart (const clap_host_t* host) noexcept { note<Call::requestRestart, anywhere> (host); }
    static void requestProcess (const clap_host_t* host) noexcept { note<Call::requestProcess, anywhere> (host); }
    static void requestCallback (const clap_host_t* host) noexcept
    {
        // May run on any thread, so it only sets a mark for dispatchCallbackRequest to take on the
        // main thread. Several requests before that end in a single on_main_thread call.
        note<Call::requestCallback, anywhere> (host).callbackRequested.store (true, std::memory_order_release);
    }

    static void logLine (const clap_host_t* host, clap_log_severity severity, const char* message)
    {
        auto& h = note<Call::log, anywhere> (host);
        // logLines is a plain vector and belongs to the main thread, so a line from elsewhere is
        // not kept. A main thread inside an AudioThreadScope counts as audio here.
        if (ClapHost::isAudioThread() || ! h.isMainThread())
        {
            // Adds 1 for an audio thread and 0 for some other thread, whose line shows only in the
            // count of log calls.
            h.logsOnAudioThread.fetch_add (ClapHost::isAudioThread() ? 1 : 0, std::memory_order_relaxed);
            return;
        }
        static const char* const severities[] = { "debug", "info", "warning", "error", "fatal", "host misbehaving", "plug-in misbehaving" };
        // The severity comes from the plug-in and is checked before it becomes an index: 2 gives
        // "warning", while -1 and 7 give "?".
        const auto* name = severity >= 0 && severity < (int) std::size (severities) ? severities[severity] : "?";
        h.logLines.push_back (std::string (name) + ": " + (message != nullptr ? message : "(null)"));
    }

    static bool isMain (const clap_host_t* host) noexcept { return note<Call::isMainThread, anywhere> (host).isMainThread(); }
    static bool isAudio (const clap_host_t* host) noexcept
    {
        note<Call::isAudioThread, anywhere> (host);
        return ClapHost::isAudioThread();
    }

    static void rescan (const clap_host_t* host, clap_param_rescan_flags flags) noexcept
    {
        // The flags of several rescans gather until clearRecord: 1 and then 4 leave 5.
        note<Call::paramsRescan, onMain> (host).rescans.fetch_or (flags, std::memory_order_relaxed);
    }
    static void clear (const clap_host_t* host, clap_id, clap_param_clear_flags) noexcept { note<Call::paramsClear, onMain> (host); }
    // Only recorded: no flush follows from here, so a caller that wants one looks at the count and
    // calls ClapInstance::flush.
    static void requestFlush (const clap_host_t* host) noexcept { note<Call::paramsRequestFlush, offAudio> (host); }

    static void registerTimer (ClapHost& h, std::uint32_t periodMs, clap_id* id)
    {
        // First due one whole period from now. The cast comes before the multiplication because
        // 5000 ms is 5,000,000,000 ns, more than 32 bits hold. Ids count upwards and are not taken
        // from removed timers, so an old id does not name a new timer.
        const ClapHost::Timer timer { h.nextTimerId++, periodMs, nowNs() + std::int64_t (periodMs) * 1'000'000 };
        h.timers.push_back (timer);
        *id = timer.id;
    }

    static void removeFd (ClapHost& h, int fd)
    {
        h.fds.erase (std::remove_if (h.fds.begin(), h.fds.end(), [fd] (const auto& entry) { return entry.fd == fd; }), h.fds.end());
    }
};

// These tables are filled by position, in the order of CLAP's structs. The two functions here have
// the same signature, so the compiler would accept them swapped.
const clap_host_thread_check_t ClapHostCallbacks::threadCheck { isMain, isAudio };
const clap_host_log_t ClapHostCallbacks::log { logLine };
const clap_host_params_t ClapHostCallbacks::params { rescan, clear, requestFlush };
const clap_host_state_t ClapHostCallbacks::state { [] (const clap_host_t* h) { note<Call::stateMarkDirty, onMain> (h); } };
const clap_host_latency_t ClapHostCallbacks::latency { [] (const clap_host_t* h) { note<Call::latencyChanged, onMain> (h); } };
// The one slot that belongs on the audio thread, unlike latency.changed just above.
const clap_host_tail_t ClapHostCallbacks::tail { [] (const clap_host_t* h) { note<Call::tailChanged, onAudio> (h); } };
// The three requests return false: this host does not resize, show or hide a window when asked,
// and the plug-in has to go on without it.
const clap_host_gui_t ClapHostCallbacks::gui {
    [] (const clap_host_t* h) { note<Call::guiResizeHintsChanged, anywhere> (h); },
    [] (const clap_host_t* h, std::uint32_t, std::uint32_t) {
        note<Call::guiRequestResize, anywhere> (h);
        return false;
    },
    [] (const clap_host_t* h) {
        note<Call::guiRequestShow, anywhere> (h);
        return false;
    },
    [] (const clap_host_t* h) {
        note<Call::guiRequestHide, anywhere> (h);
        return false;
    },
    [] (const clap_host_t* h, bool) { note<Call::guiClosed, anywhere> (h); },
};
const clap_host_timer_support_t ClapHostCallbacks::timerSupport {
    [] (const clap_host_t* host, std::uint32_t periodMs, clap_id* id) {
        auto& h = note<Call::registerTimer, onMain> (host);
        // Without a place for the id the plug-in could not unregister the timer, so none is made.
        if (id == nullptr)
            return false;
        registerTimer (h, periodMs, id);
        return true;
    },
    [] (const clap_host_t* host, clap_id id) {
        auto& h = note<Call::unregisterTimer, onMain> (host);
        // The change in size tells whether the id was known: removing an unknown timer, or the
        // same one twice, returns false.
        const auto before = h.timers.size();
        h.timers.erase (std::remove_if (h.timers.begin(), h.timers.end(), [id] (const auto& t) { return t.id == id; }), h.timers.end());
        return h.timers.size() != before;
    },
};
const clap_host_posix_fd_support_t ClapHostCallbacks::posixFdSupport {
    [] (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags) {
        auto& h = note<Call::registerFd, onMain> (host);
        // One entry for each descriptor: modify_fd changes the first match and the main loop would
        // poll a second one as well, so a duplicate is refused.
        if (std::any_of (h.fds.begin(), h.fds.end(), [fd] (const auto& entry) { return entry.fd == fd; }))
            return false;
        h.fds.push_back ({ fd, flags });
        return true;
    },
    [] (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags) {
        auto& h = note<Call::modifyFd, onMain> (host);
        for (auto& entry : h.fds)
            if (entry.fd == fd)
            {
                entry.flags = flags;
                return true;
            }
        return false;
    },
    [] (const clap_host_t* host, int fd) {
        auto& h = note<Call::unregisterFd, onMain> (host);
        // As with timers, the size shows whether the descriptor was registered.
        const auto before = h.fds.size();
        removeFd (h, fd);
        return h.fds.size() != before;
    },
};
const clap_host_audio_ports_t ClapHostCallbacks::audioPorts {
    [] (const clap_host_t* h, std::uint32_t) {
        // Answers yes whatever the flag is, so a plug-in is free to go on to rescan, which is only
        // counted.
        note<Call::audioPortsIsRescanFlagSupported, onMain> (h);
        return true;
    },
    [] (const clap_host_t* h, std::uint32_t) { note<Call::audioPortsRescan, onMain> (h); },
};
const clap_host_audio_ports_config_t ClapHostCallbacks::audioPortsConfig {
    [] (const clap_host_t* h) { note<Call::audioPortsConfigRescan, onMain> (h); },
};
// Both slots keep copies of the texts, since the pointers are the plug-in's. A null location or
// key stays distinct from an empty one; a null message becomes empty.
const clap_host_preset_load_t ClapHostCallbacks::presetLoad {
    [] (const clap_host_t* host, std::uint32_t kind, const char* location, const char* key, std::int32_t, const char* message) {
        auto& h = note<Call::presetLoadOnError, onMain> (host);
        h.presetFailures.push_back ({ kind, textOrNothing (location), textOrNothing (key), message != nullptr ? message : "" });
    },
    [] (const clap_host_t* host, std::uint32_t kind, const char* location, const char* key) {
        auto& h = note<Call::presetLoadLoaded, onMain> (host);
        h.loaded.push_back ({ kind, textOrNothing (location), textOrNothing (key), "" });
    },
};

// The thread that constructs the host becomes its main thread, and calls are judged by that from
// then on.
ClapHost::ClapHost (Offer offerToUse) : offer (offerToUse), mainThreadId (thisThread())
{
    host.clap_version = offer.version;
    host.host_data = this;
    host.name = "KOV test host";
    host.vendor = "KOV Audio";
    host.url = "";
    host.version = "1.0";
    host.get_extension = ClapHostCallbacks::getExtension;
    // get_extension is set whatever the offer says; these three follow hostCallbacks.
    if (offer.hostCallbacks)
    {
        host.request_restart = ClapHostCallbacks::requestRestart;
        host.request_process = ClapHostCallbacks::requestProcess;
        host.request_callback = ClapHostCallbacks::requestCallback;
    }
    // The list holds the address, so a host has to stay where it was constructed.
    liveHosts().push_back (this);
}

ClapHost::~ClapHost()
{
    auto& hosts = liveHosts();
    hosts.erase (std::remove (hosts.begin(), hosts.end(), this), hosts.end());
}

void ClapHost::attach (const clap_plugin_t* pluginToServe) noexcept
{
    // plugin is a plain pointer for the main loop. serving repeats in an atomic whether there is
    // one, because record may run on any thread. A null argument detaches.
    plugin = pluginToServe;
    serving.store (pluginToServe != nullptr, std::memory_order_release);
}

// The mark belongs to the current thread, so a scope has to end on the thread where it began.
ClapHost::AudioThreadScope::AudioThreadScope() noexcept { ++audioThreadDepth; }
ClapHost::AudioThreadScope::~AudioThreadScope() noexcept { --audioThreadDepth; }

bool ClapHost::isMainThread() const noexcept
{
    return thisThread() == mainThreadId;
}

bool ClapHost::isAudioThread() noexcept
{
    return audioThreadDepth > 0;
}

// A misplaced call counts in both arrays, so calls() includes it. Each counter stands alone and
// needs no order towards the others, hence relaxed.
void ClapHost::record (Call call, bool allowedHere) noexcept
{
    const auto index = static_cast<std::size_t> (call);
    counts[index].fetch_add (1, std::memory_order_relaxed);
    // A call while no plug-in is attached is misplaced on whatever thread it comes.
    if (! allowedHere || ! serving.load (std::memory_order_acquire))
        misplaced[index].fetch_add (1, std::memory_order_relaxed);
}

int ClapHost::calls (Call call) const noexcept
{
    return counts[static_cast<std::size_t> (call)].load (std::memory_order_relaxed);
}

// Two rescans from a wrong thread read "params.rescan x2; ". An empty text means that no call was
// misplaced.
std::string ClapHost::misplacedCalls() const
{
    std::string text;
    for (int i = 0; i < static_cast<int> (Call::numCalls); ++i)
        if (const auto n = misplaced[(std::size_t) i].load (std::memory_order_relaxed); n > 0)
            text += std::string (nameOf (static_cast<Call> (i))) + " x" + std::to_string (n) + "; ";
    return text;
}

std::uint32_t ClapHost::rescanFlags() const noexcept
{
    return rescans.load (std::memory_order_relaxed);
}

int ClapHost::audioThreadLogs() const noexcept
{
    return logsOnAudioThread.load (std::memory_order_relaxed);
}

// Forgets what was observed and keeps what is in force: timers, descriptors and a pending callback
// request stay, as the plug-in still counts on them.
void ClapHost::clearRecord()
{
    for (auto& c : counts)
        c.store (0);
    for (auto& m : misplaced)
        m.store (0);
    rescans.store (0);
    logsOnAudioThread.store (0);
    logLines.clear();
    loaded.clear();
    presetFailures.clear();
}

//==============================================================================
void ClapHost::dispatchCallbackRequest()
{
    // The request is taken and cleared in one step before the call, so a request made inside
    // on_main_thread is kept for the next dispatch. Without a plug-in it stays pending.
    if (plugin != nullptr && callbackRequested.exchange (false, std::memory_order_acq_rel))
        plugin->on_main_thread (plugin);
}

std::int64_t ClapHost::nextTimerDue() const noexcept
{
    // With no timers the result is the largest value, which leaves the wait of the main loop as it
    // was.
    std::int64_t due = std::numeric_limits<std::int64_t>::max();
    for (const auto& timer : timers)
        due = std::min (due, timer.dueNs);
    return due;
}

void ClapHost::fireDueTimers (std::int64_t now)
{
    if (plugin == nullptr || timers.empty())
        return;
    const auto* support = static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
    // The plug-in may register or unregister timers from on_timer: go by id.
    std::vector<clap_id> due;
    // Finds the due timers and sets their next time before the first callback, since on_timer may
    // change the vector under a running loop.
    for (auto& timer : timers)
    {
        if (timer.dueNs <= now)
        {
            due.push_back (timer.id);
            // The next time counts from now, so missed periods are not made up: with a period of
            // 10 ms, a timer due at 100 and served at 135 fires once and is next due at 145. A
            // period of 0 counts as 1 ms, or it would be due again at once.
            timer.dueNs = now + std::int64_t (std::max<std::uint32_t> (timer.periodMs, 1)) * 1'000'000;
        }
    }
    // An earlier on_timer may have unregistered a later timer of this round, so each id is looked
    // up again just before its call.
    for (const auto id : due)
        if (support != nullptr && support->on_timer != nullptr
            && std::any_of (timers.begin(), timers.end(), [id] (const auto& t) { return t.id == id; }))
            support->on_timer (plugin, id);
}

void ClapHost::runMainLoopOnce (int timeoutMs)
{
    const auto hosts = liveHosts();
    for (auto* host : hosts)
        host->dispatchCallbackRequest();

    // Wait for a descriptor, no longer than the first timer.
    const auto start = nowNs();
    // A negative timeout becomes 0, as poll would take it for an endless wait.
    std::int64_t waitNs = std::int64_t (std::max (timeoutMs, 0)) * 1'000'000;
    std::vector<pollfd> polled;
    std::vector<ClapHost*> owners;
    for (auto* host : hosts)
    {
        // The nearest timer of any host shortens the wait, and an overdue one makes it 0. With a
        // timeout of 50 ms and a timer due in 12.3 ms, 12.3 ms remain.
        waitNs = std::min (waitNs, std::max<std::int64_t> (host->nextTimerDue() - start, 0));
        for (const auto& entry : host->fds)
        {
            short events = 0;
            if ((entry.flags & CLAP_POSIX_FD_READ) != 0)
                events |= POLLIN;
            if ((entry.flags & CLAP_POSIX_FD_WRITE) != 0)
                events |= POLLOUT;
            // polled and owners grow together: owners[i] is the host that registered polled[i].
            polled.push_back ({ entry.fd, events, 0 });
            owners.push_back (host);
        }
    }
    // Rounds up, so 12.3 ms becomes 13. Rounded down to 12, the wait would end before the timer is
    // due and the pass would fire nothing.
    const int waitMs = static_cast<int> ((waitNs + 999'999) / 1'000'000);
    // With nothing to watch, the wait is a plain sleep. A poll that times out or fails skips the
    // descriptors, and the pass goes on to the timers either way.
    if (polled.empty())
    {
        if (waitMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (waitMs));
    }
    else if (::poll (polled.data(), polled.size(), waitMs) > 0)
    {
        for (std::size_t i = 0; i < polled.size(); ++i)
        {
            auto* host = owners[i];
            const auto revents = polled[i].revents;
            // An earlier on_fd in this pass may have unregistered the descriptor, so it is looked
            // up again before its plug-in hears of it.
            if (revents == 0 || host->plugin == nullptr
                || std::find (liveHosts().begin(), liveHosts().end(), host) == liveHosts().end()
                || std::none_of (host->fds.begin(), host->fds.end(), [&] (const auto& e) { return e.fd == polled[i].fd; }))
                continue;
            clap_posix_fd_flags_t flags = 0;
            if ((revents & POLLIN) != 0)
                flags |= CLAP_POSIX_FD_READ;
            if ((revents & POLLOUT) != 0)
                flags |= CLAP_POSIX_FD_WRITE;
            // poll reports these three even though they were not asked for. CLAP has a single flag
            // for them.
            if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                flags |= CLAP_POSIX_FD_ERROR;
            const auto* support = static_cast<const clap_plugin_posix_fd_support_t*> (
                host->plugin->get_extension (host->plugin, CLAP_EXT_POSIX_FD_SUPPORT));
            if (support != nullptr && support->on_fd != nullptr)
                support->on_fd (host->plugin, polled[i].fd, flags);
        }
    }

    // Read again, because the wait and the callbacks took time and timers may have come due
    // meanwhile.
    const auto now = nowNs();
    for (auto* host : liveHosts())
        host->fireDueTimers (now);
    // Serves the requests made by the descriptor and timer callbacks above in this same pass, so
    // they need not sit through another wait.
    for (auto* host : liveHosts())
        host->dispatchCallbackRequest();
}

void ClapHost::runMainLoopFor (int milliseconds)
{
    const auto end = nowNs() + std::int64_t (milliseconds) * 1'000'000;
    // Each pass gets the time that remains, rounded up: with 0.4 ms left it waits 1 ms and does
    // not spin on a wait of 0. A length of 0 or less runs no pass at all.
    for (auto now = nowNs(); now < end; now = nowNs())
        runMainLoopOnce (static_cast<int> ((end - now + 999'999) / 1'000'000));
}

bool ClapHost::runMainLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = nowNs() + std::int64_t (timeoutMs) * 1'000'000;
    // Waits in pieces of at most 5 ms, since the condition may come true without waking the loop,
    // for instance through another thread.
    while (! condition() && nowNs() < end)
        runMainLoopOnce (5);
    // Asked again, so a condition met in the last pass counts even when the time is up. It runs at
    // least twice, so asking must not change its answer.
    return condition();
}

//==============================================================================
namespace
{
// Serves saved bytes to a plug-in's load, in pieces as small as the behaviour says and with a
// failure where it says, and counts how the plug-in copes.
struct InStream
{
    // A reference: the caller's vector has to outlive the stream.
    const std::vector<std::uint8_t>& bytes;
    ClapStreamBehaviour behaviour;
    ClapStreamUse use;
    std::size_t position = 0;
    bool ended = false;

    // The stream points back at this object, so it must not be copied or moved once a plug-in may
    // read from it.
    clap_istream_t stream { this, [] (const clap_istream_t* s, void* buffer, std::uint64_t size) -> std::int64_t {
                               auto& self = *static_cast<InStream*> (s->ctx);
                               ++self.use.calls;
                               // Counts reads after the end or the failure was reported, for a
                               // caller that wants to know whether the plug-in stops there.
                               if (self.ended)
                                   ++self.use.callsAfterEnd;
                               if (self.behaviour.failAt && self.position >= *self.behaviour.failAt)
                               {
                                   self.ended = true;
                                   return -1;
                               }
                               // A read may yield less than asked for. With 100 bytes,
                               // largestPiece 40 and failAt 50, reads of 64 return 40, then 10,
                               // then -1: the limit below makes the position stop exactly at
                               // failAt.
                               auto n = std::min<std::uint64_t> ({ size, self.bytes.size() - self.position, self.behaviour.largestPiece });
                               if (self.behaviour.failAt)
                                   n = std::min<std::uint64_t> (n, *self.behaviour.failAt - self.position);
                               // A result of 0 tells the plug-in that the data has ended, while -1
                               // above reports an error.
                               if (n == 0)
                               {
                                   self.ended = true;
                                   return 0;
                               }
                               std::memcpy (buffer, self.bytes.data() + self.position, n);
                               self.position += n;
                               self.use.bytes += n;
                               return static_cast<std::int64_t> (n);
                           } };
};

// The counterpart for save: gathers what the plug-in writes, under the same limits on piece and
// failure.
struct OutStream
{
    std::vector<std::uint8_t> bytes;
    ClapStreamBehaviour behaviour;
    ClapStreamUse use;
    bool failed = false;

    clap_ostream_t stream { this, [] (const clap_ostream_t* s, const void* buffer, std::uint64_t size) -> std::int64_t {
                               auto& self = *static_cast<OutStream*> (s->ctx);
                               ++self.use.calls;
                               if (self.failed)
                                   ++self.use.callsAfterEnd;
                               // failAt counts the bytes accepted so far. What came in before the
                               // failure stays in bytes.
                               if (self.behaviour.failAt && self.bytes.size() >= *self.behaviour.failAt)
                               {
                                   self.failed = true;
                                   return -1;
                               }
                               // May take less than offered, so the plug-in has to look at the
                               // result and write the rest again.
                               auto n = std::min<std::uint64_t> (size, self.behaviour.largestPiece);
                               if (self.behaviour.failAt)
                                   n = std::min<std::uint64_t> (n, *self.behaviour.failAt - self.bytes.size());
                               const auto* from = static_cast<const std::uint8_t*> (buffer);
                               self.bytes.insert (self.bytes.end(), from, from + n);
                               self.use.bytes += n;
                               return static_cast<std::int64_t> (n);
                           } };
};
} // namespace

std::unique_ptr<ClapInstance> ClapInstance::create (const ClapModule& module, ClapHost::Offer offer, std::string& error,
                                                    const char* pluginId)
{
    const auto* factory = module.pluginFactory();
    if (factory == nullptr || factory->create_plugin == nullptr)
    {
        error = module.path() + " has no plug-in factory";
        return nullptr;
    }
    std::unique_ptr<ClapInstance> instance (new ClapInstance());
    // The host comes first because create_plugin needs it. The instance owns both, so a return
    // from here on cleans up through its destructor.
    instance->clapHost = std::make_unique<ClapHost> (offer);
    instance->clapPlugin = factory->create_plugin (factory, instance->clapHost->get(), pluginId);
    if (instance->clapPlugin == nullptr)
    {
        error = std::string ("the factory made no plug-in ") + (pluginId != nullptr ? pluginId : "(null)");
        return nullptr;
    }
    // Attached before init, so calls made during init count as placed. Calls made while the
    // factory was still creating the plug-in count as misplaced.
    instance->clapHost->attach (instance->clapPlugin);
    if (! instance->clapPlugin->init (instance->clapPlugin))
    {
        error = "init refused";
        // A plug-in that refused init is destroyed at once. The cleared pointer makes the
        // destructor return early, without using the plug-in again.
        instance->clapPlugin->destroy (instance->clapPlugin);
        instance->clapPlugin = nullptr;
        return nullptr;
    }
    // Looked up after init, since CLAP allows get_extension only from then on. It may be null, and
    // the parameter methods test for that.
    instance->params = instance->extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    return instance;
}

// Undoes the steps in reverse: editor, processing, activation, then the plug-in itself. The marks
// let it start from whatever state the instance was left in.
ClapInstance::~ClapInstance()
{
    if (clapPlugin == nullptr)
        return;
    closeGui();
    // stop_processing belongs on an audio thread, so a short-lived one makes the call.
    if (processing)
        onAudioThread ([this] { stopProcessing(); });
    if (active)
        deactivate();
    // Destroyed before the host lets go of it, so calls made during destroy still count as placed.
    clapPlugin->destroy (clapPlugin);
    clapHost->attach (nullptr);
}

// Runs the work on a new thread marked as audio and waits for it, so what the work refers to on
// the caller's stack stays valid. An exception leaving the work would end the process.
void ClapInstance::onAudioThread (const std::function<void()>& work)
{
    std::thread thread ([&work] {
        const ClapHost::AudioThreadScope audio;
        work();
    });
    thread.join();
}

bool ClapInstance::activate (double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames)
{
    const bool took = clapPlugin->activate (clapPlugin, sampleRate, minFrames, maxFrames);
    // A refused second activation does not undo the first: the mark stays set while the plug-in is
    // still active.
    active = active || took;
    return took;
}

void ClapInstance::deactivate()
{
    clapPlugin->deactivate (clapPlugin);
    active = false;
    // A plug-in that is not active does not process, so the destructor must not send a stop after
    // this.
    processing = false;
}

bool ClapInstance::startProcessing() noexcept
{
    const bool started = clapPlugin->start_processing (clapPlugin);
    processing = processing || started;
    return started;
}

void ClapInstance::stopProcessing() noexcept
{
    clapPlugin->stop_processing (clapPlugin);
    processing = false;
}

void ClapInstance::reset() noexcept
{
    clapPlugin->reset (clapPlugin);
}

clap_process_status ClapInstance::process (const float* const* input, float* const* output, std::uint32_t channels,
                                           std::uint32_t frames, const ClapEvents* in, ClapEvents* out) noexcept
{
    clap_audio_buffer_t inputs {};
    // CLAP uses one buffer struct for both directions, with pointers that are not const, hence the
    // cast.
    inputs.data32 = const_cast<float**> (input);
    inputs.channel_count = channels;
    clap_audio_buffer_t outputs {};
    outputs.data32 = const_cast<float**> (output);
    outputs.channel_count = channels;

    // Zeroing leaves the transport null, which tells the plug-in that the host runs free, without
    // tempo or position.
    clap_process_t call {};
    call.steady_time = steadyTime;
    call.frames_count = frames;
    call.audio_inputs = &inputs;
    call.audio_outputs = &outputs;
    call.audio_inputs_count = 1;
    call.audio_outputs_count = 1;
    // The plug-in gets an empty list rather than a null one.
    call.in_events = (in != nullptr ? in : &noEvents)->input();
    if (out == nullptr)
    {
        // Emptied first, or the events of earlier blocks would fill the list and later pushes be
        // refused.
        droppedEvents.clear();
        out = &droppedEvents;
    }
    call.out_events = out->output();
    // The call already holds the start of this block, so the sum is for the next one: two blocks
    // of 64 frames start 64 apart. It advances whatever status the plug-in returns.
    steadyTime += frames;
    return clapPlugin->process (clapPlugin, &call);
}

// Passes the struct on as it stands, for calls that process() cannot form. steadyTime does not
// advance.
clap_process_status ClapInstance::processRaw (const clap_process_t& call) noexcept
{
    return clapPlugin->process (clapPlugin, &call);
}

//==============================================================================
std::uint32_t ClapInstance::paramCount() const noexcept
{
    // Without the params extension a plug-in counts as having no parameters.
    return params != nullptr ? params->count (clapPlugin) : 0;
}

std::optional<clap_param_info_t> ClapInstance::paramInfo (std::uint32_t index) const noexcept
{
    clap_param_info_t info {};
    // nullopt stands for both a missing extension and a refused index; the same holds for the
    // methods below.
    if (params == nullptr || ! params->get_info (clapPlugin, index, &info))
        return std::nullopt;
    return info;
}

std::optional<double> ClapInstance::paramValue (clap_id id) const noexcept
{
    double value = 0.0;
    if (params == nullptr || ! params->get_value (clapPlugin, id, &value))
        return std::nullopt;
    return value;
}

std::optional<std::string> ClapInstance::valueToText (clap_id id, double value, std::uint32_t capacity) const
{
    // The buffer is one byte longer than the plug-in is told, and its last byte ends the text at
    // the latest. With a capacity of 4, a "1.5" written without an end comes back with one filler,
    // four characters long, while a text properly ended has at most three.
    std::vector<char> text (std::size_t (capacity) + 1, '\x7f');
    text.back() = '\0';
    if (params == nullptr || ! params->value_to_text (clapPlugin, id, value, text.data(), capacity))
        return std::nullopt;
    // A text that does not end inside its capacity shows as the filler that followed it.
    return std::string (text.data());
}

std::optional<double> ClapInstance::textToValue (clap_id id, const char* text) const noexcept
{
    double value = 0.0;
    if (params == nullptr || ! params->text_to_value (clapPlugin, id, text, &value))
        return std::nullopt;
    return value;
}

// CLAP wants this on the audio thread while the plug-in is active and on the main thread
// otherwise, and not during process. The caller has to see to that.
void ClapInstance::flush (const ClapEvents* in, ClapEvents* out) noexcept
{
    if (params == nullptr)
        return;
    if (out == nullptr)
    {
        droppedEvents.clear();
        out = &droppedEvents;
    }
    params->flush (clapPlugin, (in != nullptr ? in : &noEvents)->input(), out->output());
}

std::optional<std::vector<std::uint8_t>> ClapInstance::saveState (ClapStreamBehaviour behaviour, ClapStreamUse* use)
{
    const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    if (state == nullptr)
        return std::nullopt;
    OutStream stream;
    stream.behaviour = behaviour;
    const bool saved = state->save (clapPlugin, &stream.stream);
    // Handed over before the result is looked at, so a caller learns how the stream was used after
    // a failed save as well.
    if (use != nullptr)
        *use = stream.use;
    if (! saved)
        return std::nullopt;
    // bytes is a member and not a local variable, so without the move it would be copied.
    return std::move (stream.bytes);
}

bool ClapInstance::loadState (const std::vector<std::uint8_t>& bytes, ClapStreamBehaviour behaviour, ClapStreamUse* use)
{
    const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    if (state == nullptr)
        return false;
    // The stream reads straight from the caller's vector and lives only for this call.
    InStream stream { bytes, behaviour };
    const bool loaded = state->load (clapPlugin, &stream.stream);
    if (use != nullptr)
        *use = stream.use;
    return loaded;
}

// Tries the current id and then the older one. False means that the plug-in has no such extension
// or refused the location; the reason for a refusal, if given, is in the host's presetFailures.
bool ClapInstance::loadPreset (std::uint32_t locationKind, const char* location, const char* loadKey)
{
    const auto* presets = extension<clap_plugin_preset_load_t> (CLAP_EXT_PRESET_LOAD);
    if (presets == nullptr)
        presets = extension<clap_plugin_preset_load_t> (CLAP_EXT_PRESET_LOAD_COMPAT);
    return presets != nullptr && presets->from_location (clapPlugin, locationKind, location, loadKey);
}

//==============================================================================
bool ClapInstance::openGui (int left, int top)
{
    // A second call changes nothing, and the new position is not applied.
    if (isGuiOpen())
        return true;
    const auto* gui = extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    auto& x = Xlib::get();
    Display* display = x.display;
    // create stands last in the chain, so a failure up to here leaves nothing to undo.
    if (gui == nullptr || display == nullptr || ! gui->is_api_supported (clapPlugin, CLAP_WINDOW_API_X11, false)
        || ! gui->create (clapPlugin, CLAP_WINDOW_API_X11, false))
        return false;
    // Set as soon as create succeeded, so closeGui destroys the editor when a later step fails.
    guiCreated = true;
    // The size has to be known before the parent is made, and X refuses a window without width or
    // height.
    if (! gui->get_size (clapPlugin, &width, &height) || width == 0 || height == 0)
    {
        closeGui();
        return false;
    }

    // DefaultScreen, RootWindow and BlackPixel are macros that read the Display struct, so they
    // need no function from the table.
    const auto screen = DefaultScreen (display);
    parentWindow = x.createSimpleWindow (display, RootWindow (display, screen), left, top, width, height, 0,
                                         BlackPixel (display, screen), BlackPixel (display, screen));
    x.mapWindow (display, parentWindow);
    // Brings the requests to the server now: a plug-in with its own connection could otherwise be
    // given a window that the server does not know yet.
    x.sync (display, False);

    clap_window_t window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parentWindow;
    if (! gui->set_parent (clapPlugin, &window) || ! gui->show (clapPlugin))
    {
        closeGui();
        return false;
    }
    return true;
}

// Also clears up after an openGui that stopped half way: the editor and the parent window are each
// undone only if they were made.
void ClapInstance::closeGui()
{
    const auto* gui = extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    if (guiCreated && gui != nullptr)
    {
        // The editor goes before the parent window, since the server destroys a window's children
        // along with it.
        gui->hide (clapPlugin);
        gui->destroy (clapPlugin);
    }
    guiCreated = false;
    if (parentWindow != 0)
    {
        // The display is not tested: parentWindow is set only after openGui found a connection,
        // and that connection stays open.
        auto& x = Xlib::get();
        x.destroyWindow (x.display, parentWindow);
        x.sync (x.display, False);
    }
    parentWindow = 0;
    width = height = 0;
}

//==============================================================================
struct ClapPresetIndexer::Receiver
{
    // Errors go to the indexer, so they outlast the receiver, which lives for a single metadata
    // call.
    ClapPresetIndexer& indexer;
    // begin_preset opens an entry, and the calls after it add to the last one.
    std::vector<Preset> presets;
    clap_preset_discovery_metadata_receiver_t table {};

    explicit Receiver (ClapPresetIndexer& owner) : indexer (owner)
    {
        table.receiver_data = this;
        table.on_error = [] (const clap_preset_discovery_metadata_receiver_t* r, std::int32_t, const char* message) {
            of (r).indexer.errorMessages.push_back (message != nullptr ? message : "");
        };
        table.begin_preset = [] (const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char* key) {
            of (r).presets.push_back ({ name != nullptr ? name : "", textOrNothing (key), {}, 0 });
            return true;
        };
        table.add_plugin_id = [] (const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id) {
            // Details that arrive before the first begin_preset have no entry to go to and are
            // dropped.
            if (auto* preset = current (r); preset != nullptr && id != nullptr)
                preset->pluginIds.emplace_back (id->abi != nullptr ? id->abi : "", id->id != nullptr ? id->id : "");
        };
        // Details of no interest here still get a function that does nothing, so that the plug-in
        // can call each slot.
        table.set_soundpack_id = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        table.set_flags = [] (const clap_preset_discovery_metadata_receiver_t* r, std::uint32_t flags) {
            if (auto* preset = current (r))
                preset->flags = flags;
        };
        table.add_creator = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        table.set_description = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        table.set_timestamps = [] (const clap_preset_discovery_metadata_receiver_t*, clap_timestamp, clap_timestamp) {};
        table.add_feature = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        table.add_extra_info = [] (const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};
    }

    static Receiver& of (const clap_preset_discovery_metadata_receiver_t* r) { return *static_cast<Receiver*> (r->receiver_data); }
    // The pointer holds only until the next begin_preset, which may move the vector's storage.
    static Preset* current (const clap_preset_discovery_metadata_receiver_t* r)
    {
        auto& presets = of (r).presets;
        return presets.empty() ? nullptr : &presets.back();
    }
};

// The factory may be null when the bundle has no preset discovery; providers and start test for
// it.
ClapPresetIndexer::ClapPresetIndexer (const ClapModule& module) : factory (module.presetDiscoveryFactory())
{
    indexer.clap_version = CLAP_VERSION;
    indexer.name = "KOV test host";
    indexer.vendor = "KOV Audio";
    indexer.url = "";
    indexer.version = "1.0";
    indexer.indexer_data = this;
    indexer.declare_filetype = [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*) { return true; };
    indexer.declare_location = [] (const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* location) {
        // The strings belong to the provider, so the accepted location is copied. Null is turned
        // down and leaves no entry.
        if (location == nullptr)
            return false;
        static_cast<ClapPresetIndexer*> (i->indexer_data)
            ->declared.push_back ({ location->flags, location->name != nullptr ? location->name : "", location->kind,
                                    textOrNothing (location->location) });
        return true;
    };
    indexer.declare_soundpack = [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_soundpack_t*) { return true; };
    indexer.get_extension = [] (const clap_preset_discovery_indexer_t*, const char*) -> const void* { return nullptr; };
}

ClapPresetIndexer::~ClapPresetIndexer()
{
    if (provider != nullptr)
        provider->destroy (provider);
}

std::vector<ClapPresetIndexer::Provider> ClapPresetIndexer::providers() const
{
    std::vector<Provider> found;
    if (factory == nullptr)
        return found;
    // A null descriptor is skipped, so a place in the result need not be the factory's index.
    // start therefore goes by id.
    for (std::uint32_t i = 0, n = factory->count (factory); i < n; ++i)
        if (const auto* d = factory->get_descriptor (factory, i))
            found.push_back ({ d->id != nullptr ? d->id : "", d->name != nullptr ? d->name : "", d->vendor != nullptr ? d->vendor : "" });
    return found;
}

bool ClapPresetIndexer::start (const char* providerId)
{
    // One provider at a time: the earlier one and its declared locations go before the new one
    // starts. Collected error messages stay.
    if (provider != nullptr)
        provider->destroy (provider);
    provider = nullptr;
    declared.clear();
    if (factory == nullptr)
        return false;
    provider = factory->create (factory, &indexer, providerId);
    // The locations are declared through the indexer's callbacks, typically within init. A
    // provider that refuses init stays in the member until the next start or the destructor
    // destroys it.
    return provider != nullptr && provider->init (provider);
}

std::optional<std::vector<ClapPresetIndexer::Preset>> ClapPresetIndexer::metadata (std::uint32_t kind, const char* location)
{
    if (provider == nullptr)
        return std::nullopt;
    Receiver receiver (*this);
    // On failure the presets gathered so far go with the receiver, while the messages stay in the
    // indexer to tell why.
    if (! provider->get_metadata (provider, kind, location, &receiver.table))
        return std::nullopt;
    // Moved for the same reason as the bytes in saveState: a member of a local variable would be
    // copied.
    return std::move (receiver.presets);
}
} // namespace kov::host
