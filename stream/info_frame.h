// The info frame in front of the audio: a Xing ("Xing" VBR, "Info" CBR) header with its LAME
// extension, or a VBRI header. It is a valid frame that counts for byte positions but is never
// played. Only bytes inside both the caller's buffer and the frame's own length are read.
#pragma once

#include <cstdint>

#include "core/frame_header.h"

// Peak of the LAME extension that stands for full scale (1.0).
constexpr uint32_t kLamePeakUnity = 1u << 23;

// Largest delay or padding taken as real: three MPEG-1 frames of samples.
constexpr uint32_t kLameMaxTrim = 3 * 1152;

struct InfoFrame {
  int32_t kind;             // STREAM_INFO_NONE, _XING, _INFO or _VBRI (stream/stream.h)
  FrameHeaderFields header; // of the info frame itself, which may differ from the audio's
  uint32_t magicOffset;     // of "Xing"/"Info"/"VBRI" from the frame's first byte
  uint32_t readableBytes;   // of the frame that the caller's buffer held

  // Common to Xing/Info and VBRI.
  bool hasFrames;
  // Xing: audio frames, the info frame not counted; bytes from the info frame's first byte to
  // the end of the last audio frame. VBRI: as stored (whether they count the VBRI frame is
  // not known).
  uint32_t frames;
  bool hasBytes;
  uint32_t bytes;
  bool hasQuality;
  uint32_t quality;

  // Xing/Info.
  uint32_t xingFlags; // as stored; only the low four bits have a meaning
  bool hasToc;        // false also for a TOC that runs backwards (seeking then goes by bytes)
  uint8_t toc[100];

  // LAME extension (Xing/Info only), read whatever encoder wrote it.
  bool hasLame;
  uint32_t lameOffset; // from the frame's first byte
  char encoder[10];    // printable ASCII up to the first other byte, NUL-terminated
  uint8_t tagRevision;
  uint8_t vbrMethod; // 1 CBR, 2 ABR, 3 old VBR, 4 new VBR, 0 unknown
  uint32_t lowpass;  // Hz, 0 unknown
  uint32_t peak;     // kLamePeakUnity = full scale, 0 not computed
  bool hasTrackGain; // the radio field's name code says radio
  int32_t trackGain; // 0.1 dB, signed
  uint8_t trackGainOriginator;
  bool hasAlbumGain; // the audiophile field's name code says audiophile
  int32_t albumGain;
  uint8_t albumGainOriginator;
  uint8_t encodingFlags; // high nibble of the byte
  uint8_t athType;
  uint8_t bitrate; // kbit/s: CBR rate, ABR target, VBR minimum; 255 = 255 or more
  uint32_t delay;  // encoder delay, samples per channel, as stored (12 bits)
  uint32_t padding;
  // The delay and padding can be trimmed: neither above kLameMaxTrim, and they leave samples
  // when the frame count is known. Not tied to the tag CRC, which some encoders get wrong.
  bool delayPaddingPlausible;
  uint8_t sourceRate; // 0 up to 32 kHz, 1 44.1 kHz, 2 48 kHz, 3 above
  bool unwiseSettings;
  uint8_t stereoMode;
  uint8_t noiseShaping;
  uint8_t mp3Gain;      // the stored byte, meaning not confirmed
  uint8_t surround;     // 3 bits
  uint32_t preset;      // 11 bits
  uint32_t musicLength; // the byte count again
  uint16_t musicCrc;    // CRC-16/ARC of the audio frames after the info frame
  uint16_t tagCrc;      // CRC-16/ARC of the frame up to this field
  bool tagCrcValid;

  // VBRI (frames, bytes and quality above).
  uint16_t vbriVersion;
  uint16_t vbriDelay;
  uint16_t vbriTocEntries; // as stored
  uint16_t vbriTocScale;
  uint16_t vbriTocEntryBytes; // 1..4 for a usable TOC
  uint16_t vbriTocFramesPerEntry;
  const uint8_t* vbriToc; // into the caller's buffer; null when no entry is usable
  uint32_t vbriTocCount;  // entries that lie inside the buffer and the frame
};

// Reads the first frame of the audio (size = bytes the caller has from its first byte on).
// Returns true when it is an info frame, which must then not be played; fields that do not
// fit the buffer or the frame are left absent. *out is filled in every case.
bool ParseInfoFrame(const uint8_t* frame, uint32_t size, InfoFrame* out);

// Byte offset from the info frame's first byte of the point percent % into the playing time,
// by the Xing TOC, else in proportion to the byte count; 0 without a byte count. Never past
// the byte count.
uint64_t XingTocOffset(const InfoFrame* info, double percent);

// Byte offset from the VBRI frame's first byte at which frame frameNumber starts, by the TOC
// entries in frame[0..size), else in proportion to the byte count; 0 without the counts.
// The TOC is re-read from frame and bounded by size, whatever the record says.
uint64_t VbriTocOffset(const InfoFrame* info, const uint8_t* frame, uint32_t size,
                       uint64_t frameNumber);
