// For openers built on StreamOpen: hand the source over to the stream, which then closes it.
#pragma once

#include "stream/stream.h"

void StreamOwnSource(Stream* stream, void (*closeSource)(void* user));
