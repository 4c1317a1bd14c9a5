// Library start and end, the settings and the equaliser, the dialog and the message boxes,
// starting, pausing and stopping playback, volume and pan, and the entries that do nothing.
#include <cstdlib>
#include <cstring>

#include "plugin/file_info.h"
#include "plugin/host_equaliser.h"
#include "plugin/playback_state.h"
#include "plugin/settings_dialog.h"

// Carries out the host's calls on one playback record that the decode thread shares. Init has to
// come first, since it sets up the lock that other entries take and Quit deletes. Play opens the
// stream, then the output, puts the stream into the record and starts the thread; Stop ends the
// thread before it closes anything. Settings and equaliser are copied in and out under the lock,
// so the dialog and the file access run without holding it.
Playback gPlayback;

namespace {

const char kAboutText[] = "Dravolt Ardeno Player v. 0.1\n"
                          "MPEG-1, MPEG-2 and MPEG-2.5 Layer III audio\n"
                          "with the Kelvo enhancement layer";

// The pointer is taken out under the lock and closed after it, so whoever looks under the lock
// finds null and not a stream being closed.
void CloseStream() {
  EnterCriticalSection(&gPlayback.lock);
  Stream* stream = gPlayback.stream;
  gPlayback.stream = nullptr;
  LeaveCriticalSection(&gPlayback.lock);
  StreamClose(stream);
}

// The size must be at least 1, as size - 1 would wrap at 0. A longer text is cut: 1024 bytes hold
// 1023 characters and the zero.
void CopyText(char* to, size_t size, const char* from) {
  size_t length = strlen(from);
  if (length > size - 1) length = size - 1;
  memcpy(to, from, length);
  to[length] = '\0';
}

} // namespace

// Takes no lock, so it is called only while no decode thread runs. It closes nothing: a stream or
// thread still in the record would be lost.
void PlaybackReset(Playback* playback) {
  playback->stream = nullptr;
  playback->thread = INVALID_HANDLE_VALUE;
  playback->paused.store(0);
  playback->stopRequested.store(0);
  playback->threadDone.store(0);
  playback->seekTargetMs.store(-1);
  playback->lengthMs.store(0);
  playback->sampleRate.store(0);
  playback->writtenEndMs.store(0);
  playback->reportedMs.store(0);
}

void Init() {
  DecoderInitialise(malloc, free);
  InitializeCriticalSection(&gPlayback.lock);
  PlaybackReset(&gPlayback);
  gPlayback.title[0] = '\0';
  gPlayback.path[0] = '\0';
  gPlayback.equaliser = DecoderEqualiser{};
  gPlayback.equaliserGeneration = 0;
  // Comes after the lock is set up, because it enters it, and needs the window and instance
  // handles already in gModule.
  LoadSettings();
}

void LoadSettings() {
  char path[kPathBufferBytes];
  SettingsIniPath(gModule.hMainWindow, gModule.hDllInstance, path, sizeof path);
  const PluginSettings settings = SettingsRead(path);
  EnterCriticalSection(&gPlayback.lock);
  memcpy(gPlayback.iniPath, path, sizeof path);
  gPlayback.settings = settings;
  LeaveCriticalSection(&gPlayback.lock);
}

// The clamped settings take effect for the next Play even when writing the file fails.
bool StoreSettings(const PluginSettings& settings) {
  char path[kPathBufferBytes];
  const PluginSettings clamped = SettingsClamped(settings);
  EnterCriticalSection(&gPlayback.lock);
  gPlayback.settings = clamped;
  memcpy(path, gPlayback.iniPath, sizeof path);
  LeaveCriticalSection(&gPlayback.lock);
  return SettingsWrite(path, clamped);
}

void Quit() {
  DeleteCriticalSection(&gPlayback.lock);
}

void Config(HWND parent) {
  EnterCriticalSection(&gPlayback.lock);
  PluginSettings settings = gPlayback.settings;
  LeaveCriticalSection(&gPlayback.lock);
  if (RunSettingsDialog(gModule.hDllInstance, parent, &settings)) StoreSettings(settings);
}

void About(HWND parent) {
  MessageBoxA(parent, kAboutText, "About Ardeno Plugin", MB_ICONINFORMATION);
}

// The file's format, length, encoder and tags in a message box; an empty name means the
// playing file.
int InfoBox(char* file, HWND parent) {
  const char* path = file != nullptr && file[0] != '\0' ? file : gPlayback.path;
  return ShowInfoBox(path, parent);
}

int IsOurFile(char*) {
  return 0;
}
// Called from the host's thread while the decode thread may play: the decode thread takes
// the new generation to its stream.
void EQSet(int on, char data[10], int preamp) {
  const DecoderEqualiser equaliser = HostEqualiser(on, data, preamp);
  EnterCriticalSection(&gPlayback.lock);
  gPlayback.equaliser = equaliser;
  // Changed in the same locked section as the values, so a new number never goes with old ones.
  ++gPlayback.equaliserGeneration;
  LeaveCriticalSection(&gPlayback.lock);
}

void SetVolume(int volume) {
  gModule.outMod->SetVolume(volume);
}
void SetPan(int pan) {
  gModule.outMod->SetPan(pan);
}

void Pause() {
  gPlayback.paused.store(1);
  gModule.outMod->Pause(1);
}

void UnPause() {
  gPlayback.paused.store(0);
  gModule.outMod->Pause(0);
}

int IsPaused() {
  return gPlayback.paused.load();
}

// Returns 0 once the thread is started, -1 when the file cannot be read and -2 for any other
// failure. No failure leaves a stream or thread in the record.
int Play(char* fileName) {
  // A host may start the next file without stopping the last one.
  if (gPlayback.thread != INVALID_HANDLE_VALUE || gPlayback.stream != nullptr) Stop();
  PlaybackReset(&gPlayback);

  EnterCriticalSection(&gPlayback.lock);
  const PluginSettings settings = gPlayback.settings;
  LeaveCriticalSection(&gPlayback.lock);
  // The flags switch features off, so the settings are inverted: both on gives 0, gapless alone
  // gives STREAM_BASE_BAND.
  const int32_t options =
      (settings.gapless ? 0 : STREAM_KEEP_ALL) | (settings.enhancement ? 0 : STREAM_BASE_BAND);
  int32_t error = STREAM_OK;
  Stream* stream = StreamOpenFile(fileName, options, &error);
  if (stream == nullptr) return error == STREAM_CANNOT_READ ? -1 : -2;
  // Before the first sample, so that every sample gets the same gain.
  if (settings.replayGainMode != STREAM_REPLAY_GAIN_OFF) {
    // Dividing by 10.0 keeps the tenths: -15 becomes -1.5 dB.
    StreamSetReplayGain(stream, settings.replayGainMode, settings.preampTenthsDb / 10.0,
                        settings.clipPrevention, nullptr);
  }
  StreamProperties properties;
  StreamGetProperties(stream, &properties);
  const int rate = properties.sampleRate;
  const int channels = properties.channels;

  const int latency = gModule.outMod->Open(rate, channels, 16, 0, 0);
  // The stream is still local here, so closing it is the whole undo, and the last title and path
  // stay.
  if (latency < 0) {
    StreamClose(stream);
    return -2;
  }
  StreamTags tags;
  StreamGetTags(stream, &tags);
  FormatTitle(&tags, fileName, gPlayback.title, sizeof gPlayback.title);
  CopyText(gPlayback.path, sizeof gPlayback.path, fileName);
  gPlayback.lengthMs.store(HostLengthMs(properties));
  gPlayback.sampleRate.store(rate);
  EnterCriticalSection(&gPlayback.lock);
  // Must precede the thread's start, so that the thread finds its stream.
  gPlayback.stream = stream;
  LeaveCriticalSection(&gPlayback.lock);

  // Whole kHz: 44100 is passed as 44.
  gModule.SetInfo(properties.bitrate, rate / 1000, channels, 1);
  gModule.SAVSAInit(latency, rate);
  gModule.VSASetInfo(rate, channels);
  gModule.outMod->SetVolume(-666);

  HANDLE thread = gPlayback.startThread != nullptr
                      ? gPlayback.startThread(DecodeThread)
                      : CreateThread(nullptr, 0, DecodeThread, nullptr, 0, nullptr);
  if (thread == nullptr) {
    // Nothing will play: undo what this call opened.
    CloseStream();
    gModule.outMod->Close();
    gModule.SAVSADeInit();
    PlaybackReset(&gPlayback);
    return -2;
  }
  // Stored only after the null test: Stop compares with INVALID_HANDLE_VALUE and would wait on a
  // null handle.
  gPlayback.thread = thread;
  return 0;
}

void Stop() {
  if (gPlayback.thread != INVALID_HANDLE_VALUE) {
    gPlayback.stopRequested.store(1);
    // Waits without holding the lock, which the decode thread may need before it can end.
    WaitForSingleObject(gPlayback.thread, INFINITE);
    CloseHandle(gPlayback.thread);
    gPlayback.thread = INVALID_HANDLE_VALUE;
  }
  CloseStream();
  gModule.outMod->Close();
  gModule.SAVSADeInit();
  PlaybackReset(&gPlayback);
}
