// The ancillary data of a frame: the bits after the last granule's Huffman data, which carry
// the enhancement frames. The engine reads them and hands them to enhance/.
#include "engine/instance.h"
#include "enhance/enhancement.h"

void ReadAncillaryData(DecoderInstance* instance) {
  // Off, the bits stay unread, as a plain decoder leaves them.
  if (instance->enhancementOff) return;
  BitReader* reservoir = &instance->reservoir;
  // Each call takes one enhancement frame and says how many the frame carries in all.
  uint32_t calls = 0;
  uint32_t announced = 0;
  do {
    BitReaderAlign(reservoir);
    ++calls;
    announced = ParseEnhancementFrame(instance->enhancementState, reservoir);
  } while (calls < announced);

  instance->enhancement = EnhancementIndicator(instance->enhancementState);
  // Once in step, the stream stays in enhancement mode until the decoder is destroyed.
  if (instance->enhancement >= 0) instance->enhancementActive = 1;
  // The header set the stream's own rate; half-rate streams play at twice it from now on.
  if (instance->enhancementActive && instance->version >= 20) instance->sampleRate *= 2;
}
