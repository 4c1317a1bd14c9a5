// Out-of-line helpers of the tests (not a test suite itself).
#include "test_support.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "core/frame_header.h"

namespace test {

namespace {

// Appends the lowest bytes of value, lowest first, as WAV stores its numbers.
void PutLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Builds 16-bit PCM behind a 44-byte header: 0.2 s of mono at 44100 Hz is 8820 frames, or 17640
// data bytes.
std::vector<uint8_t> ChordWav(int sampleRate, int channels, double seconds) {
  const uint32_t frames = static_cast<uint32_t>(sampleRate * seconds);
  const uint32_t dataBytes = frames * channels * 2;
  std::vector<uint8_t> wav;
  const char* riff = "RIFF";
  wav.insert(wav.end(), riff, riff + 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
  PutLittle(wav, 36 + dataBytes, 4);
  const char* wave = "WAVEfmt ";
  wav.insert(wav.end(), wave, wave + 8);
  PutLittle(wav, 16, 4);
  PutLittle(wav, 1, 2);
  PutLittle(wav, channels, 2);
  PutLittle(wav, sampleRate, 4);
  PutLittle(wav, sampleRate * channels * 2, 4);
  PutLittle(wav, channels * 2, 2);
  PutLittle(wav, 16, 2);
  const char* data = "data";
  wav.insert(wav.end(), data, data + 4);
  PutLittle(wav, dataBytes, 4);
  const double pi = 3.14159265358979323846;
  // A fixed seed gives the same samples on every call, which tests comparing two encodes rely on.
  uint32_t noise = 12345;
  for (uint32_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / sampleRate;
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1103515245u + 12345u;
      const double hiss = ((noise >> 16) & 0x7FFF) / 32768.0 - 0.5;
      // The amplitudes add up to at most 0.525, so the conversion to 16 bits cannot overflow.
      const double v = 0.25 * std::sin(2 * pi * 440 * t) +
                       0.15 * std::sin(2 * pi * (660 + 220 * c) * t) +
                       0.1 * std::sin(2 * pi * 3520 * t * (1 + 0.1 * c)) + 0.05 * hiss;
      PutLittle(wav, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
    }
  }
  return wav;
}

} // namespace

// Gives 0 for a header that FrameHeaderParse rejects.
uint32_t FrameLength(uint32_t header) {
  FrameHeaderFields fields;
  return FrameHeaderParse(header, &fields) ? fields.frameBytes : 0;
}

// Returns an empty vector on failure, which callers take as a reason to skip. lameOptions goes
// into the shell command as it is, so it may hold several options and quoted values.
std::vector<uint8_t> EncodeWithLame(const std::string& lameOptions, int sampleRate, int channels,
                                    double seconds) {
  char dir[] = "/tmp/kelvo-test-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string wavPath = std::string(dir) + "/in.wav";
  const std::string mp3Path = std::string(dir) + "/out.mp3";
  const std::vector<uint8_t> wav = ChordWav(sampleRate, channels, seconds);
  if (FILE* f = std::fopen(wavPath.c_str(), "wb")) {
    std::fwrite(wav.data(), 1, wav.size(), f);
    std::fclose(f);
  }
  const std::string command =
      "lame --quiet " + lameOptions + " '" + wavPath + "' '" + mp3Path + "' 2>/dev/null";
  std::vector<uint8_t> encoded;
  if (std::system(command.c_str()) == 0) encoded = ReadFile(mp3Path);
  // Runs whether or not lame succeeded; rmdir removes only an empty directory, so both files go
  // first.
  std::remove(wavPath.c_str());
  std::remove(mp3Path.c_str());
  rmdir(dir);
  return encoded;
}

} // namespace test
