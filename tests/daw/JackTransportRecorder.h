#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <vector>

namespace kov::test::daw
{
// A JACK client of the tests that rolls the server's transport from frame 0 and records its input
// ports by transport position, from `lead` frames (none, or one period) before frame 0: a DAW that
// starts playing in the last cycle before the transport rolls (Qtractor answers JACK's sync
// callback ready and rolls at once) plays its frame f at transport frame f - lead, which lands at
// frame f of the recording. Its process callback only copies into buffers allocated beforehand.
class JackTransportRecorder
{
public:
    // Records `frames` frames of each of `numInputs` input ports; `lead` is 0 or the period.
    JackTransportRecorder (const std::string& serverName, const std::string& clientName, int numInputs, int frames, int lead);
    ~JackTransportRecorder();
    JackTransportRecorder (const JackTransportRecorder&) = delete;
    JackTransportRecorder& operator= (const JackTransportRecorder&) = delete;

    // Empty when the client runs; otherwise why it does not.
    const std::string& failure() const { return whyNot; }

    // Connects `source` (a port of another client) to our input `input`; false if JACK refuses.
    bool connect (const std::string& source, int input);
    // Whether a port of that full name exists on the server.
    bool portExists (const std::string& name) const;

    // Stops the transport, puts it at frame 0, then rolls it and records every input until the
    // recording is whole; then stops it again. False if it is not whole after `seconds`. Once.
    bool record (double seconds);
    const std::vector<std::vector<float>>& recording() const { return recorded; }

    // Cycles that rolled while recording but did not follow the one before (an xrun, or the
    // transport moved), and xruns the server reported to us since the recording began.
    int jumps() const { return jumpCount.load(); }
    int xruns() const { return xrunCount.load(); }

private:
    static int process (jack_nframes_t frames, void* self);
    static int onXrun (void* self);
    void keep (const std::vector<const float*>& in, size_t from, size_t to, size_t at);

    std::string whyNot;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputs;

    const size_t lead;
    std::vector<std::vector<float>> recorded, beforeRolling; // the last cycle before it rolled
    std::vector<char> written;                               // per frame of the recording
    std::vector<const float*> cycle, held;                   // this cycle's buffers; beforeRolling's
    std::atomic<bool> armed { false };
    std::atomic<long> framesWritten { 0 };
    jack_nframes_t expectedFrame = 0;
    bool rolledLastCycle = false;
    std::atomic<int> jumpCount { 0 }, xrunCount { 0 };
};
} // namespace kov::test::daw
