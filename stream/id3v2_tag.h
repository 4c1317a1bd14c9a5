// The ID3v2 tag reader (versions 2.2, 2.3 and 2.4): the text frames a player shows, the
// genre references and the comment, as UTF-8 in a StreamTags record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/stream.h"

struct ReplayGainSources;

// Reads the tag in tag[0..size): the 10-byte header first. size may fall short of the length
// the header declares (a prefix of a huge tag): the complete frames are read. Fills only the
// fields of tags that are still empty, so that an earlier tag wins; tags must start zeroed or
// hold what earlier tags gave. Returns false when the bytes are no ID3v2 tag whose frames can
// be walked (no header, another version, a compressed 2.2 tag). With gain not null, the
// ReplayGain of TXXX and RVA2 frames goes there too, an earlier value again winning.
bool ParseId3v2Tag(const uint8_t* tag, size_t size, StreamTags* tags,
                   ReplayGainSources* gain = nullptr);
