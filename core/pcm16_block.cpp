// The vector builds of the block conversion. ToPcm16's clamps are the x86 min and max as they
// are defined: MINPD gives its second operand unless the first is less (so NaN gives 32767),
// MAXPD likewise unless greater. The clamped values are integers' range, so the truncating
// conversion never overflows and the saturating pack to 16 bits never saturates.
#include "core/pcm16_block.h"

#include "core/pcm16.h"

#if KELVO_X86
#include <emmintrin.h>
#include <immintrin.h>
#endif

#if KELVO_X86

namespace {

// Eight values: (in * gain when scaled) * 32768, clamped, truncated, packed.
template <bool kScaled>
inline __attribute__((always_inline)) __m128i Convert8Sse2(const double* in, __m128d gain) {
  const __m128d full = _mm_set1_pd(32768.0);
  const __m128d top = _mm_set1_pd(32767.0);
  const __m128d bottom = _mm_set1_pd(-32768.0);
  __m128i words[4];
  for (int k = 0; k < 4; k++) {
    __m128d v = _mm_loadu_pd(in + 2 * k);
    if (kScaled) v = _mm_mul_pd(v, gain);
    v = _mm_mul_pd(v, full);
    v = _mm_min_pd(v, top);
    v = _mm_max_pd(v, bottom);
    words[k] = _mm_cvttpd_epi32(v); // two values in the low half
  }
  const __m128i low = _mm_unpacklo_epi64(words[0], words[1]);
  const __m128i high = _mm_unpacklo_epi64(words[2], words[3]);
  return _mm_packs_epi32(low, high);
}

template <bool kScaled>
inline __attribute__((always_inline)) void BlockSse2(const double* in, uint32_t count, double gain,
                                                     int16_t* out) {
  const __m128d g = _mm_set1_pd(gain);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Convert8Sse2<kScaled>(in + i, g));
  for (; i < count; i++)
    out[i] = ToPcm16(kScaled ? in[i] * gain : in[i]);
}

template <bool kScaled>
__attribute__((target("avx2"))) inline __attribute__((always_inline)) __m128i
Convert8Avx2(const double* in, __m256d gain) {
  const __m256d full = _mm256_set1_pd(32768.0);
  const __m256d top = _mm256_set1_pd(32767.0);
  const __m256d bottom = _mm256_set1_pd(-32768.0);
  __m128i words[2];
  for (int k = 0; k < 2; k++) {
    __m256d v = _mm256_loadu_pd(in + 4 * k);
    if (kScaled) v = _mm256_mul_pd(v, gain);
    v = _mm256_mul_pd(v, full);
    v = _mm256_min_pd(v, top);
    v = _mm256_max_pd(v, bottom);
    words[k] = _mm256_cvttpd_epi32(v);
  }
  return _mm_packs_epi32(words[0], words[1]);
}

template <bool kScaled>
__attribute__((target("avx2"))) inline __attribute__((always_inline)) void
BlockAvx2(const double* in, uint32_t count, double gain, int16_t* out) {
  const __m256d g = _mm256_set1_pd(gain);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Convert8Avx2<kScaled>(in + i, g));
  for (; i < count; i++)
    out[i] = ToPcm16(kScaled ? in[i] * gain : in[i]);
}

} // namespace

void Pcm16BlockSse2(const double* in, uint32_t count, double gain, int16_t* out) {
  BlockSse2<false>(in, count, gain, out);
}

void Pcm16ScaledBlockSse2(const double* in, uint32_t count, double gain, int16_t* out) {
  BlockSse2<true>(in, count, gain, out);
}

__attribute__((target("avx2"))) void Pcm16BlockAvx2(const double* in, uint32_t count, double gain,
                                                    int16_t* out) {
  BlockAvx2<false>(in, count, gain, out);
}

__attribute__((target("avx2"))) void Pcm16ScaledBlockAvx2(const double* in, uint32_t count,
                                                          double gain, int16_t* out) {
  BlockAvx2<true>(in, count, gain, out);
}

Pcm16BlockFunction ChosenPcm16Block(bool scaled) {
  if (ChosenCpuPath() == kCpuAvx2) return scaled ? Pcm16ScaledBlockAvx2 : Pcm16BlockAvx2;
  return scaled ? Pcm16ScaledBlockSse2 : Pcm16BlockSse2;
}

#else

Pcm16BlockFunction ChosenPcm16Block(bool scaled) {
  return scaled ? Pcm16ScaledBlockPlain : Pcm16BlockPlain;
}

#endif
