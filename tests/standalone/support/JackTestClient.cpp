/*
 * Plays a signal through JACK output ports and records the input ports over the same cycles. The
 * constructor registers the ports and activates the client, after which JACK's own thread calls
 * process() for each cycle. play() fills the buffers and hands them over by storing Armed in
 * `state`; process() moves on to Recording and then Done, which waitUntilRecorded() polls for.
 * Read the recording only after Done, because the callback writes into it until then.
 */
#include "JackTestClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kov::test
{
JackTestClient::JackTestClient (const std::string& serverName, const std::string& name, int numOutputs, int numInputs)
    : clientName (name)
{
    jack_status_t status {};
    // JackUseExactName makes the open fail if the name is taken instead of renaming the client,
    // and JackNoStartServer keeps JACK from launching a server. JackServerName is what makes it
    // read the last argument.
    client = jack_client_open (name.c_str(), jack_options_t (JackNoStartServer | JackServerName | JackUseExactName), &status,
                               serverName.c_str());
    if (client == nullptr)
    {
        whyNot = "cannot open JACK client '" + name + "' on server '" + serverName + "' (status " + std::to_string (status) + ")";
        return;
    }

    for (int i = 0; i < numOutputs; ++i)
        outputs.push_back (jack_port_register (client, ("out_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsOutput, 0));
    for (int i = 0; i < numInputs; ++i)
        inputs.push_back (jack_port_register (client, ("in_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsInput, 0));

    jack_set_process_callback (client, process, this);
    jack_set_xrun_callback (client, onXrun, this);
    // A port that failed to register is null, and the || then skips jack_activate, so process()
    // does not run with null ports.
    if (std::count (outputs.begin(), outputs.end(), nullptr) + std::count (inputs.begin(), inputs.end(), nullptr) > 0
        || jack_activate (client) != 0)
        whyNot = "cannot register or activate the ports of JACK client '" + name + "'";
}

JackTestClient::~JackTestClient()
{
    if (client != nullptr)
    {
        jack_deactivate (client);
        jack_client_close (client);
    }
}

jack_nframes_t JackTestClient::periodFrames() const { return client != nullptr ? jack_get_buffer_size (client) : 0; }

bool JackTestClient::allPortsConnected() const
{
    for (const auto* port : outputs)
        if (jack_port_connected (port) == 0)
            return false;
    for (const auto* port : inputs)
        if (jack_port_connected (port) == 0)
            return false;
    // Without a client both lists are empty and the loops pass, so this test is what gives false.
    return client != nullptr;
}

std::string JackTestClient::connectedPorts (bool ofOutputs) const
{
    std::string bits;
    // Each bit goes in front, so the first port ends up rightmost: with only the first of two
    // connected, bits is "01" and the result "1".
    for (const auto* port : ofOutputs ? outputs : inputs)
        bits.insert (bits.begin(), jack_port_connected (port) != 0 ? '1' : '0');
    const auto first = bits.find ('1');
    return first == std::string::npos ? "0" : bits.substr (first);
}

bool JackTestClient::waitUntilConnected (double seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! allPortsConnected())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

void JackTestClient::play (Channels signal, int recordFrames)
{
    state.store (Idle);
    // process() indexes toPlay by output port, so missing rows are added empty and play as
    // silence, and surplus rows are dropped.
    signal.resize (outputs.size());
    toPlay = std::move (signal);
    recorded.assign (inputs.size(), std::vector<float> ((size_t) recordFrames, 0.0f));
    length = (size_t) recordFrames;
    gaps.store (0);
    state.store (Armed, std::memory_order_release);
}

bool JackTestClient::waitUntilRecorded (double seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (state.load (std::memory_order_acquire) != Done)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

int JackTestClient::process (jack_nframes_t frames, void* arg)
{
    auto& self = *static_cast<JackTestClient*> (arg);
    self.cycleCount.fetch_add (1, std::memory_order_relaxed);

    int current = self.state.load (std::memory_order_acquire);
    const jack_nframes_t frameTime = jack_last_frame_time (self.client);
    if (current == Armed)
    {
        self.position = 0;
        current = Recording;
    }
    else if (current == Recording && frameTime != self.lastFrameTime + frames)
    {
        // With 256-frame cycles, a cycle at 1024 must be followed by one at 1280; any other time
        // counts as one gap, however long.
        self.gaps.fetch_add (1, std::memory_order_relaxed);
    }
    self.lastFrameTime = frameTime;

    for (size_t port = 0; port < self.outputs.size(); ++port)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (self.outputs[port], frames));
        size_t written = 0;
        if (current == Recording)
        {
            const auto& row = self.toPlay[port];
            if (self.position < row.size())
            {
                // With a 600-frame row and 256-frame cycles, the third cycle copies 88 frames and
                // the memset below clears the other 168.
                written = std::min<size_t> (frames, row.size() - self.position);
                std::memcpy (out, row.data() + self.position, written * sizeof (float));
            }
        }
        std::memset (out + written, 0, (frames - written) * sizeof (float));
    }

    if (current == Recording)
    {
        const size_t n = std::min<size_t> (frames, self.length - self.position);
        for (size_t port = 0; port < self.inputs.size(); ++port)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (self.inputs[port], frames));
            std::memcpy (self.recorded[port].data() + self.position, in, n * sizeof (float));
        }
        // Advanced only after both port loops, so a frame index means the same cycle in toPlay and
        // in recorded.
        self.position += n;
        if (self.position >= self.length)
            current = Done;
        // The release makes the copied samples visible to the thread whose acquire load sees Done.
        self.state.store (current, std::memory_order_release);
    }
    return 0;
}

int JackTestClient::onXrun (void* arg)
{
    static_cast<JackTestClient*> (arg)->xrunCount.fetch_add (1, std::memory_order_relaxed);
    return 0;
}
} // namespace kov::test
