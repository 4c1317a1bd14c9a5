// The plug-in's settings: one record, its defaults and bounds, its values as text, and its
// home in the host's ini file, a section of its own. Read at Init, written by the dialog's OK,
// taken by each Play.
#ifndef KELVO_PLUGIN_SETTINGS_H
#define KELVO_PLUGIN_SETTINGS_H

#include <cstddef>
#include <cstdint>

#include "plugin/platform.h"

struct PluginSettings {
  int32_t replayGainMode; // STREAM_REPLAY_GAIN_OFF, _TRACK or _ALBUM
  int32_t preampTenthsDb; // for files without ReplayGain, -150..150 (tenths of a dB)
  int32_t clipPrevention; // 0 or 1
  int32_t gapless;        // 0: every sample of every frame (STREAM_KEEP_ALL)
  int32_t enhancement;    // 0: the plain base band of a Kelvo stream (STREAM_BASE_BAND)
};

constexpr int32_t kLeastPreampTenthsDb = -150;
constexpr int32_t kGreatestPreampTenthsDb = 150;
constexpr char kSettingsSection[] = "in_kelvo";
// The host's request for its ini path (SendMessage with WM_USER).
constexpr LPARAM kHostIniPathRequest = 334;

// What the plug-in plays with before anyone chose: the decoder's own output, unchanged.
PluginSettings SettingsDefaults();

// Each value held within its bounds.
PluginSettings SettingsClamped(PluginSettings settings);

// A level in dB as the dialog and the ini file write it: "-4.5", "0.0", "12.3". Read back from
// an optional sign, digits, an optional point with digits (rounded to tenths, halves away from
// zero) and an optional "dB", with blanks around; false for any other text. The value read is
// not clamped; it saturates far beyond the bounds.
void FormatPreamp(int32_t tenthsDb, char* text, size_t textSize);
bool ParsePreamp(const char* text, int32_t* tenthsDb);

// The ini file's words for the ReplayGain modes: "off", "track", "album".
const char* ReplayGainModeName(int32_t mode);

// The settings in the [in_kelvo] section of the ini file at path: a value that is missing or
// damaged gives its default, one out of range is clamped. A null or empty path, or a file that
// is not there, gives the defaults.
PluginSettings SettingsRead(const char* iniPath);
// Writes every value; false when the file cannot be written.
bool SettingsWrite(const char* iniPath, const PluginSettings& settings);

// The ini file: the host's (its answer to the request), else in_kelvo.ini beside the module.
// False, with "", when neither is known or the path does not fit in pathSize.
bool SettingsIniPath(HWND mainWindow, HINSTANCE module, char* path, size_t pathSize);

#endif
