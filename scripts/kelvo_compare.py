#!/usr/bin/python3
"""Measures a decoded clip against its input: how well the upper band is restored.

Usage:
  kelvo_compare.py INPUT.wav DECODED.wav [--base BASE.wav] [--kel FILE.kel --base-mp3 BASE.mp3]
                   [--tones SIDECAR.json] [--png OUT.png] [--json OUT.json] [--label NAME]
                   [--lag N] [--check]
  kelvo_compare.py --table A.json B.json ... [--check]
  kelvo_compare.py --strip FILE.kel OUT.mp3
  kelvo_compare.py --self-test

DECODED is aligned to INPUT by cross-correlation over the low band (the lag is reported;
--lag N forces it, e.g. --lag 0 for two unrelated noises). A decoded clip at another rate
(the base alone of a half-rate stream) is resampled to the input's rate first. Figures:

  lsd        log-spectral distance over the noise bands 0..6, dB: Hann frames of 1024, the
             energy of each output band that a decoder noise band covers, every band of a
             frame floored 50 dB below the input frame's strongest of them (for both
             signals; never below 16-bit rounding noise), the RMS over bands of the dB
             difference, averaged over the frames where either signal has a band 10 dB
             above that noise
  bands      per band: median and 90th percentile of |error|, bias (mean error), dB
  hi lag     the lag of the decode's upper-band envelope against the input's, ms
  tones      with --tones: the frequency error, in tone grid steps (rate/512), of the peak
             of the decoded output near each known tone, per frame
  kbps       with --kel: the enhancement data rate (the bytes of the enhancement frames each
             Layer III frame carries) and, with --base-mp3, the .kel's size over its base's
  below_lsb  with --base (the base alone: --strip's output decoded by our decoder, or the
             .kel decoded by a plain decoder, whose rounding where ours truncates raises the
             floor of this figure, 0.58 against 0.37 LSB on pink noise): RMS of the difference
             between DECODED and BASE after a steep low-pass at rate/4 - 500 Hz, in 16-bit LSB
             (and at rate/4 - 1 kHz, below the reach of the decoder's interpolator images)

--png draws spectrograms of the input, the base alone (with --base) and the decoded clip.
--json writes every figure. --check exits 1 when a target of TARGETS is missed, naming it.
--table prints the JSON files of several clips as one table, with the set-wide figures, and
with --check also checks the set-wide targets. --strip writes the .kel with its enhancement
bytes zeroed, which our decoder plays as the base alone. --self-test checks the measure on
synthetic clips with known answers.
"""
import argparse
import json
import os
import re
import struct
import sys

import numpy as np

# The targets, the one home of every threshold. Per clip unless the key starts with "set_".
TARGETS = {
    "lsd_db_max": 1.6,  # every clip
    "set_lsd_db_mean_max": 1.35,  # the mean over the clips
    "band_p90_db_max": 2.6,  # 90th percentile of |error|, every band
    "band_bias_db_max": 0.2,  # |mean error|, every band
    "tone_error_steps_max": 0.55,  # largest error of any frame
    "tone_error_steps_median_max": 0.25,
    "enhancement_kbps_max": {1: 3.5, 2: 6.0},  # by channel count, at 44.1 kHz output
    "below_quarter_lsb_max": 0.5,
}

FRAME = 1024
FLOOR_DB = 50.0
BANDS = 7  # noise bands 0..6; band 7 is never carried
# The generator puts noise gain j in the output band (8 + j)/32 .. (9 + j)/32 of the rate
# (enhance/generator.cpp, enhance/noise_filter_bank.cpp). In bins of a FRAME-point transform:
GRID_BINS = FRAME // 32
BAND_BINS = [((8 + j) * GRID_BINS, (9 + j) * GRID_BINS) for j in range(BANDS)]
TONE_GRID = 512  # one tone step is rate/512
ALIGN_HZ = 8000.0  # the cross-correlation looks at the band below this
MAX_LAG = 16384
CROSSING_STEPS = 8  # frames where two known tones are closer than this are left out
TONE_SEARCH_STEPS = 4  # the peak is looked for within this many steps of the known tone
TONE_PRESENT_DB = 20.0  # a decoded peak this far under the input's is a missing tone
LOWPASS_MARGIN_HZ = 500.0
WIDE_MARGIN_HZ = 1000.0
INFRASONIC_HZ = 20.0
ENVELOPE_REACH_MS = 50.0
EDGE = 4096  # samples left out at each end of the below-quarter comparison
LSB = 32768.0


# ---- WAV files -------------------------------------------------------------------------

def read_wav(path):
    """16-bit PCM WAV (also with the 0xFFFFFFFF sizes of a piped write): (rate, float array
    frames x channels, full scale 1.0)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = pos + 8
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[body:body + 16])
        elif cid == b"data":
            if fmt is None:
                break
            end = min(len(data), body + size)
            tag, channels, rate, _, _, bits = fmt
            if tag not in (1, 0xFFFE) or bits != 16:
                raise SystemExit(f"{path}: only 16-bit PCM is read")
            usable = (end - body) // (2 * channels) * 2 * channels
            pcm = np.frombuffer(data[body:body + usable], "<i2").astype(np.float64)
            return rate, pcm.reshape(-1, channels) / LSB
        pos = body + size + (size & 1)
    raise SystemExit(f"{path}: no fmt or data chunk")


# ---- Signal helpers ---------------------------------------------------------------------

def decoder_half_band():
    """The 68 taps of the decoder's rate-doubling interpolator, read from its source, so that
    the base alone is doubled as the decoder doubles it (their one home stays there)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "enhance",
                        "interpolators.cpp")
    with open(path) as f:
        text = f.read()
    match = re.search(r"kHalfBandHalf\[[^]]*\]\s*=\s*\{([^}]*)\}", text)
    if not match:
        raise SystemExit(f"{path}: no kHalfBandHalf table")
    half = [float(v) for v in match.group(1).replace("\n", " ").split(",") if v.strip()]
    return np.array(half + half[::-1])


def double_rate(x):
    """The decoder's low-band path: output 2n is the filtered value of the 68 newest inputs,
    output 2n + 1 the input 33 back, so the doubled clip lags by 67 output samples; those are
    dropped here."""
    h = decoder_half_band()
    taps = len(h)
    out = np.zeros((2 * len(x), x.shape[1]))
    padded = np.concatenate([np.zeros((taps - 1, x.shape[1])), x])
    for c in range(x.shape[1]):
        # y[2n] = sum_k h[k] x[n - 67 + k]: h is symmetric, so a plain convolution.
        out[0::2, c] = np.convolve(padded[:, c], h, mode="valid")
        out[1::2, c] = padded[taps // 2:taps // 2 + len(x), c]
    delay = taps - 1
    return np.concatenate([out[delay:], np.zeros((delay, x.shape[1]))])


def resample(x, rate_in, rate_out):
    """To the rate of the comparison: a rate doubling the way the decoder doubles a half-rate
    base, any other ratio band-limited through the clip's transform."""
    if rate_in == rate_out:
        return x
    if rate_out == 2 * rate_in:
        return double_rate(x)
    return transform_resample(x, rate_in, rate_out)


def transform_resample(x, rate_in, rate_out):
    n_out = int(round(len(x) * rate_out / rate_in))
    spectrum = np.fft.rfft(x, axis=0)
    bins = n_out // 2 + 1
    if bins > spectrum.shape[0]:
        spectrum = np.concatenate(
            [spectrum, np.zeros((bins - spectrum.shape[0],) + spectrum.shape[1:], complex)])
    return np.fft.irfft(spectrum[:bins], n_out, axis=0) * (n_out / len(x))


def band_mask(x, rate, cutoff_hz, keep_below=True):
    """Keeps what lies below cutoff_hz (or above it): a brick wall in the clip's transform."""
    spectrum = np.fft.rfft(x, axis=0)
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    spectrum[freqs > cutoff_hz if keep_below else freqs < cutoff_hz] = 0
    return np.fft.irfft(spectrum, len(x), axis=0)


def find_lag(reference, other, rate):
    """The lag L (samples) at which other[n + L] best matches reference[n], by the
    cross-correlation of their low bands (mono mixes)."""
    a = band_mask(reference.mean(axis=1), rate, ALIGN_HZ)
    b = band_mask(other.mean(axis=1), rate, ALIGN_HZ)
    n = 1
    while n < len(a) + len(b):
        n *= 2
    corr = np.fft.irfft(np.conj(np.fft.rfft(a, n)) * np.fft.rfft(b, n), n)
    lags = np.concatenate([np.arange(0, MAX_LAG + 1), np.arange(-MAX_LAG, 0)])
    values = np.concatenate([corr[:MAX_LAG + 1], corr[n - MAX_LAG:]])
    return int(lags[np.argmax(values)])


def shift(reference, other, lag):
    """Both clips over their common span once other is moved by lag."""
    if lag >= 0:
        other = other[lag:]
    else:
        reference = reference[-lag:]
    n = min(len(reference), len(other))
    return reference[:n], other[:n]


def match_channels(x, channels):
    if x.shape[1] == channels:
        return x
    if x.shape[1] == 1:
        return np.repeat(x, channels, axis=1)
    return x.mean(axis=1, keepdims=True)


def hann(length):
    """The periodic Hann window: a steady tone on a bin leaks into its two neighbours only."""
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(length) / length)


def frame_spectra(x):
    """|X|^2 of Hann frames of FRAME (no overlap), summed over channels: frames x bins."""
    count = len(x) // FRAME
    frames = x[:count * FRAME].reshape(count, FRAME, x.shape[1])
    window = hann(FRAME)[None, :, None]
    return (np.abs(np.fft.rfft(frames * window, axis=1))**2).sum(axis=2)


def band_energies_db(power):
    """Frames x the noise bands, dB."""
    energies = np.stack([power[:, lo:hi].sum(axis=1) for lo, hi in BAND_BINS], axis=1)
    return 10 * np.log10(energies + 1e-30)


# ---- The measures -----------------------------------------------------------------------

def spectral_measures(reference, decoded, rate):
    """LSD and per-band errors over the frames where the upper band of the input or of the
    decode is above the 16-bit quantisation noise. What lies below INFRASONIC_HZ is taken out of both first: the
    window's side lobes would carry strong infrasound (as pink noise has) up into the bands."""
    ref_db = band_energies_db(frame_spectra(band_mask(reference, rate, INFRASONIC_HZ, False)))
    dec_db = band_energies_db(frame_spectra(band_mask(decoded, rate, INFRASONIC_HZ, False)))
    # The band energy of 16-bit rounding noise (variance 1/12 LSB^2) in a Hann frame.
    rounding_db = 10 * np.log10(GRID_BINS * np.sum(hann(FRAME)**2) * reference.shape[1]
                                / (12 * LSB * LSB))
    # A frame counts when either signal has a band 10 dB above that noise (so sound the
    # decode adds where the input's upper band is silent counts too); no band is taken
    # below it (digital silence would give any difference at all).
    used = np.maximum(ref_db.max(axis=1), dec_db.max(axis=1)) > rounding_db + 10
    floor = np.maximum(ref_db.max(axis=1) - FLOOR_DB, rounding_db)[:, None]
    ref_f = np.maximum(ref_db, floor)[used]
    dec_f = np.maximum(dec_db, floor)[used]
    error = dec_f - ref_f
    result = {"frames": int(len(ref_db)), "frames_used": int(used.sum())}
    if not used.any():
        result["lsd_db"] = None
        return result
    result["lsd_db"] = float(np.mean(np.sqrt(np.mean(error**2, axis=1))))
    result["bands"] = [{"band": j,
                        "median_abs_db": float(np.median(np.abs(error[:, j]))),
                        "p90_abs_db": float(np.percentile(np.abs(error[:, j]), 90)),
                        "bias_db": float(np.mean(error[:, j]))} for j in range(BANDS)]
    return result


def upper_band_lag(reference, decoded, rate):
    """The lag in ms at which the decode's upper-band envelope (1 ms RMS above rate/4 + 1 kHz)
    best matches the input's, within +-ENVELOPE_REACH_MS: where the enhancement stands in time
    once the low band is aligned. None when the input's upper band is under 1 LSB RMS or the
    decode's 20 dB under the input's (nothing there to follow, as in a base alone)."""
    def envelope(x):
        high = band_mask(x.mean(axis=1), rate, rate / 4 + WIDE_MARGIN_HZ, False)
        width = max(1, rate // 1000)
        e = np.sqrt(np.convolve(high**2, np.ones(width) / width, mode="same"))
        return e - e.mean(), np.sqrt(np.mean(high**2))
    (a, level_a), (b, level_b) = envelope(reference), envelope(decoded)
    if level_a * LSB < 1 or level_b < level_a / 10:
        return None
    reach = int(rate * ENVELOPE_REACH_MS / 1000)
    n = 1
    while n < 2 * len(a):
        n *= 2
    corr = np.fft.irfft(np.conj(np.fft.rfft(a, n)) * np.fft.rfft(b, n), n)
    lags = np.concatenate([np.arange(0, reach + 1), np.arange(-reach, 0)])
    values = np.concatenate([corr[:reach + 1], corr[n - reach:]])
    return float(1000 * lags[np.argmax(values)] / rate)


def tone_truth(sidecar, t):
    """The known frequency of each tone at the times t (s); NaN outside its span."""
    out = []
    for tone in sidecar["tones"]:
        span = tone["end_s"] - tone["start_s"]
        frac = (t - tone["start_s"]) / span
        f = tone["start_hz"] + (tone["end_hz"] - tone["start_hz"]) * frac
        out.append(np.where((frac >= 0) & (frac <= 1), f, np.nan))
    return np.array(out)


def peak_near(spectrum_db, f, step, resolution):
    """(bin, dB) of the strongest bin within TONE_SEARCH_STEPS of f, or None when that is at
    the edge of the search (a slope, not a peak)."""
    lo = int(max(1, (f - TONE_SEARCH_STEPS * step) / resolution))
    hi = int(min(len(spectrum_db) - 2, (f + TONE_SEARCH_STEPS * step) / resolution))
    k = lo + int(np.argmax(spectrum_db[lo:hi + 1]))
    return None if k in (lo, hi) else k


def tone_measures(reference, decoded, rate, sidecar):
    """Peak of the decoded spectrum near each known tone, frame by frame, in grid steps. A
    decoded peak more than TONE_PRESENT_DB under the input's own peak counts as missing."""
    step = rate / TONE_GRID
    pad = 16 * FRAME
    count = len(decoded) // FRAME
    centres = (np.arange(count) * FRAME + FRAME / 2) / rate
    truth = tone_truth(sidecar, centres)
    window = hann(FRAME)
    errors = []
    missed = 0
    for i in range(count):
        f_true = truth[:, i]
        if np.any(np.isnan(f_true)):
            continue
        if len(f_true) > 1 and np.min(np.abs(np.diff(np.sort(f_true)))) < CROSSING_STEPS * step:
            continue
        span = slice(i * FRAME, (i + 1) * FRAME)
        spectra = [20 * np.log10(np.abs(np.fft.rfft(x[span].mean(axis=1) * window, pad)) + 1e-20)
                   for x in (reference, decoded)]
        resolution = rate / pad
        for f in f_true:
            k_in = peak_near(spectra[0], f, step, resolution)
            k = peak_near(spectra[1], f, step, resolution)
            if k_in is None:
                continue  # the input has no clear peak here either
            if k is None or spectra[1][k] < spectra[0][k_in] - TONE_PRESENT_DB:
                missed += 1
                continue
            a, b, c = spectra[1][k - 1:k + 2]
            offset = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0.0
            errors.append(((k + offset) * resolution - f) / step)
    result = {"tone_frames": len(errors), "tone_missed": missed}
    if errors:
        e = np.abs(np.array(errors))
        result.update({"tone_error_steps_median": float(np.median(e)),
                       "tone_error_steps_p90": float(np.percentile(e, 90)),
                       "tone_error_steps_max": float(np.max(e)),
                       "tone_bias_steps": float(np.mean(errors))})
    return result


def below_quarter(decoded, base, rate):
    """RMS difference in LSB of DECODED and BASE (resampled and aligned) below rate/4 - 500 Hz,
    and below rate/4 - 1 kHz: the decoder's own interpolators let the image of what the
    enhancement holds just above rate/4 through just below it (23 dB down 500 Hz under rate/4,
    74 dB down 1 kHz under), so the second figure tells that apart from a changed base."""
    lag = find_lag(decoded, base, rate)
    a, b = shift(decoded, base, lag)
    result = {"below_quarter_lag": lag}
    for key, margin in (("below_quarter_lsb", LOWPASS_MARGIN_HZ),
                        ("below_quarter_1k_lsb", WIDE_MARGIN_HZ)):
        diff = band_mask(a - b, rate, rate / 4 - margin)[EDGE:len(a) - EDGE]
        result[key] = float(np.sqrt(np.mean(diff**2)) * LSB)
    return result


# ---- The .kel's bit rates ---------------------------------------------------------------

BITRATES = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
            2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
SYNC_WORD = b"\xd6\x53\xd6\xfd"


def id3v2_size(data):
    if data[:3] == b"ID3" and len(data) >= 10:
        size = 0
        for byte in data[6:10]:
            size = (size << 7) | (byte & 0x7F)
        return 10 + size + (10 if data[5] & 0x10 else 0)
    return 0


def layer3_frames(data):
    """(offset, length, header fields) of every Layer III frame, walking from the first one;
    stops at the first place that is not a frame (a tag at the end)."""
    pos = id3v2_size(data)
    while pos + 4 <= len(data) and not (data[pos] == 0xFF and (data[pos + 1] & 0xE6) == 0xE2):
        pos += 1
    while pos + 4 <= len(data):
        b1, b2, b3 = data[pos + 1], data[pos + 2], data[pos + 3]
        version_bits = (b1 >> 3) & 3
        if data[pos] != 0xFF or (b1 & 0xE0) != 0xE0 or (b1 >> 1) & 3 != 1 or version_bits == 1:
            return
        mpeg1 = version_bits == 3
        index, rate_index = b2 >> 4, (b2 >> 2) & 3
        if index in (0, 15) or rate_index == 3:
            return
        rate = RATES[version_bits][rate_index]
        kbps = BITRATES[1 if mpeg1 else 2][index]
        length = kbps * 144000 // (rate * (1 if mpeg1 else 2)) + ((b2 >> 1) & 1)
        if pos + length > len(data):
            return
        yield pos, length, {"mpeg1": mpeg1, "rate": rate, "mono": (b3 >> 6) == 3,
                            "crc": not (b1 & 1)}
        pos += length


class Bits:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, n):
        value = 0
        for _ in range(n):
            value = (value << 1) | ((self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return value


def side_info(frame, h):
    """main_data_begin and the sum of part2_3_length, and the side information's length."""
    channels = 1 if h["mono"] else 2
    length = (17 if channels == 1 else 32) if h["mpeg1"] else (9 if channels == 1 else 17)
    start = 4 + (2 if h["crc"] else 0)
    bits = Bits(frame[start:start + length])
    if h["mpeg1"]:
        begin = bits.read(9)
        bits.read(5 if channels == 1 else 3)
        bits.read(4 * channels)
        granules, rest = 2, 47
    else:
        begin = bits.read(8)
        bits.read(channels)
        granules, rest = 1, 51
    total = 0
    for _ in range(granules):
        for _ in range(channels):
            total += bits.read(12)
            bits.read(rest)
    return begin, total, start + length


def enhancement_bytes(main, at, end, state):
    """The bytes of the two or three enhancement frames at main[at:end], read the way the
    decoder reads them (state: the sequence number expected and whether a full frame has
    set it)."""
    used, taken, wanted = 0, 0, 1
    while taken < wanted and at + used < end:
        pos = at + used
        if main[pos:pos + 4] == SYNC_WORD and pos + 5 <= end:
            length = main[pos + 4]
            if length & 0xC0 or length < 7 or pos + length > end:
                break
            state["mode"] = (main[pos + 6] >> 6) & 1
            state["sequence"] = 1
        elif state["sequence"] is not None and main[pos] >> 6 == state["sequence"]:
            length = main[pos] & 0x3F
            if length < 3 or pos + length > end:
                break
            state["sequence"] = (state["sequence"] + 1) % 3
        else:
            break
        used += length
        taken += 1
        wanted = state["mode"] | 2
    return used


def walk_kel(data):
    """(frames, samples, stream rate, file offsets of every enhancement byte) of a .kel."""
    main = bytearray()
    where = []  # the file offset of each byte of main
    state = {"sequence": None, "mode": 0}
    frames = samples = 0
    rate = None
    enhancement = []
    for pos, length, h in layer3_frames(data):
        frame = data[pos:pos + length]
        begin, bits, header_len = side_info(frame, h)
        section = len(main)
        main += frame[header_len:]
        where.extend(range(pos + header_len, pos + length))
        frames += 1
        samples += 1152 if h["mpeg1"] else 576
        rate = h["rate"]
        start = section - begin
        if start < 0:
            continue
        at = start + (bits + 7) // 8
        enhancement.extend(where[at:at + enhancement_bytes(main, at, len(main), state)])
    return frames, samples, rate, enhancement


def strip_kel(kel_path, out_path):
    """The .kel with its enhancement bytes zeroed: the same Layer III audio, which our decoder
    then plays as the base alone (at the stream's rate, no enhancement found)."""
    with open(kel_path, "rb") as f:
        data = bytearray(f.read())
    frames, _, _, enhancement = walk_kel(data)
    for offset in enhancement:
        data[offset] = 0
    with open(out_path, "wb") as f:
        f.write(data)
    print(f"{out_path}: {len(enhancement)} enhancement bytes of {frames} frames zeroed")
    return 0


def kel_rates(kel_path, base_path):
    with open(kel_path, "rb") as f:
        data = f.read()
    frames, samples, rate, enhancement = walk_kel(data)
    if not frames:
        raise SystemExit(f"{kel_path}: no Layer III frame")
    enhancement = len(enhancement)
    seconds = samples / rate
    result = {"kel_frames": frames, "kel_seconds": seconds,
              "kel_kbps": len(data) * 8 / seconds / 1000,
              "enhancement_kbps": enhancement * 8 / seconds / 1000}
    if base_path:
        base_size = os.path.getsize(base_path)
        result["base_kbps"] = base_size * 8 / seconds / 1000
        result["overhead_kbps"] = (len(data) - base_size) * 8 / seconds / 1000
    return result


# ---- The measure's own check ------------------------------------------------------------

def self_test():
    """Known answers on synthetic clips: exit 1 naming each one missed."""
    rate, seconds = 44100, 10
    n = rate * seconds
    freqs = np.fft.rfftfreq(n, 1.0 / rate)

    def pink(seed):
        spectrum = np.fft.rfft(np.random.default_rng(seed).standard_normal(n))
        spectrum[1:] /= np.sqrt(freqs[1:])
        spectrum[freqs < 20] = 0  # so that both carry the same power where it is measured
        x = np.fft.irfft(spectrum, n)
        return (0.1 * x / np.sqrt(np.mean(x**2)))[:, None]

    def above(x, hz, gain):
        spectrum = np.fft.rfft(x, axis=0)
        spectrum[freqs >= hz] *= gain
        return np.fft.irfft(spectrum, n, axis=0)

    a, b = pink(1), pink(2)
    quarter = rate / 4
    failed = []

    def expect(name, value, low, high):
        ok = value is not None and low <= value <= high
        print(f"{'ok    ' if ok else 'FAILED'} {name}: {value} (expected {low} .. {high})")
        if not ok:
            failed.append(name)

    expect("two pink noises, lsd dB", spectral_measures(a, b, rate)["lsd_db"], 1.35, 1.55)
    louder = spectral_measures(a, above(a, quarter, 10**(2 / 20)), rate)
    expect("upper band 2 dB louder, lsd dB", louder["lsd_db"], 1.95, 2.05)
    expect("upper band 2 dB louder, smallest bias dB",
           min(band["bias_db"] for band in louder["bands"]), 1.95, 2.05)
    expect("upper band removed, lsd dB", spectral_measures(a, above(a, quarter, 0), rate)["lsd_db"],
           11, 50)
    expect("delay of 123 samples, lag", find_lag(a, np.concatenate([np.zeros((123, 1)), a]),
                                               rate), 123, 123)
    # The decoder's doubling keeps a half-rate clip's band: the doubled clip against the
    # transform-doubled one, below rate/4.
    half = band_mask(a, rate, 9000)[::2]
    doubled = below_quarter(double_rate(half), transform_resample(half, rate // 2, rate), rate)
    expect("decoder doubling, lag", doubled["below_quarter_lag"], 0, 0)
    expect("decoder doubling below rate/4, LSB", doubled["below_quarter_lsb"], 0, 0.1)
    expect("upper band added, below rate/4 LSB",
           below_quarter(a + b - above(b, quarter + 600, 0), a, rate)["below_quarter_lsb"], 0, 0.05)
    # Bursts above rate/4, the decode's 2 ms (88 samples) late.
    bursts = above(b, quarter, 1.0) - above(b, quarter, 0.0)
    bursts *= (np.arange(n) % (rate // 4) < 2000)[:, None]
    expect("upper band 2 ms late, envelope lag ms",
           upper_band_lag(bursts, np.concatenate([np.zeros((88, 1)), bursts[:-88]]), rate),
           1.9, 2.1)
    t = np.arange(n) / rate
    step = rate / TONE_GRID
    sidecar = {"tones": [{"start_s": 0, "end_s": seconds, "start_hz": 12000.0,
                          "end_hz": 20000.0}]}
    tone = (0.2 * np.sin(2 * np.pi * (12000 * t + 800 * t * t / 2)))[:, None]
    off = (0.2 * np.sin(2 * np.pi * ((12000 + step / 2) * t + 800 * t * t / 2)))[:, None]
    found = tone_measures(tone, off, rate, sidecar)
    expect("tone half a step high, median steps", found.get("tone_error_steps_median"),
           0.47, 0.53)
    expect("tone half a step high, missing", found["tone_missed"], 0, 0)
    expect("tone removed, missing frames", tone_measures(tone, tone * 1e-3, rate,
                                                        sidecar)["tone_missed"], 400, 431)
    return 1 if failed else 0


# ---- Output -----------------------------------------------------------------------------

def spectrogram_db(x):
    """Hann frames of FRAME with half overlap, dB, bins x frames; digital silence at -140."""
    mono = x.mean(axis=1)
    hop = FRAME // 2
    count = max(1, (len(mono) - FRAME) // hop + 1)
    frames = np.stack([mono[i * hop:i * hop + FRAME] for i in range(count)])
    return 10 * np.log10(np.abs(np.fft.rfft(frames * hann(FRAME), axis=1)).T**2 + 1e-14)


def draw(png, panels, rate):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    levels = [(title, spectrogram_db(x), len(x) / rate) for title, x in panels]
    top = max(level.max() for _, level, _ in levels)  # one scale for every panel
    fig, axes = plt.subplots(1, len(panels), figsize=(5 * len(panels), 4), sharey=True)
    for axis, (title, level, seconds) in zip(np.atleast_1d(axes), levels):
        axis.imshow(level, origin="lower", aspect="auto", cmap="magma", vmin=top - 100,
                    vmax=top, extent=(0, seconds, 0, rate / 2))
        axis.axhline(rate / 4, color="white", linewidth=0.5, linestyle=":")
        axis.set_title(title)
        axis.set_xlabel("s")
    np.atleast_1d(axes)[0].set_ylabel("Hz")
    fig.tight_layout()
    fig.savefig(png, dpi=80)
    plt.close(fig)


def misses(result):
    """The per-clip targets this result misses."""
    out = []
    if result.get("lsd_db") is not None and result["lsd_db"] > TARGETS["lsd_db_max"]:
        out.append(f"lsd {result['lsd_db']:.2f} dB > {TARGETS['lsd_db_max']}")
    for band in result.get("bands", []):
        if band["p90_abs_db"] > TARGETS["band_p90_db_max"]:
            out.append(f"band {band['band']} p90 {band['p90_abs_db']:.2f} dB"
                       f" > {TARGETS['band_p90_db_max']}")
        if abs(band["bias_db"]) > TARGETS["band_bias_db_max"]:
            out.append(f"band {band['band']} bias {band['bias_db']:+.2f} dB"
                       f" beyond +-{TARGETS['band_bias_db_max']}")
    if "tone_error_steps_max" in result:
        if result["tone_error_steps_max"] > TARGETS["tone_error_steps_max"]:
            out.append(f"tone error max {result['tone_error_steps_max']:.2f} steps"
                       f" > {TARGETS['tone_error_steps_max']}")
        if result["tone_error_steps_median"] > TARGETS["tone_error_steps_median_max"]:
            out.append(f"tone error median {result['tone_error_steps_median']:.2f} steps"
                       f" > {TARGETS['tone_error_steps_median_max']}")
    if result.get("tone_missed"):
        out.append(f"tone missing in {result['tone_missed']} frame(s)")
    if "enhancement_kbps" in result:
        limit = TARGETS["enhancement_kbps_max"].get(result["channels"])
        if limit is not None and result["enhancement_kbps"] > limit:
            out.append(f"enhancement {result['enhancement_kbps']:.2f} kbit/s > {limit}")
    if "below_quarter_lsb" in result:
        if result["below_quarter_lsb"] > TARGETS["below_quarter_lsb_max"]:
            out.append(f"below rate/4 {result['below_quarter_lsb']:.3f} LSB RMS"
                       f" > {TARGETS['below_quarter_lsb_max']}")
    return out


def fmt(value, spec):
    return "-" if value is None else format(value, spec)


def print_result(r):
    print(f"{r['label']}: lag {r['lag']} samples ({1000 * r['lag'] / r['rate']:.2f} ms),"
          f" {r['frames_used']} of {r['frames']} frames measured")
    print(f"  log-spectral distance, bands 0..6: {fmt(r.get('lsd_db'), '.2f')} dB;"
          f" upper-band envelope lag {fmt(r.get('upper_lag_ms'), '+.2f')} ms")
    for band in r.get("bands", []):
        lo, hi = BAND_BINS[band["band"]]
        print(f"  band {band['band']} ({lo * r['rate'] / FRAME:5.0f}-{hi * r['rate'] / FRAME:5.0f}"
              f" Hz): median |err| {band['median_abs_db']:5.2f}  p90 |err|"
              f" {band['p90_abs_db']:5.2f}  bias {band['bias_db']:+6.2f} dB")
    if "tone_frames" in r:
        print(f"  tones: {r['tone_frames']} peaks, {r['tone_missed']} missing; error"
              f" median {fmt(r.get('tone_error_steps_median'), '.3f')}"
              f" p90 {fmt(r.get('tone_error_steps_p90'), '.3f')}"
              f" max {fmt(r.get('tone_error_steps_max'), '.3f')}"
              f" bias {fmt(r.get('tone_bias_steps'), '+.3f')} steps")
    if "enhancement_kbps" in r:
        line = f"  enhancement {r['enhancement_kbps']:.2f} kbit/s, .kel {r['kel_kbps']:.2f} kbit/s"
        if "overhead_kbps" in r:
            line += f", base {r['base_kbps']:.2f} kbit/s, overhead {r['overhead_kbps']:.2f} kbit/s"
        print(line)
    if "below_quarter_lsb" in r:
        print(f"  below rate/4 - {LOWPASS_MARGIN_HZ:.0f} Hz against the base alone:"
              f" {r['below_quarter_lsb']:.3f} LSB RMS (below rate/4 - {WIDE_MARGIN_HZ:.0f} Hz:"
              f" {r['below_quarter_1k_lsb']:.3f}; lag {r['below_quarter_lag']})")


COLUMNS = [("clip", "label", "s"), ("lag", "lag", "d"), ("hi lag ms", "upper_lag_ms", "+.2f"),
           ("lsd dB", "lsd_db", ".2f"),
           ("p90 max", "band_p90_max", ".2f"), ("|bias| max", "band_bias_max", ".2f"),
           ("tone med", "tone_error_steps_median", ".3f"),
           ("tone max", "tone_error_steps_max", ".3f"), ("tone miss", "tone_missed", "d"),
           ("enh kbps", "enhancement_kbps", ".2f"), ("over kbps", "overhead_kbps", ".2f"),
           ("<r/4-500 LSB", "below_quarter_lsb", ".3f"),
           ("<r/4-1k LSB", "below_quarter_1k_lsb", ".3f")]


def table(paths, check):
    rows = []
    for path in paths:
        with open(path) as f:
            r = json.load(f)
        bands = r.get("bands", [])
        r["band_p90_max"] = max((b["p90_abs_db"] for b in bands), default=None)
        r["band_bias_max"] = max((abs(b["bias_db"]) for b in bands), default=None)
        rows.append(r)
    widths = [max(len(title), 10) for title, _, _ in COLUMNS]
    widths[0] = max([len(title) for title, _, _ in COLUMNS[:1]] + [len(r["label"]) for r in rows])
    print("  ".join(t.rjust(w) if i else t.ljust(w)
                    for i, ((t, _, _), w) in enumerate(zip(COLUMNS, widths))))
    for r in rows:
        cells = [fmt(r.get(key), spec) for _, key, spec in COLUMNS]
        print("  ".join(c.rjust(w) if i else c.ljust(w)
                        for i, (c, w) in enumerate(zip(cells, widths))))
    values = [r["lsd_db"] for r in rows if r.get("lsd_db") is not None]
    failed = []
    if values:
        mean = float(np.mean(values))
        print(f"mean log-spectral distance over {len(values)} clips: {mean:.2f} dB")
        if mean > TARGETS["set_lsd_db_mean_max"]:
            failed.append(f"mean lsd {mean:.2f} dB > {TARGETS['set_lsd_db_mean_max']}")
    if check:
        for r in rows:
            failed += [f"{r['label']}: {m}" for m in misses(r)]
        for m in failed:
            print("MISSED " + m)
        return 1 if failed else 0
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("input", nargs="?")
    parser.add_argument("decoded", nargs="?")
    parser.add_argument("--base")
    parser.add_argument("--kel")
    parser.add_argument("--base-mp3")
    parser.add_argument("--tones")
    parser.add_argument("--png")
    parser.add_argument("--json")
    parser.add_argument("--label")
    parser.add_argument("--lag", type=int)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--table", nargs="+", metavar="JSON")
    parser.add_argument("--strip", nargs=2, metavar=("KEL", "OUT"))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if args.table:
        return table(args.table, args.check)
    if args.strip:
        return strip_kel(*args.strip)
    if not args.input or not args.decoded:
        parser.error("INPUT and DECODED are needed (or --table)")

    rate, reference = read_wav(args.input)
    dec_rate, decoded = read_wav(args.decoded)
    decoded = match_channels(resample(decoded, dec_rate, rate), reference.shape[1])
    lag = args.lag if args.lag is not None else find_lag(reference, decoded, rate)
    ref_a, dec_a = shift(reference, decoded, lag)
    result = {"label": args.label or os.path.basename(args.decoded), "rate": rate,
              "channels": int(reference.shape[1]), "decoded_rate": dec_rate, "lag": lag}
    result.update(spectral_measures(ref_a, dec_a, rate))
    result["upper_lag_ms"] = upper_band_lag(ref_a, dec_a, rate)
    if args.tones:
        with open(args.tones) as f:
            result.update(tone_measures(ref_a, dec_a, rate, json.load(f)))
    if args.kel:
        result.update(kel_rates(args.kel, args.base_mp3))
    base = None
    if args.base:
        base_rate, base = read_wav(args.base)
        base = match_channels(resample(base, base_rate, dec_rate), decoded.shape[1])
        _, raw = read_wav(args.decoded)
        result.update(below_quarter(match_channels(raw, decoded.shape[1]), base, dec_rate))
    print_result(result)
    if args.png:  # each aligned to the input
        panels = [("input", ref_a)]
        if base is not None:
            base_out = resample(base, dec_rate, rate)
            panels.append(("base alone", shift(reference, base_out,
                                               find_lag(reference, base_out, rate))[1]))
        panels.append(("decoded", dec_a))
        draw(args.png, panels, rate)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
            f.write("\n")
    if args.check:
        failed = misses(result)
        for m in failed:
            print("MISSED " + m)
        return 1 if failed else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
