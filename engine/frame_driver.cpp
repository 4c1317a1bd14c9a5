// Decodes one Layer III frame after its header: side information, main data through the
// bit reservoir, spectral decoding of every granule and channel, the ancillary data, then
// synthesis and output granule by granule.
#include <cstdint>

#include "engine/instance.h"
#include "layer3/stages.h"

namespace {

struct FrameLayout {
  uint32_t frameLength;    // bytes, header included
  uint32_t sideInfoLength; // bytes
  uint32_t granules;
  uint32_t mainDataLength; // bytes after the side information
};

FrameLayout MeasureFrame(const DecoderInstance* instance) {
  const FrameHeaderFields& frame = instance->frame;
  FrameLayout layout;
  layout.frameLength = frame.frameBytes;
  layout.sideInfoLength = frame.sideInfoBytes;
  layout.granules = frame.samplesPerFrame / 576;
  const uint32_t overhead = 4 + frame.sideInfoBytes + frame.crcBytes;
  // Every accepted header gives a frame longer than this; the guard keeps a damaged
  // calculation from wrapping around.
  layout.mainDataLength = layout.frameLength > overhead ? layout.frameLength - overhead : 0;
  return layout;
}

void SynthesiseFrame(DecoderInstance* instance, uint32_t granules, double buffers[2][2][576]) {
  const SideInfo& si = instance->sideInfo;
  const uint32_t channels = static_cast<uint32_t>(instance->channels);
  for (uint32_t g = 0; g < granules; ++g) {
    EqualiserPrepare(instance);
    // Intensity frames had their stereo step during decoding.
    if (channels == 2 && HeaderJointStereo(instance->header) &&
        !HeaderIntensity(instance->header) && HeaderMidSide(instance->header)) {
      MidSideStereo(buffers[g][0], buffers[g][1]);
    }
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t blockType = si.block_type[g][c];
      // A mixed block transforms its two lowest subbands with the normal window, whatever
      // the block type of the rest: start and stop blocks may carry the flag too.
      const bool mixed = si.window_switching_flag[g][c] == 1 && si.mixed_block_flag[g][c] == 1;
      double* lines = buffers[g][c];
      Equalise(instance->equaliser, blockType, mixed, lines);
      if (blockType != 2) {
        AliasReduce(lines, 576);
      } else if (mixed) {
        AliasReduce(lines, 36);
      }
      ImdctGranule(lines, instance->overlap[c], blockType, mixed);
    }
    GranuleSlots slots;
    SynthesiseGranule(instance, instance->channels, buffers[g], slots);
    EmitGranule(instance, slots);
  }
}

} // namespace

int DecodeFrameBody(DecoderInstance* instance) {
  const FrameLayout layout = MeasureFrame(instance);

  uint8_t sideInfoBytes[32];
  BitReader sideInfoReader;
  BitReaderInit(&sideInfoReader, layout.sideInfoLength, sideInfoBytes, instance->readCallback,
                instance->readUser);
  BitReaderOwe(&sideInfoReader, layout.sideInfoLength);
  if (BitReaderFill(&sideInfoReader) != 0) return DECODER_END_OF_DATA;

  BitReader* reservoir = &instance->reservoir;
  BitReaderOwe(reservoir, layout.mainDataLength);

  if (ReadSideInfo(instance, &sideInfoReader) != 0) {
    instance->state = kLostSync;
    // The search for the next header reads past this frame's main data directly, so the
    // reservoir may no longer fetch it: a stale quota would shift every later frame.
    reservoir->owed -= layout.mainDataLength;
    return DECODER_FRAME_LOST;
  }

  if (BitReaderKeepLast(reservoir, instance->sideInfo.main_data_begin + layout.mainDataLength) !=
      0) {
    return DECODER_FRAME_LOST;
  }

  int32_t quantised[576];
  double buffers[2][2][576];
  const uint32_t channels = static_cast<uint32_t>(instance->channels);
  for (uint32_t g = 0; g < layout.granules; ++g) {
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t mark = BitReaderRemaining(reservoir);
      const int scaleResult = instance->version == 10 ? ReadScaleFactors(instance, g, c)
                                                      : ReadScaleFactorsLsf(instance, c);
      if (scaleResult != 0) return DECODER_FRAME_LOST;
      if (DecodeSpectrum(instance, g, c, quantised, mark) != 0) return DECODER_FRAME_LOST;
      Requantise(instance, g, c, quantised, buffers[g][c]);
    }
    // Intensity positions are the right channel's long-block scale factors, which have one
    // slot per channel: granule 1 of an MPEG-1 frame overwrites granule 0's (scfsi reuse
    // reads them there). So a granule's intensity step runs as soon as both of its channels
    // are requantised, while its own positions are still in place.
    if (channels == 2 && HeaderJointStereo(instance->header) && HeaderIntensity(instance->header)) {
      IntensityStereo(instance, g, buffers[g][0], buffers[g][1]);
    }
  }

  ReadAncillaryData(instance);
  SynthesiseFrame(instance, layout.granules, buffers);
  return DECODER_OK;
}
