// The kelvo-mux script: one enhancement frame per line, written with the frame writer and laid
// out two or three to a Layer III frame (by the frameMode in force, as the decoder reads them).
//
// Script lines ('#' starts a comment; keys are decimal):
//   full [nb=N] [res=R] [ch=C] [mode=M] [tq=Q] [toneK=F]... [gG] [tK=V] [nJ=V] ...
//       a full frame; unset fields are 0, ch defaults to the stream's channels, tq to -1.
//       toneK=F enables tone K (0..3) at frequency F (the field, 0..127, or FHz: the nearest
//       step of the grid, MuxToneIndex); gG (0..1) selects the channel group
//       that later tK (tone K level) and nJ (noise band J level) keys set.
//   short [tq=Q] [toneK=F|toneK=off]... [gG] [tK=V] [nJ=V] ...
//       a short frame against the set the decoder holds; unset values stay as they are, the
//       enabled tones are those of the previous frame, tq defaults to -1.
//   repeat N      write the last frame line N more times.
//   gap N         end the current Layer III frame, then N Layer III frames without any.
//   fault F...    damage the next frame written: seq=S (short frames: carry S),
//                 truncate=K (drop the last K payload bytes and lower the length to match),
//                 length=N (write N as the length), badsync (full frames: corrupt the sync
//                 word). The script's own view of the decoder's state carries on as if the
//                 frame had been read whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "enhance/enhancement.h"

using MuxBytes = std::vector<uint8_t>;

// The most frames a script may ask for by default, enhancement frames and gap frames
// together: four hours at 48 kHz (41.7 Layer III frames a second), so that a short script
// cannot take unbounded memory and time. Each Layer III frame holds at least one of them.
constexpr long kMuxMaxScriptFrames = 600000;

struct MuxFaults {
  int sequence = -1;
  int truncate = 0;
  int length = -1;
  bool badSync = false;
  bool any = false;
};

struct MuxItem {
  MuxBytes bytes; // one enhancement frame; empty for a gap
  uint32_t count; // enhancement frames per Layer III frame after it (2 or 3)
  uint32_t gap;   // for gaps: Layer III frames without enhancement data
  bool isGap;
};

// A tone asked for in Hz (toneK=15000Hz) and the grid step it was given.
struct MuxToneChoice {
  long requestedHz;
  int32_t index; // the frame's toneFrequency field
  double hz;     // what that step plays at the output rate
};

struct MuxScript {
  int32_t channels = 2;                   // the stream's, the default of ch=
  int32_t outputRate = 0;                 // Hz the enhancement plays at; 0: toneK=FHz refused
  std::vector<MuxToneChoice> toneChoices; // each distinct request in Hz once
  long maxFrames = kMuxMaxScriptFrames;   // the limit on frames asked for
  long frames = 0;                        // asked for so far
  EnhancementParams current{};
  EnhancementParams last{}; // the set the last frame queued
  bool haveFull = false;
  uint32_t sequence = 0;
  std::vector<std::string> lastFrameLine;
  MuxFaults faults;
  std::vector<MuxItem> items;
};

// The rate the enhancement plays at: an MPEG-1 stream's own, twice that of MPEG-2 and 2.5
// (version as FrameHeaderFields gives it: 10, 20 or 25).
int32_t MuxOutputRate(int32_t version, int32_t streamRate);

// The frequency of tone field value index (0..127) at outputRate (EnhancementToneHz): the grid
// is outputRate/512, from outputRate/4 (0) to 255 outputRate/512 (127).
double MuxToneHz(int32_t index, int32_t outputRate);

// The field value of the grid step nearest hz; false when hz lies off the grid by more than
// half a step.
bool MuxToneIndex(double hz, int32_t outputRate, int32_t* index);

// A decimal integer in low..high, the whole of text.
bool MuxParseDecimal(const std::string& text, long low, long high, long* value);

// Reads the whole script text into script->items. Returns an empty string, or the complaint
// (script text in it quoted, with control bytes escaped) and in *line the number of the line
// it is about, 0 when it is about the whole script.
std::string MuxReadScript(MuxScript* script, const std::string& text, int* line);

// The enhancement bytes of each Layer III frame, in order: frames fill a Layer III frame
// until as many as the last one announced are in; a gap closes it early.
std::vector<MuxBytes> MuxLayout(const std::vector<MuxItem>& items);
