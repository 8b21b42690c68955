#pragma once

// Which libsndfile format an output is written in: the input's, unless --format, --float or
// --bits (or, for a single output file, its extension) say otherwise.

#include <sndfile.h>

#include <string>

namespace kov::render
{
struct FormatRequest
{
    std::string container; // lower case: "flac", "wav", "ogg", ...; empty: the input's
    bool floatSamples = false;
    int bits = 0;
};

// Whether libsndfile writes a container of this name (an extension: "wav", "flac", "ogg", ...).
bool isContainerName (const std::string& name);

// The output's format for an input of `input`'s format, rate and channels; false, with the
// reason in `error`, when libsndfile cannot write what was asked.
bool chooseOutputFormat (const SF_INFO& input, const FormatRequest& request, int& format, std::string& error);

// True for sample types held as integers, which clip at full scale.
bool isIntegerFormat (int format);
} // namespace kov::render
