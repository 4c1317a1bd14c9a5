// The carriers of kelvo-mux: Layer III frames that take the enhancement bytes of each frame
// (MuxLayout), the silent one made from nothing and the re-wrapped one from a base stream.
#pragma once

#include <string>
#include <vector>

#include "mux/mux_script.h"

// Frames of one bit rate, the lowest that holds the fullest entry of frames, decoding to
// silence; version "1", "2" or "2.5", rate in Hz, channels 1 or 2. Returns an empty string
// (out filled) or the complaint.
std::string MuxSilent(const std::string& version, long rate, long channels,
                      const std::vector<MuxBytes>& frames, MuxBytes* out);

// The frames of base (a stream without bit reservoir use), rewritten at a higher bit rate
// where they take enhancement frames. Returns an empty string (out filled) or the complaint.
std::string MuxRewrap(const MuxBytes& base, const std::vector<MuxBytes>& frames, MuxBytes* out);
