// Out-of-line helpers of the stream-layer tests.
#include "stream_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "test_support.h"

namespace test {

// Makes test audio, passes it through command-line tools and the stream layer, and returns the
// decoded audio as interleaved 16-bit samples, or for ffmpeg as a frame count. Encoders and other
// tools run through the shell by way of Run, which reports only success, while decoder output is
// read from a pipe. DecodeWithStream opens a file and leaves decoding and closing to
// DecodeAndClose; DecodeSamples leaves the stream open for its caller. Compare then measures two
// sample vectors against each other.
ScratchDir::ScratchDir() {
  char name[] = "/tmp/kelvo-stream-XXXXXX";
  if (mkdtemp(name) != nullptr) path = name;
}

ScratchDir::~ScratchDir() {
  // The path stays empty when mkdtemp failed, and then there is nothing to remove.
  if (!path.empty()) Run("rm -rf " + Quote(path));
}

bool ToolAvailable(const char* tool) {
  return Run(std::string("command -v ") + tool);
}

bool Run(const std::string& command) {
  // The redirection is appended to the text, so in a pipeline or command list it silences only the
  // last command.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<int16_t> WriteSourceWav(const std::string& path, int sampleRate, int channels,
                                    uint32_t frames) {
  std::vector<int16_t> samples;
  samples.reserve(static_cast<size_t>(frames) * channels);
  const double pi = 3.14159265358979323846;
  uint32_t noise = 12345;
  for (uint32_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / sampleRate;
    // A fade in and out makes the start and the end easy to place.
    const double envelope = std::sin(pi * (n + 0.5) / frames);
    for (int c = 0; c < channels; ++c) {
      // A fixed seed and wrapping unsigned arithmetic make the noise, and so the file, the same on
      // every run.
      noise = noise * 1103515245u + 12345u;
      const double hiss = ((noise >> 16) & 0x7FFF) / 32768.0 - 0.5;
      // The amplitudes add up to at most 0.3 + 0.15 + 0.05 + 0.02 = 0.52, so the scaled value
      // stays below 17039 and the cast cannot overflow. The second tone is 660 Hz in channel 0 and
      // 880 Hz in channel 1, which exposes swapped channels.
      const double v = envelope * (0.3 * std::sin(2 * pi * 440 * t) +
                                   0.15 * std::sin(2 * pi * (660 + 220 * c) * t) +
                                   0.05 * std::sin(2 * pi * 2500 * t) + 0.04 * hiss);
      samples.push_back(static_cast<int16_t>(v * 32767));
    }
  }
  std::vector<uint8_t> wav;
  auto put = [&wav](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      wav.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own tag and size field: the 44 header bytes less 8 give 36.
  put(36 + dataBytes, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(static_cast<uint32_t>(channels), 2);
  put(static_cast<uint32_t>(sampleRate), 4);
  put(static_cast<uint32_t>(sampleRate * channels * 2), 4);
  put(static_cast<uint32_t>(channels * 2), 2);
  put(16, 2);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put(dataBytes, 4);
  for (int16_t v : samples)
    put(static_cast<uint16_t>(v), 2);
  WriteBytes(path, wav);
  return samples;
}

std::vector<int16_t> DecodeWithMpg123(const std::string& path, bool gapless) {
  const std::string command = std::string("mpg123 -q ") + (gapless ? "" : "--no-gapless ") + "-s " +
                              Quote(path) + " 2>/dev/null";
  std::vector<int16_t> pcm;
  if (FILE* p = popen(command.c_str(), "r")) {
    uint8_t pair[2];
    // The exit status is not looked at, so a failed run shows only as an empty or short result.
    while (std::fread(pair, 1, 2, p) == 2)
      pcm.push_back(static_cast<int16_t>(pair[0] | pair[1] << 8));
    pclose(p);
  }
  return pcm;
}

long FramesDecodedByFfmpeg(const std::string& path, int channels) {
  // The empty standard input keeps ffmpeg from reading the test's own, and wc turns the raw output
  // into a byte count.
  const std::string command =
      "ffmpeg -v error -i " + Quote(path) + " -f s16le - 2>/dev/null </dev/null | wc -c";
  long bytes = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%ld", &bytes) != 1) bytes = -1;
    pclose(p);
  }
  return bytes < 0 ? -1 : bytes / (2 * channels);
}

StreamOutput DecodeWithStream(const std::string& path, int32_t options) {
  InitialiseLibrary();
  int32_t result = STREAM_OK;
  Stream* stream = StreamOpenFile(path.c_str(), options, &result);
  return DecodeAndClose(stream, result);
}

StreamOutput DecodeAndClose(Stream* stream, int openResult) {
  StreamOutput result;
  result.openResult = openResult;
  // With no stream there is nothing to decode or close; the caller sees the open result and
  // default properties.
  if (stream == nullptr) return result;
  StreamGetProperties(stream, &result.properties);
  result.channels = result.properties.channels;
  // The bound keeps a stream that never reports its end from hanging the test. Lost frames are
  // counted and passed over, and any other result but STREAM_OK ends the loop.
  for (long step = 0; step < 10000000; ++step) {
    const int16_t* samples = nullptr;
    uint32_t count = 0;
    const int r = StreamDecode(stream, &samples, &count);
    if (r == STREAM_FRAME_LOST) {
      ++result.framesLost;
      continue;
    }
    if (r != STREAM_OK) break;
    result.pcm.insert(result.pcm.end(), samples, samples + count);
  }
  StreamClose(stream);
  return result;
}

std::vector<int16_t> DecodeSamples(Stream* stream, int channels, uint64_t count) {
  std::vector<int16_t> pcm;
  // Deliveries are counted in single samples, so 1000 stereo frames need 2000 of them.
  const size_t wanted = static_cast<size_t>(count) * channels;
  for (long step = 0; step < 1000000 && pcm.size() < wanted; ++step) {
    const int16_t* samples = nullptr;
    uint32_t n = 0;
    const int r = StreamDecode(stream, &samples, &n);
    if (r == STREAM_FRAME_LOST) continue;
    if (r != STREAM_OK) break;
    pcm.insert(pcm.end(), samples, samples + n);
  }
  return pcm;
}

// Only the common length is compared, so callers must check the sizes themselves. Two empty
// vectors give 0 for both measures instead of a division by zero.
Difference Compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  Difference d;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int diff = std::abs(a[i] - b[i]);
    if (diff > d.maximum) d.maximum = diff;
    sum += static_cast<double>(diff) * diff;
  }
  d.rms = n ? std::sqrt(sum / n) : 0.0;
  return d;
}

} // namespace test
