// DecoderSetEqualiser and the decoding thread's side of its sequence lock: a setter on any
// thread publishes whole settings, and the decoder takes them up at a granule boundary only
// when it read them whole, never waiting for a setter.
#include <cmath>
#include <cstring>

#include "engine/instance.h"

namespace {

constexpr double kLimitDb = 24.0;

inline uint32_t Load(const uint32_t* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
inline void Store(uint32_t* word, uint32_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

double Clamped(double db) {
  return db < -kLimitDb ? -kLimitDb : db > kLimitDb ? kLimitDb : db;
}

// The settings as words: on, then the preamp and the ten gains, two words each.
void ToWords(const DecoderEqualiser& settings, uint32_t words[kEqualiserWords]) {
  words[0] = settings.on != 0 ? 1u : 0u;
  words[1] = 0;
  double values[1 + DECODER_EQ_BANDS];
  values[0] = Clamped(settings.preampDb);
  for (int b = 0; b < DECODER_EQ_BANDS; ++b)
    values[1 + b] = Clamped(settings.bandDb[b]);
  static_assert(sizeof values == sizeof(uint32_t) * (kEqualiserWords - 2), "two words each");
  std::memcpy(words + 2, values, sizeof values);
}

void FromWords(const uint32_t words[kEqualiserWords], DecoderEqualiser* settings) {
  double values[1 + DECODER_EQ_BANDS];
  std::memcpy(values, words + 2, sizeof values);
  settings->on = words[0] != 0 ? 1 : 0;
  settings->preampDb = values[0];
  for (int b = 0; b < DECODER_EQ_BANDS; ++b)
    settings->bandDb[b] = values[1 + b];
}

} // namespace

extern "C" int DecoderSetEqualiser(DecoderInstance* instance, const DecoderEqualiser* settings) {
  if (!ValidInstance(instance) || settings == nullptr) return DECODER_INVALID_HANDLE;
  if (!std::isfinite(settings->preampDb)) return DECODER_INVALID_HANDLE;
  for (double db : settings->bandDb)
    if (!std::isfinite(db)) return DECODER_INVALID_HANDLE;
  uint32_t words[kEqualiserWords];
  ToWords(*settings, words);

  EqualiserMailbox& box = instance->equaliserMailbox;
  // Setters exclude each other by taking the sequence from even to odd.
  uint32_t sequence = __atomic_load_n(&box.sequence, __ATOMIC_RELAXED);
  for (;;) {
    if ((sequence & 1u) == 0 &&
        __atomic_compare_exchange_n(&box.sequence, &sequence, sequence + 1, true, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED))
      break;
    sequence = __atomic_load_n(&box.sequence, __ATOMIC_RELAXED);
  }
  // Release stores: a reader that sees any new word also sees the odd sequence before it.
  for (uint32_t i = 0; i < kEqualiserWords; ++i)
    Store(&box.words[i], words[i]);
  Store(&box.sequence, sequence + 2);
  return DECODER_OK;
}

bool EqualiserCollect(DecoderInstance* instance, DecoderEqualiser* settings, uint32_t* taken) {
  EqualiserMailbox& box = instance->equaliserMailbox;
  const uint32_t before = Load(&box.sequence);
  if (before == *taken || (before & 1u) != 0) return false;
  uint32_t words[kEqualiserWords];
  for (uint32_t i = 0; i < kEqualiserWords; ++i)
    words[i] = Load(&box.words[i]);
  // A setter came between: the next granule tries again.
  if (Load(&box.sequence) != before) return false;
  FromWords(words, settings);
  *taken = before;
  return true;
}
