// Length, position, seeking and file information. Nothing is read from the
// file for these: everything is estimated from the file size, the bytes the
// decoder has taken and the sample frames it has decoded.
#include <cstring>

#include "plugin/file_probe.h"
#include "plugin/playback_state.h"

int GetLength() {
  if (currentDecoder.load() == nullptr) return 0;
  int64_t size = fileSize.load();
  int32_t consumed = bytesConsumed.load();
  if (consumed == 0) return LengthFromBitrate(size, streamInfo.bitrate.load());
  double estimate = static_cast<double>(size) / consumed * decodedSamples.load() /
                    streamInfo.sampleRate.load() * 1000;
  int32_t length = static_cast<int32_t>(estimate);
  int32_t last = lastLength.load();
  // The reported length moves only in steps of at least a second.
  if (static_cast<int64_t>(last) - length >= 1000 || static_cast<int64_t>(length) - last >= 1000) {
    lastLength.store(length);
    last = length;
  }
  return last;
}

int GetOutputTime() {
  if (currentDecoder.load() == nullptr) return 0;
  int written = gModule.outMod->GetWrittenTime();
  int decoded = static_cast<int>(static_cast<uint64_t>(decodedSamples.load()) * 1000 /
                                 static_cast<uint64_t>(streamInfo.sampleRate.load()));
  return gModule.outMod->GetOutputTime() + (decoded - written);
}

void SetOutputTime(int timeMs) {
  int length = GetLength();
  if (length <= 0) return; // nothing to map the time onto
  int32_t size = fileSize.load();
  if (size <= 0) return;
  double position = static_cast<double>(timeMs) / length * size;
  if (position < 0) position = 0;
  if (position > size) position = size;
  int32_t pos = static_cast<int32_t>(position);

  EnterCriticalSection(&decoderLock);
  DecoderInstance* decoder = currentDecoder.load();
  FILE* file = currentFile.load();
  // The decode thread releases both at the end of the stream: nothing to seek.
  if (decoder != nullptr && file != nullptr) {
    fseek(file, static_cast<long>(audioStart.load()) + pos, SEEK_SET);
    DecoderReset(decoder);
    int32_t consumed = bytesConsumed.load();
    if (consumed > 0) {
      decodedSamples.store(
          static_cast<uint32_t>(static_cast<double>(decodedSamples.load()) * pos / consumed));
    } else {
      // Nothing read yet to scale by: the position follows from the time.
      decodedSamples.store(static_cast<uint32_t>(static_cast<double>(pos) / size * length *
                                                 streamInfo.sampleRate.load() / 1000));
    }
    bytesConsumed.store(pos);
  }
  LeaveCriticalSection(&decoderLock);
}

void GetFileInfo(char* file, char* title, int* lengthMs) {
  if (file == nullptr || file[0] == '\0') {
    if (lengthMs != nullptr) *lengthMs = GetLength();
    if (title != nullptr) memcpy(title, titleBuffer, strlen(titleBuffer) + 1);
    return;
  }
  if (lengthMs != nullptr) *lengthMs = EstimateFileLength(file);
  if (title != nullptr) {
    size_t length = strlen(file);
    if (length > kTitleBufferBytes - 1) length = kTitleBufferBytes - 1;
    memcpy(title, file, length);
    title[length] = '\0';
  }
}
