/*
 * Captures JACK input into a buffer indexed by transport position, with two threads sharing the
 * work. The caller's thread arms the recorder, starts the transport and polls a count of frames
 * filled, while JACK's process callback copies each rolling cycle to its place and raises that
 * count. Until the transport rolls, the callback keeps the latest cycle aside, to become the start
 * of the recording.
 */
#include "JackTransportRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kov::test::daw
{
JackTransportRecorder::JackTransportRecorder (const std::string& serverName, const std::string& clientName, int numInputs,
                                              int frames, int leadFrames)
    : lead ((size_t) leadFrames),
      recorded ((size_t) numInputs, std::vector<float> ((size_t) frames, 0.0f)),
      beforeRolling ((size_t) numInputs, std::vector<float> ((size_t) leadFrames, 0.0f)),
      written ((size_t) frames, 0),
      cycle ((size_t) numInputs),
      held ((size_t) numInputs)
{
    // These pointers stay valid because beforeRolling is never resized, so the saved cycle can go
    // through keep() like live port buffers.
    for (size_t port = 0; port < held.size(); ++port)
        held[port] = beforeRolling[port].data();
    jack_status_t status {};
    client = jack_client_open (clientName.c_str(), jack_options_t (JackNoStartServer | JackServerName | JackUseExactName), &status,
                               serverName.c_str());
    if (client == nullptr)
    {
        whyNot = "cannot open JACK client '" + clientName + "' on server '" + serverName + "' (status " + std::to_string (status) + ")";
        return;
    }
    // The lead is filled from a single saved cycle, so it has to be exactly one buffer long.
    if (lead != 0 && lead != jack_get_buffer_size (client))
    {
        whyNot = "a lead of " + std::to_string (lead) + " frames is not the server's period";
        return;
    }
    for (int i = 0; i < numInputs; ++i)
        inputs.push_back (jack_port_register (client, ("in_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsInput, 0));
    jack_set_process_callback (client, process, this);
    jack_set_xrun_callback (client, onXrun, this);
    // A port that failed to register is null, and is caught here before activation lets process()
    // use it.
    if (std::count (inputs.begin(), inputs.end(), nullptr) > 0 || jack_activate (client) != 0)
        whyNot = "cannot register or activate the ports of JACK client '" + clientName + "'";
}

JackTransportRecorder::~JackTransportRecorder()
{
    if (client != nullptr)
    {
        jack_deactivate (client);
        jack_client_close (client);
    }
}

bool JackTransportRecorder::connect (const std::string& source, int input)
{
    return whyNot.empty() && input < (int) inputs.size()
           && jack_connect (client, source.c_str(), jack_port_name (inputs[(size_t) input])) == 0;
}

bool JackTransportRecorder::portExists (const std::string& name) const
{
    return client != nullptr && jack_port_by_name (client, name.c_str()) != nullptr;
}

bool JackTransportRecorder::record (double seconds)
{
    if (! whyNot.empty() || armed.load())
        return false;
    jack_transport_stop (client);
    jack_transport_locate (client, 0);
    xrunCount.store (0);
    // Arming comes after the rewind and before the start, so the callback can save a stopped cycle
    // for the lead.
    armed.store (true, std::memory_order_release);
    jack_transport_start (client);

    const long frames = (long) written.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (framesWritten.load (std::memory_order_acquire) < frames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    jack_transport_stop (client);
    armed.store (false);
    return framesWritten.load() >= frames;
}

void JackTransportRecorder::keep (const std::vector<const float*>& in, size_t from, size_t to, size_t at)
{
    const size_t length = written.size();
    if (at >= length || from >= to)
        return;
    // Cuts off what runs past the end: with 10 frames in all, 4 arriving at 8 leave room for 2.
    const size_t count = std::min (to - from, length - at);
    for (size_t port = 0; port < inputs.size(); ++port)
        std::memcpy (recorded[port].data() + at, in[port] + from, count * sizeof (float));
    long fresh = 0;
    for (size_t i = at; i < at + count; ++i)
    {
        // A frame counts only the first time it is filled, so replayed positions cannot make an
        // incomplete recording look whole.
        fresh += written[i] == 0 ? 1 : 0;
        written[i] = 1;
    }
    // Release pairs with the acquire load in record(): once the count is seen there, the samples
    // behind it are visible too.
    framesWritten.fetch_add (fresh, std::memory_order_release);
}

int JackTransportRecorder::process (jack_nframes_t frames, void* arg)
{
    auto& self = *static_cast<JackTransportRecorder*> (arg);
    if (! self.armed.load (std::memory_order_acquire))
        return 0;

    jack_position_t position {};
    const bool rolling = jack_transport_query (self.client, &position) == JackTransportRolling;
    auto& in = self.cycle;
    for (size_t port = 0; port < self.inputs.size(); ++port)
        in[port] = static_cast<const float*> (jack_port_get_buffer (self.inputs[port], frames));

    if (! rolling)
    {
        self.rolledLastCycle = false;
        // Each cycle that is not rolling, a starting one included, overwrites the last, so the one
        // just before the roll remains. The size test keeps the copy inside the buffer and skips
        // it when there is no lead.
        if (self.lead == frames)
            for (size_t port = 0; port < self.inputs.size(); ++port)
                std::memcpy (self.beforeRolling[port].data(), in[port], frames * sizeof (float));
        return 0;
    }

    // With lead and period 1024, the saved cycle fills frames 0 to 1023 and the cycle at position
    // 0 goes to 1024.
    if (! self.rolledLastCycle && position.frame == 0 && self.lead > 0)
        self.keep (self.held, 0, self.lead, 0);
    else if (self.rolledLastCycle && position.frame != self.expectedFrame)
    {
        // After a 1024-frame cycle at 2048 the next is due at 3072; one at 4096 counts as a jump,
        // yet is still stored by its own position.
        self.jumpCount.fetch_add (1, std::memory_order_relaxed);
    }
    self.rolledLastCycle = true;
    self.expectedFrame = position.frame + frames;
    self.keep (in, 0, frames, position.frame + self.lead);
    return 0;
}

int JackTransportRecorder::onXrun (void* arg)
{
    static_cast<JackTransportRecorder*> (arg)->xrunCount.fetch_add (1, std::memory_order_relaxed);
    return 0;
}
} // namespace kov::test::daw
