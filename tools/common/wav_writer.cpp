#include "common/wav_writer.h"

namespace {

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value & 0xFFFF);
  Put16(at + 2, value >> 16);
}

void PutTag(uint8_t* at, const char tag[4]) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(tag[i]);
}

// The RIFF size counts everything after its own field: 36 header bytes and the data.
constexpr uint64_t kLargestData = 0xFFFFFFFFull - 36;

} // namespace

void WavHeaderBuild(uint8_t header[kWavHeaderBytes], uint32_t sampleRate, uint16_t channels,
                    uint64_t dataBytes) {
  bool fits = dataBytes <= kLargestData;
  uint32_t blockAlign = 2u * channels;
  PutTag(header, "RIFF");
  Put32(header + 4, fits ? static_cast<uint32_t>(36 + dataBytes) : kWavUnknownSize);
  PutTag(header + 8, "WAVE");
  PutTag(header + 12, "fmt ");
  Put32(header + 16, 16); // fmt chunk size
  Put16(header + 20, 1);  // integer PCM
  Put16(header + 22, channels);
  Put32(header + 24, sampleRate);
  Put32(header + 28, sampleRate * blockAlign);
  Put16(header + 32, blockAlign);
  Put16(header + 34, 16); // bits per sample
  PutTag(header + 36, "data");
  Put32(header + 40, fits ? static_cast<uint32_t>(dataBytes) : kWavUnknownSize);
}

bool WavWriterBegin(WavWriter* writer, OutputFile* output, uint32_t sampleRate, uint16_t channels) {
  writer->output = output;
  writer->sampleRate = sampleRate;
  writer->channels = channels;
  writer->dataBytes = 0;
  uint8_t header[kWavHeaderBytes];
  WavHeaderBuild(header, sampleRate, channels, kLargestData + 1);
  return OutputFileWrite(output, header, sizeof header);
}

bool WavWriterWrite(WavWriter* writer, const int16_t* samples, size_t count) {
  writer->dataBytes += 2 * static_cast<uint64_t>(count);
  return OutputFileWriteSamples(writer->output, samples, count);
}

bool WavWriterFinish(WavWriter* writer, bool* patched) {
  *patched = false;
  if (writer->output->writeError != 0) return false;
  if (!writer->output->seekable || writer->dataBytes > kLargestData) return true;
  uint8_t header[kWavHeaderBytes];
  WavHeaderBuild(header, writer->sampleRate, writer->channels, writer->dataBytes);
  if (!OutputFilePatch(writer->output, 4, header + 4, 4) ||
      !OutputFilePatch(writer->output, 40, header + 40, 4)) {
    return false;
  }
  *patched = true;
  return true;
}
