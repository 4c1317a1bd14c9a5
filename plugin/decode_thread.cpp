// The plug-in's decode thread and its two decoder callbacks.
#include <cstring>

#include "plugin/playback_state.h"

namespace {

uint8_t pcmBuffer[kPcmBufferBytes];

// One frame under the lock, with up to four resynchronisations after lost frames.
// The frame's parameters and its count of sample frames are taken under the lock
// too: a seek resets the decoder and rescales the count against the file position.
int32_t DecodeOneFrame(StreamInfo* info, uint32_t* decodedSoFar) {
  EnterCriticalSection(&decoderLock);
  DecoderInstance* decoder = currentDecoder.load();
  writeCursor = pcmBuffer;
  int result = DecoderDecodeFrame(decoder);
  for (int retry = 0; retry < 4 && result == DECODER_FRAME_LOST; ++retry) {
    result = DecoderResync(decoder);
    if (result == 0) result = DecoderDecodeFrame(decoder);
  }
  if (result == 0) {
    DecoderGetInfo(decoder, info);
    uint32_t sampleFrames = static_cast<uint32_t>((writeCursor - pcmBuffer) / 2 / info->channels);
    *decodedSoFar = decodedSamples.fetch_add(sampleFrames) + sampleFrames;
  }
  LeaveCriticalSection(&decoderLock);
  return result;
}

// The output stays open with the first frame's channel count: a frame with the
// other count is converted in place, mono doubled or stereo averaged.
void ConvertChannels(int32_t sampleFrames, int32_t from, int32_t to) {
  int16_t* samples = reinterpret_cast<int16_t*>(pcmBuffer);
  if (from == 1 && to == 2) {
    for (int32_t i = sampleFrames; i-- > 0;) {
      samples[2 * i + 1] = samples[i];
      samples[2 * i] = samples[i];
    }
  } else if (from == 2 && to == 1) {
    for (int32_t i = 0; i < sampleFrames; ++i)
      samples[i] = static_cast<int16_t>((samples[2 * i] + samples[2 * i + 1]) / 2);
  }
}

void DeliverFrame(const StreamInfo& info, int32_t values, uint32_t decodedSoFar) {
  StoreStreamInfo(info);
  uint32_t sum = bitrateSum.fetch_add(static_cast<uint32_t>(info.bitrate)) +
                 static_cast<uint32_t>(info.bitrate);
  uint32_t frames = frameCount.fetch_add(1) + 1;
  gModule.SetInfo(static_cast<int>(sum / frames), info.sampleRate / 1000, info.channels, 1);

  int32_t sampleFrames = values / info.channels;
  int32_t channels = outputChannels;
  if (info.channels != channels) ConvertChannels(sampleFrames, info.channels, channels);
  int timestamp = static_cast<int>(static_cast<uint64_t>(decodedSoFar) * 1000 /
                                   static_cast<uint64_t>(info.sampleRate));
  gModule.SAAddPCMData(pcmBuffer, channels, 16, timestamp);
  gModule.VSAAddPCMData(pcmBuffer, channels, 16, timestamp);

  int bytes = sampleFrames * channels * 2;
  if (gModule.dsp_isactive()) {
    int frameCountOut = gModule.dsp_dosamples(reinterpret_cast<short*>(pcmBuffer), sampleFrames, 16,
                                              channels, info.sampleRate);
    bytes = frameCountOut * channels * 2;
  }
  gModule.outMod->Write(reinterpret_cast<char*>(pcmBuffer), bytes);
}

} // namespace

uint32_t FileReadCallback(void*, uint8_t* buffer, uint32_t count) {
  FILE* file = currentFile.load();
  if (buffer == nullptr) {
    // A skip reports the whole count, also beyond the end of the file.
    bytesConsumed.fetch_add(static_cast<int32_t>(count));
    fseek(file, static_cast<long>(count), SEEK_CUR);
    return count;
  }
  size_t got = fread(buffer, 1, count, file);
  bytesConsumed.fetch_add(static_cast<int32_t>(got));
  return static_cast<uint32_t>(got);
}

int BufferSink(DecoderInstance*, void* user, const int16_t* samples, uint32_t count) {
  uint8_t** cursor = static_cast<uint8_t**>(user);
  size_t bytes = 2 * static_cast<size_t>(count);
  size_t room = static_cast<size_t>(pcmBuffer + sizeof pcmBuffer - *cursor);
  if (bytes > room) bytes = room;
  memcpy(*cursor, samples, bytes);
  *cursor += bytes;
  return 0;
}

DWORD WINAPI DecodeThread(LPVOID) {
  bool endOfStream = false;
  int32_t needed = 0;

  while (!stopRequested.load()) {
    if (endOfStream) {
      gModule.outMod->CanWrite();
      if (!gModule.outMod->IsPlaying()) {
        PostMessageA(gModule.hMainWindow, WM_WA_MPEG_EOF, 0, 0);
        break;
      }
      Sleep(10);
    } else if (paused.load()) {
      Sleep(20);
    } else if (gModule.outMod->CanWrite() < needed) { // bytes against 16-bit values, as is
      Sleep(20);
    } else {
      StreamInfo info;
      uint32_t decodedSoFar = 0;
      int result = DecodeOneFrame(&info, &decodedSoFar);
      needed = static_cast<int32_t>((writeCursor - pcmBuffer) / 2);
      if (result != 0) {
        endOfStream = true;
      } else {
        DeliverFrame(info, needed, decodedSoFar);
      }
    }
  }

  EnterCriticalSection(&decoderLock);
  DecoderInstance* decoder = currentDecoder.exchange(nullptr);
  if (decoder != nullptr) DecoderDestroy(decoder);
  FILE* file = currentFile.exchange(nullptr);
  if (file != nullptr) fclose(file);
  LeaveCriticalSection(&decoderLock);
  return 0;
}
