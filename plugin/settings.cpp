// The settings record, its text and its ini section. Numbers are read and written here by
// hand, not by strtod or printf, whose decimal point follows the host's locale.
#include "plugin/settings.h"

#include <cstring>

#include "stream/stream.h"

namespace {

// These spellings are the file format: SettingsRead and SettingsWrite share them, so changing one
// orphans the values already saved under the old name.
constexpr char kReplayGainKey[] = "replaygain";
constexpr char kPreampKey[] = "preamp_db";
constexpr char kClipPreventionKey[] = "clip_prevention";
constexpr char kGaplessKey[] = "gapless";
constexpr char kEnhancementKey[] = "enhancement";

// Indexed by mode: ParseMode returns the index as the mode and ReplayGainModeName looks it up
// again, so the order must match STREAM_REPLAY_GAIN_OFF, _TRACK, _ALBUM.
const char* const kModeNames[] = {"off", "track", "album"};

// Values past this saturate while they are read: far beyond every bound, far within int32_t.
constexpr int64_t kSaturation = 1000000000;

int32_t Clamp(int32_t value, int32_t least, int32_t greatest) {
  return value < least ? least : value > greatest ? greatest : value;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// ASCII letters only, so the result does not depend on the locale as tolower's can.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  // The loop ends when either word does; they match only if both ended here, so "alb" is not taken
  // for "album".
  return *a == *b;
}

const char* SkipBlanks(const char* p) {
  // The terminator is not a blank, so this cannot run past the end of the string.
  while (IsBlank(*p))
    ++p;
  return p;
}

// An optional sign and digits, with blanks around; saturates. False for any other text.
bool ParseInteger(const char* text, int64_t* value) {
  const char* p = SkipBlanks(text);
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once v reaches kSaturation further digits are read but not added. The largest result is
    // 9999999999, which fits int64_t but not int32_t, so callers must bound it before narrowing.
    if (v < kSaturation) v = v * 10 + (*p - '0');
  }
  // Text left over after the number rejects all of it: "12 " is read, "12x" and "1 2" are not.
  if (*SkipBlanks(p) != '\0') return false;
  *value = negative ? -v : v;
  return true;
}

// 0 or 1 from an integer, clamped; fallback for other text.
int32_t ParseFlag(const char* text, int32_t fallback) {
  int64_t value = 0;
  if (!ParseInteger(text, &value)) return fallback;
  return value > 0 ? 1 : 0;
}

// Accepts a mode's word in any case, or its number. " Album " gives 2, "7" is held to the album
// mode, and "loud" or an empty value gives the fallback.
int32_t ParseMode(const char* text, int32_t fallback) {
  const char* p = SkipBlanks(text);
  char word[8];
  size_t length = 0;
  // Copies at most seven characters, leaving room for the terminator.
  while (p[length] != '\0' && !IsBlank(p[length]) && length < sizeof word - 1) {
    word[length] = p[length];
    ++length;
  }
  word[length] = '\0';
  // Names are compared only when nothing but blanks follows the copied part, so a longer word cut
  // at seven characters cannot match by its beginning.
  if (*SkipBlanks(p + length) == '\0') {
    for (int32_t mode = 0; mode < 3; ++mode) {
      if (SameWord(word, kModeNames[mode])) return mode;
    }
  }
  int64_t value = 0;
  if (!ParseInteger(text, &value)) return fallback;
  // Compared while still 64 bits wide; narrowing first could turn a saturated value into a valid
  // mode.
  return value < STREAM_REPLAY_GAIN_OFF     ? STREAM_REPLAY_GAIN_OFF
         : value > STREAM_REPLAY_GAIN_ALBUM ? STREAM_REPLAY_GAIN_ALBUM
                                            : static_cast<int32_t>(value);
}

// A key's value, "" when it is not there.
void ReadKey(const char* iniPath, const char* key, char* value, DWORD valueSize) {
  GetPrivateProfileStringA(kSettingsSection, key, "", value, valueSize, iniPath);
}

} // namespace

PluginSettings SettingsDefaults() {
  // The record has no initializers of its own, so every field must be set here, a newly added one
  // too.
  PluginSettings settings;
  settings.replayGainMode = STREAM_REPLAY_GAIN_OFF;
  settings.preampTenthsDb = 0;
  settings.clipPrevention = 1;
  settings.gapless = 1;
  settings.enhancement = 1;
  return settings;
}

PluginSettings SettingsClamped(PluginSettings s) {
  s.replayGainMode = Clamp(s.replayGainMode, STREAM_REPLAY_GAIN_OFF, STREAM_REPLAY_GAIN_ALBUM);
  s.preampTenthsDb = Clamp(s.preampTenthsDb, kLeastPreampTenthsDb, kGreatestPreampTenthsDb);
  // Any nonzero value counts as on here, while ParseFlag has already turned negative numbers from
  // the file into 0.
  s.clipPrevention = s.clipPrevention != 0 ? 1 : 0;
  s.gapless = s.gapless != 0 ? 1 : 0;
  s.enhancement = s.enhancement != 0 ? 1 : 0;
  return s;
}

void FormatPreamp(int32_t tenthsDb, char* text, size_t textSize) {
  if (text == nullptr || textSize == 0) return;
  // The longest int32_t value takes 12 characters: a sign, nine whole digits, the point and the
  // tenth.
  char digits[16];
  size_t n = 0;
  // Widened before the sign is dropped, because the least int32_t has no positive counterpart in
  // 32 bits.
  int64_t magnitude = tenthsDb < 0 ? -int64_t{tenthsDb} : int64_t{tenthsDb};
  // Backwards: tenths, the point, then the whole decibels (at least one digit).
  digits[n++] = static_cast<char>('0' + magnitude % 10);
  digits[n++] = '.';
  magnitude /= 10;
  // Runs at least once, so 5 becomes "0.5" and not ".5". For -45 the buffer holds "5.4-", which is
  // copied out in reverse as "-4.5".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (tenthsDb < 0) digits[n++] = '-';
  size_t length = 0;
  // A short buffer keeps the leading characters and is still terminated: -45 in four bytes gives
  // "-4.".
  while (n > 0 && length < textSize - 1)
    text[length++] = digits[--n];
  text[length] = '\0';
}

bool ParsePreamp(const char* text, int32_t* tenthsDb) {
  if (text == nullptr) return false;
  const char* p = SkipBlanks(text);
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t whole = 0;
  // Set by a digit on either side of the point, so "4." and ".5" are numbers but "." and "-" are
  // not.
  bool anyDigit = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    anyDigit = true;
    if (whole < kSaturation) whole = whole * 10 + (*p - '0');
  }
  int64_t tenths = whole * 10;
  if (*p == '.') {
    ++p;
    // Works on the magnitude, with the sign applied last, so halves move away from zero: "-4.55"
    // gives 45, then 46, then -46. A carry needs no special step: "9.96" goes from 99 to 100,
    // which is 10.0 dB.
    if (*p >= '0' && *p <= '9') {
      anyDigit = true;
      tenths += *p++ - '0';
      // The hundredths round the tenths; the digits after them only decide nothing.
      if (*p >= '5' && *p <= '9') ++tenths;
      while (*p >= '0' && *p <= '9')
        ++p;
    }
  }
  if (!anyDigit) return false;
  p = SkipBlanks(p);
  // The second character is looked at only when the first is a d, so the test never reads beyond
  // the terminator.
  if (Lower(p[0]) == 'd' && Lower(p[1]) == 'b') p = SkipBlanks(p + 2);
  if (*p != '\0') return false;
  // Up to here the value may exceed int32_t; capping it makes the cast below exact for both signs.
  if (tenths > kSaturation) tenths = kSaturation;
  *tenthsDb = static_cast<int32_t>(negative ? -tenths : tenths);
  return true;
}

const char* ReplayGainModeName(int32_t mode) {
  // Clamping keeps the index inside the table for any mode passed in.
  return kModeNames[Clamp(mode, STREAM_REPLAY_GAIN_OFF, STREAM_REPLAY_GAIN_ALBUM)];
}

PluginSettings SettingsRead(const char* iniPath) {
  // Starting from the defaults lets each key fail alone: the value already in s is the fallback
  // when its key is missing or unreadable.
  PluginSettings s = SettingsDefaults();
  if (iniPath == nullptr || iniPath[0] == '\0') return s;
  char value[64];
  ReadKey(iniPath, kReplayGainKey, value, sizeof value);
  s.replayGainMode = ParseMode(value, s.replayGainMode);
  ReadKey(iniPath, kPreampKey, value, sizeof value);
  int32_t tenths = 0;
  if (ParsePreamp(value, &tenths)) s.preampTenthsDb = tenths;
  ReadKey(iniPath, kClipPreventionKey, value, sizeof value);
  s.clipPrevention = ParseFlag(value, s.clipPrevention);
  ReadKey(iniPath, kGaplessKey, value, sizeof value);
  s.gapless = ParseFlag(value, s.gapless);
  ReadKey(iniPath, kEnhancementKey, value, sizeof value);
  s.enhancement = ParseFlag(value, s.enhancement);
  // The preamplifier is parsed without bounds, so a file's "99" arrives as 990 and is held to 150
  // here.
  return SettingsClamped(s);
}

bool SettingsWrite(const char* iniPath, const PluginSettings& settings) {
  if (iniPath == nullptr || iniPath[0] == '\0') return false;
  // Clamped first, so the file gets only values in range and the preamplifier's text, at longest
  // "-15.0", fits its buffer.
  const PluginSettings s = SettingsClamped(settings);
  char preamp[16];
  FormatPreamp(s.preampTenthsDb, preamp, sizeof preamp);
  bool ok = WritePrivateProfileStringA(kSettingsSection, kReplayGainKey,
                                       ReplayGainModeName(s.replayGainMode), iniPath) != 0;
  // The call stands before "&& ok" so that it runs even after an earlier failure; the other way
  // round, one failed key would skip the rest.
  ok = WritePrivateProfileStringA(kSettingsSection, kPreampKey, preamp, iniPath) != 0 && ok;
  ok = WritePrivateProfileStringA(kSettingsSection, kClipPreventionKey,
                                  s.clipPrevention ? "1" : "0", iniPath) != 0 &&
       ok;
  ok = WritePrivateProfileStringA(kSettingsSection, kGaplessKey, s.gapless ? "1" : "0", iniPath) !=
           0 &&
       ok;
  ok = WritePrivateProfileStringA(kSettingsSection, kEnhancementKey, s.enhancement ? "1" : "0",
                                  iniPath) != 0 &&
       ok;
  return ok;
}

bool SettingsIniPath(HWND mainWindow, HINSTANCE module, char* path, size_t pathSize) {
  if (path == nullptr || pathSize == 0) return false;
  path[0] = '\0';
  // The host's answer is a path of its own; a host that does not know the request answers 0.
  const LRESULT answer =
      mainWindow != nullptr ? SendMessageA(mainWindow, WM_USER, 0, kHostIniPathRequest) : 0;
  if (answer != 0) {
    const char* hostPath = reinterpret_cast<const char*>(answer);
    size_t length = 0;
    // Looks for the terminator within pathSize only. An empty answer, or one too long for the
    // buffer, falls through to the module's folder.
    while (length < pathSize && hostPath[length] != '\0')
      ++length;
    if (length > 0 && length < pathSize) {
      memcpy(path, hostPath, length + 1);
      return true;
    }
  }
  if (module == nullptr) return false;
  const DWORD room = pathSize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(pathSize);
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), path, room);
  // GetModuleFileNameA returns the buffer's size when it had to cut the path, so a length equal to
  // room counts as failure.
  if (length == 0 || length >= room) {
    path[0] = '\0';
    return false;
  }
  // The module's folder is what comes before its last separator.
  size_t folder = 0;
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == '/' || path[i] == '\\') folder = i + 1;
  }
  static const char kName[] = "in_kelvo.ini";
  // sizeof kName includes the terminator. For "C:\x\in_kelvo.dll" folder is 5, and the name is
  // written over the module's from there on.
  if (folder + sizeof kName > pathSize) {
    path[0] = '\0';
    return false;
  }
  memcpy(path + folder, kName, sizeof kName);
  return true;
}
