// Layer III side information: where the main data begins and how each granule is coded.
#include "layer3/stages.h"

namespace {

// Reads one frame's side information from the bit reader into the instance's SideInfo, field by
// field in stream order, so no read can be moved or dropped without shifting those after it. The
// version picks a row of field widths and the granule count; the rest of the layout is shared. One
// error variable collects read failures and is tested only after the last field.
struct SideInfoWidths {
  uint32_t main_data_begin;
  uint32_t private_bits_mono;
  uint32_t private_bits_stereo;
  uint32_t scalefac_compress;
};

constexpr SideInfoWidths kMpeg1Widths = {9, 5, 3, 4};
constexpr SideInfoWidths kLsfWidths = {8, 1, 2, 9};

} // namespace

int ReadSideInfo(DecoderInstance* instance, BitReader* reader) {
  SideInfo& si = instance->sideInfo;
  const bool mpeg1 = instance->version == 10;
  const SideInfoWidths& widths = mpeg1 ? kMpeg1Widths : kLsfWidths;
  const uint32_t granules = mpeg1 ? 2 : 1;
  const uint32_t channels = static_cast<uint32_t>(instance->channels);
  uint32_t error = 0;

  si.main_data_begin = BitReaderRead(reader, widths.main_data_begin, &error);
  BitReaderSkip(reader, channels == 1 ? widths.private_bits_mono : widths.private_bits_stereo,
                &error);
  if (mpeg1) {
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t group = 0; group < 4; ++group) {
        si.scfsi[c][group] = BitReaderRead(reader, 1, &error);
      }
    }
  }

  // Each pass takes 59 bits for MPEG-1 and 63 otherwise, whichever branch runs: both branches hold
  // 22 bits. MPEG-1 stereo thus totals 20 + 4 * 59 = 256 bits, or 32 bytes.
  for (uint32_t g = 0; g < granules; ++g) {
    for (uint32_t c = 0; c < channels; ++c) {
      si.part2_3_length[g][c] = BitReaderRead(reader, 12, &error);
      si.big_values[g][c] = BitReaderRead(reader, 9, &error);
      si.global_gain[g][c] = BitReaderRead(reader, 8, &error);
      si.scalefac_compress[g][c] = BitReaderRead(reader, widths.scalefac_compress, &error);
      si.window_switching_flag[g][c] = BitReaderRead(reader, 1, &error);
      if (si.window_switching_flag[g][c]) {
        si.block_type[g][c] = BitReaderRead(reader, 2, &error);
        si.mixed_block_flag[g][c] = BitReaderRead(reader, 1, &error);
        si.table_select[g][c][0] = BitReaderRead(reader, 5, &error);
        si.table_select[g][c][1] = BitReaderRead(reader, 5, &error);
        for (uint32_t w = 0; w < 3; ++w)
          si.subblock_gain[g][c][w] = BitReaderRead(reader, 3, &error);
        if (si.block_type[g][c] == 0) return 1; // later stages cannot decode this combination
        // Region counts are not transmitted here. They always sum to 20 (7 + 13 or 5 + 15), and
        // table_select[2] is left unwritten.
        const uint32_t region0 = (!mpeg1 && si.block_type[g][c] == 2) ? 5 : 7;
        si.region_count[g][c][0] = region0;
        si.region_count[g][c][1] = 20 - region0;
      } else {
        for (uint32_t r = 0; r < 3; ++r)
          si.table_select[g][c][r] = BitReaderRead(reader, 5, &error);
        si.region_count[g][c][0] = BitReaderRead(reader, 4, &error);
        si.region_count[g][c][1] = BitReaderRead(reader, 3, &error);
        // Overwrites the previous frame's value; mixed_block_flag and subblock_gain keep theirs,
        // so they mean something only with window switching.
        si.block_type[g][c] = 0;
      }
      si.preflag[g][c] = mpeg1 ? BitReaderRead(reader, 1, &error) : 0;
      si.scalefac_scale[g][c] = BitReaderRead(reader, 1, &error);
      si.count1table_select[g][c] = BitReaderRead(reader, 1, &error);
    }
  }
  // A short read is reported as a nonzero value other than the block_type 0 result.
  return error != 0 ? 2 : 0;
}
