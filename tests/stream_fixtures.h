// Files for the stream-layer tests: sources of exact lengths, encoded at test time by lame
// and ffmpeg, decoded by us through the stream layer and by mpg123 as the independent
// reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream/stream.h"

namespace test {

// A scratch directory removed with everything in it when the object goes.
struct ScratchDir {
  std::string path;
  ScratchDir();
  ~ScratchDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
};

bool ToolAvailable(const char* tool);

// Writes a 16-bit WAV of frames sample frames (a chord with some noise and stereo
// difference); returns its samples, interleaved.
std::vector<int16_t> WriteSourceWav(const std::string& path, int sampleRate, int channels,
                                    uint32_t frames);

// Runs a shell command quietly; true when it exits 0.
bool Run(const std::string& command);

// mpg123's output of a file (its default is gapless), interleaved 16-bit.
std::vector<int16_t> DecodeWithMpg123(const std::string& path, bool gapless = true);

// The number of sample frames ffmpeg decodes from a file (its decoder trims by the LAME tag
// too); -1 when it fails.
long FramesDecodedByFfmpeg(const std::string& path, int channels);

struct StreamOutput {
  int openResult = STREAM_OK;
  StreamProperties properties{};
  std::vector<int16_t> pcm;
  int channels = 0;
  long framesLost = 0;
};

// Opens path with the stream layer and decodes it to the end (a bounded number of calls).
StreamOutput DecodeWithStream(const std::string& path, int32_t options = 0);
// The same on a stream already open (or null with its open result), which it closes.
StreamOutput DecodeAndClose(Stream* stream, int openResult);

// Decodes whole deliveries from the current position of an open stream until at least count
// sample frames are there, or the end.
std::vector<int16_t> DecodeSamples(Stream* stream, int channels, uint64_t count);

struct Difference {
  int maximum = 0;
  double rms = 0.0;
};
Difference Compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

} // namespace test
