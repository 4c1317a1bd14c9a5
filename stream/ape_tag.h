// Reads the text items of an APEv2 or APEv1 tag into the tag record.
#pragma once

#include "stream/read_at.h"
#include "stream/stream.h"
#include "stream/tail_tags.h"

// Fills the fields of tags that are still empty from the Title, Artist, Album, Year, Track,
// Genre, Comment, Album Artist, Disc, Composer and Publisher items (keys without case) of the APE
// tag that where locates. Returns false when there is no APE tag. Items are read one by one through
// access, never past the items' span; a damaged item ends the walk and keeps what came before it.
// With gain not null, the ReplayGain items go there too (an earlier value wins).
bool ReadApeTag(const RandomAccess* access, const TailTags* where, StreamTags* tags,
                StreamReplayGain* gain = nullptr);
