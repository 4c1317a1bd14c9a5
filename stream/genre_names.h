// Names of the ID3v1 genre indices, shared by the ID3v1 reader and the ID3v2 genre frames
// that refer to an index.
#pragma once

#include <cstdint>

// The name of genre index 0..191, or null for any other index (255 = none included).
const char* Id3GenreName(uint32_t index);
