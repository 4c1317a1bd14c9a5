/*
 * Supplies the callbacks a plug-in calls in its host and checks the formats it passes against the
 * one the sound card was opened with. ConnectModule writes their addresses into the module, so it
 * has to run before the plug-in uses them; mismatches then go to Fail, and global counters record
 * the calls that deliver something. The counters are atomic and the card's format is read under
 * gCard.lock, which must be initialised first, so calls may come from another thread than the one
 * reading the totals.
 */
#include "play/host_callbacks.h"

#include "play/play_report.h"
#include "play/sound_card.h"

std::atomic<bool> gDspDouble{false};
std::atomic<int> gLastBitrate{0};
std::atomic<long> gSaInits{0}, gSaDeInits{0}, gSaBlocks{0}, gVsaBlocks{0}, gVsaInfos{0},
    gDspBlocks{0}, gInfoCalls{0};

namespace {

void OpenedFormat(int* rate, int* channels) {
  // A closed card reads as 0 Hz and 0 channels, so a call made before Open fails its comparison:
  // 44100 is not 0. The lock is released before the caller reports anything.
  Lock lock(&gCard.lock);
  *rate = gCard.opened ? gCard.rate : 0;
  *channels = gCard.opened ? gCard.channels : 0;
}

void __cdecl HostSaVsaInit(int maxLatencyMs, int rate) {
  ++gSaInits;
  int openRate, openChannels;
  OpenedFormat(&openRate, &openChannels);
  if (rate != openRate || maxLatencyMs < 0) {
    Fail(kCheckSaInit, "SAVSAInit(%d ms, %d Hz) after Open at %d Hz.", maxLatencyMs, rate,
         openRate);
  }
}

void __cdecl HostSaVsaDeInit() {
  ++gSaDeInits;
}

void CheckPcm(Check kind, const char* name, const void* pcm, int channels, int bits,
              int timestamp) {
  int openRate, openChannels;
  OpenedFormat(&openRate, &openChannels);
  if (pcm == nullptr || channels != openChannels || bits != 16 || timestamp < 0) {
    Fail(kind, "%s(%p, %d channels, %d bits, %d ms) with the output opened for %d channels.", name,
         pcm, channels, bits, timestamp, openChannels);
  }
}

void __cdecl HostSaAddPcmData(void* pcm, int channels, int bits, int timestamp) {
  ++gSaBlocks;
  CheckPcm(kCheckSaPcm, "SAAddPCMData", pcm, channels, bits, timestamp);
}

int __cdecl HostSaGetMode() {
  return 0;
}

int __cdecl HostSaAdd(void*, int, int) {
  return 0;
}

void __cdecl HostVsaAddPcmData(void* pcm, int channels, int bits, int timestamp) {
  ++gVsaBlocks;
  CheckPcm(kCheckVsaPcm, "VSAAddPCMData", pcm, channels, bits, timestamp);
}

int __cdecl HostVsaGetMode(int* specChannels, int* waveChannels) {
  if (specChannels != nullptr) *specChannels = 0;
  if (waveChannels != nullptr) *waveChannels = 0;
  return 0;
}

int __cdecl HostVsaAdd(void*, int) {
  return 0;
}

void __cdecl HostVsaSetInfo(int rate, int channels) {
  ++gVsaInfos;
  int openRate, openChannels;
  OpenedFormat(&openRate, &openChannels);
  if (rate != openRate || channels != openChannels) {
    Fail(kCheckVsaInfo, "VSASetInfo(%d Hz, %d channels) after Open with %d Hz, %d channels.", rate,
         channels, openRate, openChannels);
  }
}

int __cdecl HostDspIsActive() {
  return gDspDouble.load() ? 1 : 0;
}

// Doubles every sample frame in place, from the end so that nothing is overwritten before it
// is copied. A Layer III frame has at most 1152 sample frames; more would not fit the buffer.
int __cdecl HostDspDoSamples(short* samples, int frames, int bits, int channels, int rate) {
  ++gDspBlocks;
  int openRate, openChannels;
  OpenedFormat(&openRate, &openChannels);
  if (samples == nullptr || frames < 0 || frames > 1152 || bits != 16 || channels != openChannels ||
      rate != openRate) {
    Fail(kCheckDsp,
         "dsp_dosamples(%p, %d frames, %d bits, %d channels, %d Hz) after Open with "
         "%d Hz, %d channels.",
         static_cast<void*>(samples), frames, bits, channels, rate, openRate, openChannels);
    // After a complaint the samples stay as they are and the same count goes back, so playing can
    // go on; a negative count becomes 0.
    return frames < 0 ? 0 : frames;
  }
  // With two mono frames a b, i = 1 writes b to places 2 and 3, then i = 0 writes a to 0 and 1,
  // giving a a b b. The buffer has to hold twice the input: 4608 shorts for 1152 stereo frames.
  for (int i = frames; i-- > 0;) {
    for (int c = 0; c < channels; ++c) {
      short v = samples[i * channels + c];
      samples[2 * i * channels + c] = v;
      samples[(2 * i + 1) * channels + c] = v;
    }
  }
  return 2 * frames;
}

void __cdecl HostSetInfo(int bitrate, int, int, int) {
  ++gInfoCalls;
  gLastBitrate.store(bitrate);
}

} // namespace

void ResetCallbacks() {
  // gDspDouble is a setting, not a count, and keeps its value.
  gLastBitrate.store(0);
  for (std::atomic<long>* count :
       {&gSaInits, &gSaDeInits, &gSaBlocks, &gVsaBlocks, &gVsaInfos, &gDspBlocks, &gInfoCalls})
    count->store(0);
}

void ConnectModule(In_Module* module, HWND window, HMODULE library) {
  module->hMainWindow = window;
  module->hDllInstance = library;
  module->SAVSAInit = HostSaVsaInit;
  module->SAVSADeInit = HostSaVsaDeInit;
  module->SAAddPCMData = HostSaAddPcmData;
  module->SAGetMode = HostSaGetMode;
  module->SAAdd = HostSaAdd;
  module->VSAAddPCMData = HostVsaAddPcmData;
  module->VSAGetMode = HostVsaGetMode;
  module->VSAAdd = HostVsaAdd;
  module->VSASetInfo = HostVsaSetInfo;
  module->dsp_isactive = HostDspIsActive;
  module->dsp_dosamples = HostDspDoSamples;
  module->SetInfo = HostSetInfo;
  module->outMod = &gOutModule;
  gOutModule.hMainWindow = window;
  // The output module is part of this program, so there is no library handle to give.
  gOutModule.hDllInstance = nullptr;
}
