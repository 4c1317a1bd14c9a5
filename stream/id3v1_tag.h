// Reads the ID3v1 / v1.1 tag and the TAG+ tag in front of it into the tag record.
#pragma once

#include "stream/read_at.h"
#include "stream/stream.h"
#include "stream/tail_tags.h"

// Fills the fields of tags that are still empty from the ID3v1 tag that where locates (and
// its TAG+ extension, when where has one). Returns false when there is no ID3v1 tag or it
// cannot be read.
bool ReadId3v1Tag(const RandomAccess* access, const TailTags* where, StreamTags* tags);
