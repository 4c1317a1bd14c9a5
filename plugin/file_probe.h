// What the plug-in learns about a file without decoding it: the size of a
// leading ID3v2 tag, and a length estimate from the first frame header.
#ifndef KELVO_PLUGIN_FILE_PROBE_H
#define KELVO_PLUGIN_FILE_PROBE_H

#include <cstdint>
#include <cstdio>

// Bytes of the ID3v2 tag (header, body, footer) at the start of a file of
// fileSize bytes, or 0 when there is none or its size runs past the end.
// Reads from the start of the file; leaves the position anywhere.
int32_t LeadingTagBytes(FILE* file, int32_t fileSize);

// The length in ms that a file of audioBytes at bitrateKbps is reported to
// have before any of it has been decoded: audioBytes * 8000 / (1024 * bitrate).
int32_t LengthFromBitrate(int64_t audioBytes, int32_t bitrateKbps);

// The length estimate of the file at path: its size less a leading tag, at the
// bit rate of the first frame header that a second header confirms at the
// frame's distance. 0 when the file cannot be read or has no such header.
int32_t EstimateFileLength(const char* path);

#endif
