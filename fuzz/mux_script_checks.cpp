// The kelvo-mux properties of mux_script_checks.h.
#include "fuzz/mux_script_checks.h"

#include <string>
#include <vector>

#include "core/frame_header.h"
#include "engine/decoder.h"
#include "mux/mux_carriers.h"
#include "mux/mux_script.h"

namespace fuzz {
namespace {

// Runs script text through the reader, the layout and a carrier, then decodes the result,
// returning a message for the first broken property. A refused script is only checked for the form
// of its complaint. An accepted one is laid out as one entry per frame and carried either by fresh
// silent frames or by re-wrapping a fixed silent base; the stream must then split into whole
// frames and pass CheckDecoding. Scripts free of fault and gap words are decoded once more to see
// that the enhancement stays in step.
struct Carrier {
  const char* version;
  long rate;
  long channels;
};
const Carrier kCarriers[] = {
    {"1", 44100, 2}, {"1", 48000, 1},   {"1", 32000, 2},   {"2", 22050, 1},  {"2", 24000, 2},
    {"2", 16000, 1}, {"2.5", 11025, 2}, {"2.5", 12000, 1}, {"2.5", 8000, 2},
};
constexpr size_t kCarrierCount = sizeof kCarriers / sizeof kCarriers[0];
constexpr size_t kBaseFrames = 64; // the re-wrapped base: silent frames, no enhancement

bool HasControlByte(const std::string& text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes
    // without this cast.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// A final newline does not open another line: "a\nb" has 2 lines, "a\n" has 1 and an empty text 0.
int CountLines(const std::string& text) {
  int lines = 0;
  for (size_t at = 0; at < text.size(); ++lines) {
    const size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Only the start of the word is checked, so "faults" matches "fault" while "default" does not. A
// match too many merely skips CheckInStep.
bool HasWord(const std::string& text, const char* word) {
  const std::string w = word;
  for (size_t at = text.find(w); at != std::string::npos; at = text.find(w, at + 1)) {
    const bool startsLine = at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ' ||
                            text[at - 1] == '\t' || text[at - 1] == '\r';
    if (startsLine) return true;
  }
  return false;
}

// count frames back to back, each header one the decoder accepts, and nothing else.
bool WholeFrames(const MuxBytes& stream, size_t count) {
  size_t at = 0;
  for (size_t n = 0; n < count; ++n) {
    FrameHeaderFields fields{};
    // at moves only past a frame found to fit, so size() - at cannot wrap below zero.
    if (stream.size() - at < 4 || !FrameHeaderParse(FrameHeaderWord(&stream[at]), &fields) ||
        stream.size() - at < fields.frameBytes) {
      return false;
    }
    at += fields.frameBytes;
  }
  return at == stream.size();
}

int DropSamples(DecoderInstance*, void*, const int16_t*, uint32_t) {
  return 0;
}

// Every frame but the last decodes with the enhancement in step.
const char* CheckInStep(const MuxBytes& stream, size_t frames) {
  PlannedSource source{stream.data(), stream.size(), 0, DecodePlan(), 0};
  DecoderInstance* decoder = DecoderCreate(PlannedSource::Read, &source, DropSamples, nullptr);
  if (decoder == nullptr) return "DecoderCreate failed";
  const char* broken = nullptr;
  // With a single frame nothing is decoded here, as the last one is exempt.
  for (size_t n = 0; n + 1 < frames && broken == nullptr; ++n) {
    StreamInfo info{};
    if (DecoderDecodeFrame(decoder) != DECODER_OK) {
      broken = "a frame of the carrier did not decode";
    } else if (DecoderGetInfo(decoder, &info) != DECODER_OK || info.enhancement != 0) {
      broken = "the enhancement fell out of step on a script without faults or gaps";
    }
  }
  DecoderDestroy(decoder);
  return broken;
}

} // namespace

const char* CheckMuxScriptInput(const uint8_t* data, size_t size, AllocationCount allocations) {
  if (size == 0) return nullptr;
  // The low five bits wrap over the nine carriers: 0x8A gives 10 % 9 = 1, MPEG-1 at 48000 Hz in
  // mono, with bit 7 asking for the re-wrap.
  const Carrier& carrier = kCarriers[(data[0] & 0x1Fu) % kCarrierCount];
  const bool rewrap = (data[0] & 0x80u) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  MuxScript script;
  script.channels = static_cast<int32_t>(carrier.channels);
  script.maxFrames = kMuxFuzzFrames;
  int line = -1;
  const std::string complaint = MuxReadScript(&script, text, &line);
  if (!complaint.empty()) {
    if (HasControlByte(complaint)) return "a complaint holds a control byte";
    if (line < 0 || line > CountLines(text)) return "a complaint names a line the text has not";
    return nullptr;
  }
  if (script.frames > script.maxFrames) return "an accepted script asks for more than the limit";

  const std::vector<MuxBytes> layout = MuxLayout(script.items);
  MuxBytes stream;
  size_t frames = layout.size();
  if (rewrap) {
    MuxBytes base;
    if (!MuxSilent(carrier.version, carrier.rate, carrier.channels,
                   std::vector<MuxBytes>(kBaseFrames), &base)
             .empty()) {
      return "no silent base for a carrier of the table";
    }
    if (!MuxRewrap(base, layout, &stream).empty()) return nullptr; // more frames than the base
    // The re-wrapped stream keeps the base's frame count, even when the layout has fewer entries.
    frames = kBaseFrames;
  } else if (!MuxSilent(carrier.version, carrier.rate, carrier.channels, layout, &stream).empty()) {
    return nullptr; // the fullest Layer III frame does not fit: refusing it is right
  }
  if (!WholeFrames(stream, frames)) return "the carrier did not give one whole frame per entry";
  if (const char* broken = CheckDecoding(stream.data(), stream.size(), DecodePlan(), allocations))
    return broken;
  if (!HasWord(text, "fault") && !HasWord(text, "gap") && !layout.empty()) {
    // After a re-wrap only the frames the layout covers are held to be in step, not the rest of
    // the base.
    return CheckInStep(stream, rewrap ? layout.size() : frames);
  }
  return nullptr;
}

} // namespace fuzz
