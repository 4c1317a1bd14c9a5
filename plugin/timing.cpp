// Length, position, seeking and file information. The length is the stream layer's exact one;
// the position is the stream time written to the output less what the output still holds.
#include <cstring>

#include "plugin/file_info.h"
#include "plugin/playback_state.h"

int GetLength() {
  return gPlayback.lengthMs.load();
}

int GetOutputTime() {
  if (gPlayback.sampleRate.load() == 0) return 0; // nothing playing
  const int32_t pending = gPlayback.seekTargetMs.load();
  if (pending >= 0) return pending; // the thread has not taken the seek yet
  // What the output holds is what it has been given less what it has played, whatever its own
  // clock counts from.
  const int written = gModule.outMod->GetWrittenTime();
  const int played = gModule.outMod->GetOutputTime();
  int64_t held = int64_t{written} - played;
  if (held < 0) held = 0;
  int64_t position = gPlayback.writtenEndMs.load() - held;
  const int32_t length = gPlayback.lengthMs.load();
  if (length > 0 && position > length) position = length;
  if (position < 0) position = 0;
  // Between seeks the position only moves forward.
  int32_t reported = gPlayback.reportedMs.load();
  while (position > reported &&
         !gPlayback.reportedMs.compare_exchange_weak(reported, static_cast<int32_t>(position))) {
  }
  return position > reported ? static_cast<int>(position) : reported;
}

void SetOutputTime(int timeMs) {
  if (gPlayback.sampleRate.load() == 0 || gPlayback.threadDone.load()) return;
  const int32_t length = gPlayback.lengthMs.load();
  if (timeMs < 0) timeMs = 0;
  if (length > 0 && timeMs > length) timeMs = length;
  // The decode thread seeks the stream and flushes the output, also while the end plays out.
  gPlayback.seekTargetMs.store(timeMs);
}

void GetFileInfo(char* file, char* title, int* lengthMs) {
  if (file == nullptr || file[0] == '\0') {
    if (lengthMs != nullptr) *lengthMs = GetLength();
    if (title != nullptr) memcpy(title, gPlayback.title, strlen(gPlayback.title) + 1);
    return;
  }
  ReadFileInfo(file, title, kTitleBufferBytes, lengthMs);
}
