// Reads every tag of the stream into one record: the leading ID3v2 tags, an appended ID3v2
// tag, APEv2 and ID3v1, in that order of precedence (the first source of a field wins).
#pragma once

#include <cstdint>

#include "stream/byte_source.h"
#include "stream/replay_gain.h"
#include "stream/stream.h"
#include "stream/tail_tags.h"

struct LeadingTags {
  int32_t count;
  int64_t offset[16];
  uint64_t bytes[16];
};

// tail is null for a source whose end is unknown. The ReplayGain of each carrier goes to
// gain, which is cleared first.
void ReadStreamTags(ByteSource* bytes, const LeadingTags* leading, const TailTags* tail,
                    StreamTags* tags, ReplayGainSources* gain);
