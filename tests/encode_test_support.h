// Helpers of the encoder's tests: generated input files, a scratch directory, running tools.
#pragma once

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace encode_test {

using Bytes = std::vector<uint8_t>;

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/kelvo-encode-test-XXXXXX";
    path = mkdtemp(pattern) ? pattern : "";
  }
  ~TempDir() {
    if (!path.empty()) (void)std::system(("rm -rf " + test::Quote(path)).c_str());
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

inline int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveProgram(const char* name) {
  return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// Standard output of a shell command.
inline Bytes CommandOutput(const std::string& command) {
  Bytes out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  return out;
}

// A signal with some of everything the base and the analysis meet: two tones, a melody of
// plucked notes, noise in every band (white at the level given) and, in the second channel, a
// delayed copy.
inline std::vector<float> MusicLike(int rate, int channels, double seconds, double noise = 0.08) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<float> out(frames * static_cast<size_t>(channels));
  uint32_t seed = 12345;
  double low = 0.0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    seed = seed * 1664525u + 1013904223u;
    const double white = (static_cast<double>(seed >> 8) / 8388608.0) - 1.0;
    low = 0.9 * low + 0.1 * white;
    const double note = 220.0 * std::pow(2.0, static_cast<int>(t * 4) % 7 / 12.0);
    const double pluck = std::exp(-6.0 * std::fmod(t, 0.25));
    const double v = 0.25 * std::sin(2 * M_PI * 110 * t) +
                     0.2 * pluck * std::sin(2 * M_PI * note * t) +
                     0.05 * std::sin(2 * M_PI * 13000 * t) + noise * white + 0.2 * low;
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] =
          static_cast<float>(c == 0 ? v : 0.8 * v + 0.1 * std::sin(2 * M_PI * 330 * t));
  }
  return out;
}

// A WAV file of interleaved samples: 16-bit integer (bits 16) or 32-bit float (bits 32).
inline Bytes WavFile(const std::vector<float>& samples, int rate, int channels, int bits) {
  const uint32_t bytesPerSample = static_cast<uint32_t>(bits / 8);
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size()) * bytesPerSample;
  Bytes b;
  auto put32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&b](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  put32(36 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(bits == 32 ? 3 : 1);
  put16(static_cast<uint32_t>(channels));
  put32(static_cast<uint32_t>(rate));
  put32(static_cast<uint32_t>(rate) * channels * bytesPerSample);
  put16(static_cast<uint32_t>(channels) * bytesPerSample);
  put16(static_cast<uint32_t>(bits));
  tag("data");
  put32(dataBytes);
  for (float s : samples) {
    if (bits == 32) {
      uint32_t v;
      std::memcpy(&v, &s, 4);
      put32(v);
    } else {
      const double scaled = std::lround(std::fmax(-1.0, std::fmin(1.0, s)) * 32767.0);
      put16(static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0xFFFFu);
    }
  }
  return b;
}

} // namespace encode_test
