// Library-wide state and the public operations of the decoder.
#include "engine/decoder.h"

#include <cstring>

#include "engine/allocator.h"
#include "engine/instance.h"
#include "enhance/enhancement.h"
#include "layer3/tables.h"

// Holds the allocator pair and the flag that all instances share, and carries an instance from
// creation through reset to destruction. DecoderInitialise has to run before DecoderCreate, which
// returns null until the flag is set. Creation and reset clear the decoding stores and the output
// window through the same helpers, so a reset stream starts from the same silence as a new one.
AllocFunction gAllocHook = nullptr;
FreeFunction gFreeHook = nullptr;
int decoderInitialised = 0;

namespace {

// The stores carry sound from one granule into the next; left uncleared, the tail of the old
// position would be mixed into the first granule of the new one.
void ClearDecodingStores(DecoderInstance* instance) {
  instance->synthIndex = 0;
  std::memset(instance->overlap, 0, sizeof instance->overlap);
  std::memset(instance->synthStore, 0, sizeof instance->synthStore);
}

} // namespace

extern "C" void DecoderInitialise(AllocFunction alloc, FreeFunction release) {
  if (alloc == nullptr || release == nullptr) return;
  gAllocHook = alloc;
  gFreeHook = release;
  decoderInitialised = 1;
  BuildRequantiseTables();
  BuildIntensityTables();
  BuildImdctTables();
  BuildDctTables();
  BuildSynthWindow();
}

extern "C" DecoderInstance* DecoderCreate(ReadCallback readCallback, void* readUser,
                                          PcmSink pcmSink, void* sinkUser) {
  if (readCallback == nullptr || !decoderInitialised) return nullptr;
  auto* instance = static_cast<DecoderInstance*>(LibraryAlloc(sizeof(DecoderInstance)));
  if (instance == nullptr) return nullptr;
  // Later code relies on these zeros: enhancementOff at 0 means enhancement is on, and an even
  // equaliser sequence means no setter holds the mailbox.
  std::memset(instance, 0, sizeof *instance);
  instance->magic = kDecoderMagic;
  instance->readCallback = readCallback;
  instance->readUser = readUser;
  instance->pcmSink = pcmSink;
  instance->sinkUser = sinkUser;
  BitReaderInit(&instance->reservoir, kReservoirCapacity, nullptr, readCallback, readUser);
  // BitReaderInit returns nothing, so a null buffer is the only sign that its allocation failed.
  if (instance->reservoir.buffer == nullptr) {
    instance->magic = 0;
    LibraryFree(instance);
    return nullptr;
  }
  instance->state = kExpectHeader;
  instance->enhancementActive = 0;
  ClearDecodingStores(instance);
  OutputWindowReset(instance);
  instance->enhancementState = EnhancementCreate();
  if (instance->enhancementState == nullptr) {
    BitReaderRelease(&instance->reservoir);
    instance->magic = 0;
    LibraryFree(instance);
    return nullptr;
  }
  return instance;
}

extern "C" void DecoderDestroy(DecoderInstance* instance) {
  if (!ValidInstance(instance)) return;
  BitReaderRelease(&instance->reservoir);
  EnhancementDestroy(instance->enhancementState);
  instance->magic = 0;
  // The instance goes last because the reservoir and the enhancement state are reached through it.
  LibraryFree(instance);
}

extern "C" int DecoderGetInfo(DecoderInstance* instance, StreamInfo* out) {
  // A valid instance outside kInFrame gets the same error as a bad handle, which includes one just
  // reset.
  if (!ValidInstance(instance) || instance->state != kInFrame) return DECODER_INVALID_HANDLE;
  if (out == nullptr) return DECODER_INVALID_HANDLE;
  out->version = instance->version;
  out->layer = instance->layer;
  out->bitrate = instance->bitrate;
  out->sampleRate = instance->sampleRate;
  out->channels = instance->channels;
  out->enhancement = instance->enhancement;
  return DECODER_OK;
}

extern "C" int DecoderSetEnhancement(DecoderInstance* instance, int32_t on) {
  if (!ValidInstance(instance)) return DECODER_INVALID_HANDLE;
  instance->enhancementOff = on == 0;
  return DECODER_OK;
}

extern "C" void DecoderReset(DecoderInstance* instance) {
  if (!ValidInstance(instance)) return;
  instance->state = kExpectHeader;
  instance->header = 0;
  // The source has moved: what the last frame was still owed must not be read from it.
  BitReaderClear(&instance->reservoir);
  EnhancementReset(instance->enhancementState);
  ClearDecodingStores(instance);
  OutputWindowReset(instance);
}

// Repeats short reads until n bytes have come or the source ends, so a result below n means end of
// data. For n = 4 and a callback that gives 3, the second call asks for 1 byte at buffer + 3. A
// null buffer stays null on every call, which keeps each one a skip.
uint32_t ReadExact(DecoderInstance* instance, uint8_t* buffer, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    uint32_t count =
        instance->readCallback(instance->readUser, buffer ? buffer + got : nullptr, n - got);
    if (count == 0) break;
    if (count > n - got) count = n - got; // a callback may not deliver more than asked
    got += count;
  }
  return got;
}
