/* The ID3v2 tag header: its magic and syncsafe size, the one home of a tag's length. Usable
   from C and C++. */
#ifndef KELVO_STREAM_ID3V2_HEADER_H
#define KELVO_STREAM_ID3V2_HEADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest tag a header can declare: 28-bit size, 10-byte header and 10-byte footer. */
#define ID3V2_MAX_TAG_BYTES ((uint64_t)((1u << 28) - 1 + 20))

/* A syncsafe integer: four bytes of seven bits each, most significant first (28 bits). The
   top bits are not checked here. */
uint32_t Id3v2Syncsafe(const uint8_t bytes[4]);

/* Bytes of the whole tag (header, body and, with the footer flag of version 4, footer) that
   the ten bytes announce, or 0 when they are no ID3v2 header: the magic "ID3", version and
   revision bytes below 0xFF and four size bytes below 0x80. */
uint64_t Id3v2TagBytes(const uint8_t header[10]);

/* The same for a footer ("3DI") at the end of an appended tag: the whole tag's bytes, header
   and footer included, or 0. */
uint64_t Id3v2FooterTagBytes(const uint8_t footer[10]);

#ifdef __cplusplus
}
#endif

#endif
