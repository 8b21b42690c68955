#pragma once

// What a DAW did with KOV GATE in one of its formats, in a session of the test's own making: one
// row of the table in DawTest.cpp. Each DAW's driver fills it by running the DAW as a user's
// machine runs it (its own scanner, session files, transport and save), in a home, folders and
// servers of its own.

#include <map>
#include <string>
#include <vector>

namespace kov::test::daw
{
enum class Format { vst3, lv2, clap };

using Audio = std::vector<std::vector<float>>; // [channel][frame]

// What the DAW's own scanner reported of the plug-ins it found in the row's folder (a field it
// does not report stays empty).
struct Found
{
    std::string name, maker, category;
    int inputs = 0, outputs = 0;
};

struct DawRun
{
    // What the DAW did not do that the row asked of it, with its log; empty if it did everything.
    std::string failure;

    std::vector<Found> found;

    Audio input;         // what the track played into the plug-in
    Audio played, model; // the DAW's output with the settings made through it; the gate model's
    // The two are equal bit for bit from this frame on; where it is not 0, why not before it.
    int exactFrom = 0;
    std::string notExact;
    // Where the DAW does not start the plug-in fresh: the model started in the state the DAW
    // leaves the gate in, which the DAW's output must equal bit for bit throughout. Else empty.
    Audio modelAsStarted;

    Audio reopened;    // the same session after it was saved, closed and opened again
    Audio bypassed;    // with the plug-in's BYPASS on
    Audio deactivated; // while the DAW itself has the plug-in deactivated; empty if it has no such control
    Audio switchedOff; // while the DAW's own on/off switch of the plug-in is off, where it has one apart from deactivating
    Audio reactivated; // once the DAW has activated (and switched on) the plug-in again: the same as `played`

    // The parameter values the test set through the DAW, and what the session it saved holds.
    std::map<std::string, float> wanted, saved;
};

// `audio` as a float WAV, as a user's recording would be, without the PEAK chunk libsndfile
// would add (it holds the time of writing). False if it cannot be written whole.
bool writeFloatWave (const std::string& path, const Audio& audio, int sampleRate);

DawRun runArdour (Format format);
DawRun runQtractor (Format format);
} // namespace kov::test::daw
