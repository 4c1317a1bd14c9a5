// ReplayGain: the values as the tags write them (text of TXXX frames and APE items, RVA2
// frames, the LAME tag's fields) into one StreamReplayGain record, and the output scale they
// give in a track or album mode with clipping prevention.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/info_frame.h"
#include "stream/stream.h"

// Gains outside this range (dB) are no gain: what a tag can mean, and what RVA2 can hold.
constexpr double kLargestReplayGainDb = 51.0;
// A peak above this (1.0 = full scale) is taken as garbage rather than a loud track.
constexpr double kLargestReplayGainPeak = 64.0;

// The ReplayGain found in each kind of carrier of one file, kept apart so that the carriers
// can be ranked whatever order the reader meets them in.
struct ReplayGainSources {
  StreamReplayGain userText; // ID3v2 TXXX frames
  StreamReplayGain volume;   // ID3v2 RVA2 frames
  StreamReplayGain ape;      // APEv2 items
};

// "-6.20 dB", "+1.5 dB", "-5.470000 dB", "3": a signed decimal number, optional spaces and
// an optional "dB" (any case), spaces around. False for anything else or outside the range.
bool ParseReplayGainDb(const char* text, double* db);
// "0.988", "1.158751": an unsigned decimal, 1.0 full scale, up to kLargestReplayGainPeak.
bool ParseReplayGainPeak(const char* text, double* peak);

// One of the four ReplayGain names ("replaygain_track_gain" ...), compared without case.
bool IsReplayGainName(const uint8_t* name, size_t nameBytes);

// Takes a text value of a TXXX description or an APE key (name[0..nameBytes), compared
// without case) into out when the name is one of the four ReplayGain names and out lacks
// that value. Returns true when the name was a ReplayGain name.
bool TakeReplayGainText(const uint8_t* name, size_t nameBytes, const char* value,
                        StreamReplayGain* out);

// An RVA2 body (identification, then channels): the master channel's adjustment and peak
// into the track or album values of out, as the identification says.
void TakeRva2Frame(const uint8_t* body, size_t size, StreamReplayGain* out);

// The LAME tag's radio (track) and audiophile (album) fields and its peak.
void TakeLameReplayGain(const InfoFrame& info, StreamReplayGain* out);

// Fills the values out lacks from more.
void MergeReplayGain(const StreamReplayGain& more, StreamReplayGain* out);

// The gain in dB that a mode applies: album mode takes the album gain, else the track gain;
// track mode the other way round; a file with neither gets preampDb. With clipping
// prevention and a known peak (the one that goes with the gain taken, else the other) the
// gain is held at or below -20 log10(peak). STREAM_REPLAY_GAIN_OFF gives 0.
double ReplayGainAppliedDb(const StreamReplayGain& gain, int32_t mode, double preampDb,
                           bool clipPrevention);

// 10^(db / 20).
double ReplayGainScale(double db);
