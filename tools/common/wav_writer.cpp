/*
 * Streams samples behind a placeholder header and counts their bytes, so that WavWriterFinish can
 * fill in the true sizes; WavWriterBegin must come first, as it resets the count.
 */
#include "common/wav_writer.h"

bool WavWriterBegin(WavWriter* writer, OutputFile* output, uint32_t sampleRate, uint16_t channels) {
  writer->output = output;
  writer->sampleRate = sampleRate;
  writer->channels = channels;
  writer->dataBytes = 0;
  uint8_t header[kWavHeaderBytes];
  // One byte over the limit makes WavHeaderBuild choose the placeholder sizes.
  WavHeaderBuild(header, sampleRate, channels, kWavLargestData + 1);
  return OutputFileWrite(output, header, sizeof header);
}

bool WavWriterWrite(WavWriter* writer, const int16_t* samples, size_t count) {
  writer->dataBytes += 2 * static_cast<uint64_t>(count);
  return OutputFileWriteSamples(writer->output, samples, count);
}

bool WavWriterFinish(WavWriter* writer, bool* patched) {
  *patched = false;
  if (writer->output->writeError != 0) return false;
  // Keeping the placeholders is no failure; only *patched tells.
  if (!writer->output->seekable || writer->dataBytes > kWavLargestData) return true;
  uint8_t header[kWavHeaderBytes];
  WavHeaderBuild(header, writer->sampleRate, writer->channels, writer->dataBytes);
  // Only the two size fields, at 4 and 40, differ from the header already written.
  if (!OutputFilePatch(writer->output, 4, header + 4, 4) ||
      !OutputFilePatch(writer->output, 40, header + 40, 4)) {
    return false;
  }
  *patched = true;
  return true;
}
