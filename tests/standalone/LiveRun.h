#pragma once

#include "GateModel.h"
#include "JackServer.h"
#include "JackTestClient.h"
#include "Program.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

// One live run of the program on a private JACK server, as the audio tests use it: the server
// (48 kHz, the given period), the tests' own client standing in for the audio interface, the
// settings file that makes the program use it, and the program itself.
namespace kov::test
{
constexpr int liveRate = 48000;

struct LiveRig
{
    int outputs = 2, inputs = 2; // the client's ports: the program's inputs and outputs
    int period = 1024;
    std::optional<bool> muteInput = false;
    std::optional<juce::MemoryBlock> pluginState;
    std::string executable = KOV_PROGRAM;
    EnvironmentChanges environment;
    bool writeSettings = true; // false: start from what the last run saved
};

struct LiveResult
{
    std::string failure;   // why the run could not be made; empty when it was
    Channels recording;    // what came back, from the cycle the signal started in
    // Xruns from the moment the signal starts until the recording ends, and the server's log of
    // those cycles; the xruns of the program's start and quitting are counted apart.
    int xruns = 0, gaps = 0, xrunsStartingOrQuitting = 0;
    JackServer::XrunLines serverXruns;
    std::optional<int> exitStatus;
    std::string programErrors;

    bool disturbed() const { return xruns > 0 || gaps > 0; }
};

// Starts everything, plays `signal` from the start of a cycle once the program is connected,
// records `recordFrames`, then stops the program with SIGTERM. `home` keeps the settings.
LiveResult playLive (const ScratchFolder& home, const LiveRig&, const Channels& signal, int recordFrames,
                     const std::function<void (JackServer&, Program&)>& whileRunning = {});

// Frames of silence after which a fresh gate with these settings rests where any longer silence
// would leave it; the program's gate has been running on silence since it started.
int framesToSettle (const GateSettings&, int period);

// The model's output for the signal after that silence, from a fresh state.
Channels modelAfterSilence (const GateSettings&, const Channels& signal, int silence);

// A plug-in's saved state with one of the factory presets chosen.
juce::MemoryBlock stateWithPreset (const juce::String& name);

// The raw parameter values a fresh plug-in holds after restoring `state`, as the program does.
GateSettings settingsAfterRestoring (const juce::MemoryBlock* state);

// Plays `signal` after `silence` frames of silence and compares what comes back with `expected`.
// An xrun may drop or repeat a cycle, so a run that had one and does not match is made again,
// three times at most; a run without xruns must match. `exitStatus` gets the program's last one.
::testing::AssertionResult playMatching (const ScratchFolder& home, const LiveRig&, const Channels& signal, int silence,
                                         const Channels& expected, std::optional<int>& exitStatus);

// Silence of `silence` frames, then the signal, on each channel.
Channels afterSilence (const Channels& signal, int silence);

// Compares what came back with the model's output, which must start a whole number of periods
// after the signal did (JACK runs the loop client -> program -> client over two cycles).
::testing::AssertionResult matchesAfterWholePeriods (const Channels& recording, const Channels& expected, int signalStart,
                                                     int period);
} // namespace kov::test
