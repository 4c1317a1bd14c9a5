// What the plug-in shows of a file it is not necessarily playing: the playlist title and
// length, and the text of the file information box. Everything comes from the stream layer;
// the decoder library must have been initialised (Init does it). Text goes out in the host's
// encoding.
#ifndef KELVO_PLUGIN_FILE_INFO_H
#define KELVO_PLUGIN_FILE_INFO_H

#include <cstddef>

#include "plugin/platform.h"
#include "stream/stream.h"

// "Artist - Title" when the tags have both, the title when they have only it, else the file
// name without its folder and extension. tags may be null. path is in the host's encoding
// already; only tag text is converted. Always NUL-terminated within titleSize.
void FormatTitle(const StreamTags* tags, const char* path, char* title, size_t titleSize);

// The length in ms as the host takes it, an int: 0 when unknown, INT_MAX for a longer one
// (never wrapped).
int HostLengthMs(const StreamProperties& properties);

// The title (as FormatTitle) and the length in ms (0 when unknown) of the file at path,
// opened gapless. When it cannot be opened or holds no audio: the file name, length 0, and
// false. title and lengthMs may be null.
bool ReadFileInfo(const char* path, char* title, size_t titleSize, int* lengthMs);

// The information box's text for an open stream of the file at path: name, format, exact
// length, gapless trimming, encoder, enhancement, the ReplayGain present, then the tags
// present, one a line.
// Bounded by textSize and always NUL-terminated. stream may be null (the name alone).
void FormatInfoText(Stream* stream, const char* path, char* text, size_t textSize);

// The lines about the audio of an open stream (format, exact length, gapless trimming,
// encoder, enhancement), each ended by newline. Bounded by textSize, NUL-terminated.
void FormatStreamText(Stream* stream, const char* newline, char* text, size_t textSize);

// ReplayGain values as text: "-6.20 dB" (a sign always, two decimals) and "0.988000".
void FormatReplayGainDb(double db, char* text, size_t textSize);
void FormatReplayGainPeak(double peak, char* text, size_t textSize);

// Shows the information box of the file at path over parent, or a box saying why the file
// cannot be opened. Returns 0.
int ShowInfoBox(const char* path, HWND parent);

#endif
