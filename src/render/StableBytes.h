#pragma once

// libsndfile writes two things from the clock that SFC_SET_ADD_PEAK_CHUNK does not keep out: the
// time in an RF64 file's PEAK chunk (written with the header when the file is opened), and the
// serial number of an Ogg stream (Vorbis, Opus), drawn from the time of day. Both are set to fixed
// values in the finished file, so the same render writes the same bytes whenever it runs.

namespace kov::render
{
// `fd`: the finished output, open for reading and writing; `format`: its libsndfile format.
// False if the file could not be read or written back.
bool settleClockFields (int fd, int format);
} // namespace kov::render
