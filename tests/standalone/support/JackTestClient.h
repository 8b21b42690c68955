#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <vector>

namespace kov::test
{
using Channels = std::vector<std::vector<float>>;

// The tests' own JACK client: output ports that play a signal into the program, input ports that
// record what comes back, both starting at the same cycle. Its process callback only copies
// between buffers allocated beforehand.
class JackTestClient
{
public:
    JackTestClient (const std::string& serverName, const std::string& clientName, int numOutputs, int numInputs);
    ~JackTestClient();

    JackTestClient (const JackTestClient&) = delete;
    JackTestClient& operator= (const JackTestClient&) = delete;

    // Empty when the client runs; otherwise why it does not.
    const std::string& failure() const { return whyNot; }
    const std::string& name() const { return clientName; }

    // True once every port of ours is connected to something.
    bool allPortsConnected() const;
    // Waits until allPortsConnected(); false if that did not happen in `seconds`.
    bool waitUntilConnected (double seconds) const;
    // Which of our output (or input) ports are connected to something, as JUCE writes channel
    // bits: "10" is the second port alone.
    std::string connectedPorts (bool outputs) const;

    // From the start of the next cycle, plays `signal` (one row per output port, then silence) and
    // records every input port for `recordFrames` frames.
    void play (Channels signal, int recordFrames);
    // Waits until the recording is complete; false if it is not after `seconds`.
    bool waitUntilRecorded (double seconds) const;
    const Channels& recording() const { return recorded; }

    // Xruns the server reported to us since we started, and cycles of ours during a recording that
    // did not follow the previous one.
    int xruns() const { return xrunCount.load(); }
    int gapsWhileRecording() const { return gaps.load(); }
    // Cycles we have run since we started.
    long cycles() const { return cycleCount.load(); }

    jack_nframes_t periodFrames() const;

private:
    static int process (jack_nframes_t frames, void* self);
    static int onXrun (void* self);

    std::string clientName, whyNot;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> outputs, inputs;

    enum State : int { Idle, Armed, Recording, Done };
    std::atomic<int> state { Idle };
    Channels toPlay, recorded;
    size_t position = 0, length = 0;
    jack_nframes_t lastFrameTime = 0;

    std::atomic<int> xrunCount { 0 }, gaps { 0 };
    std::atomic<long> cycleCount { 0 };
};
} // namespace kov::test
