#!/usr/bin/python3
"""The clips of the encoder's test set that sox and fluidsynth cannot make alone.

Usage:
  make_test_signals.py castanets OUT.wav
  make_test_signals.py tones OUT.wav SIDECAR.json
  make_test_signals.py sibilance SPEECH.wav OUT.wav

castanets: 10 s of castanet-like clicks (a broadband tick and a few damped
  resonances each, single strokes and rolls) over a faint low-band bed.
tones: two tones above a quarter of the rate gliding across each other
  (12 kHz up to 20 kHz and back down), over a faint bed below 4 kHz; the
  sidecar lists each tone's start and end frequency for kelvo_compare.py.
sibilance: adds to speech the sibilance above 11 kHz that a synthetic voice
  lacks: noise high-passed at 11 kHz and falling 6 dB an octave above, wherever
  the speech has a fricative, following the speech's own 4-10 kHz envelope.

All output is 44.1 kHz 16-bit mono, peaking at -3 dBFS at most. Every random draw comes from a fixed seed,
so the same numpy gives the same files on every run. The low-band beds give
the cross-correlation that aligns a decoded clip something to lock on.
"""
import json
import sys
import wave

import numpy as np

from kelvo_compare import read_wav

RATE = 44100
SECONDS = 10.0
PEAK = 0.7  # -3 dBFS: room for the overshoot of a lossy decode, which would clip


def write_wav(path, samples):
    pcm = np.clip(np.round(samples * 32768.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(pcm.tobytes())


def read_mono(path):
    rate, samples = read_wav(path)
    if rate != RATE:
        raise SystemExit(f"{path}: expected {RATE} Hz")
    return samples[:, 0]


def band_limit(signal, low_hz, high_hz):
    """Keeps low_hz..high_hz, by zeroing the FFT bins outside (whole-signal, exact)."""
    spectrum = np.fft.rfft(signal)
    freqs = np.fft.rfftfreq(len(signal), 1.0 / RATE)
    spectrum[(freqs < low_hz) | (freqs > high_hz)] = 0
    return np.fft.irfft(spectrum, len(signal))


def low_bed(rng, count, level):
    bed = band_limit(rng.standard_normal(count), 60.0, 4000.0)
    return bed * (level / np.sqrt(np.mean(bed**2)))


def castanets():
    rng = np.random.default_rng(1103)
    count = int(RATE * SECONDS)
    out = low_bed(rng, count, 0.003)
    # Stroke times: a rhythm of single strokes with a four-stroke roll every second bar.
    times = []
    t = 0.25
    bar = 0
    while t < SECONDS - 0.3:
        for beat in (0.0, 0.25, 0.375, 0.5, 0.75):
            times.append(t + beat)
        if bar % 2 == 1:
            times.extend(t + 0.875 + 0.03 * i for i in range(4))
        t += 1.0
        bar += 1
    length = int(0.06 * RATE)
    n = np.arange(length) / RATE
    for at in times:
        tick = rng.standard_normal(length) * np.exp(-n / 0.0015)
        body = sum(
            a * np.sin(2 * np.pi * f * n + rng.uniform(0, 2 * np.pi)) * np.exp(-n / d)
            for f, a, d in ((1900, 0.5, 0.012), (3100, 0.35, 0.009), (5300, 0.25, 0.006),
                            (8200, 0.15, 0.004)))
        stroke = (tick * 0.6 + body) * np.minimum(1.0, n / 0.0003)  # a 0.3 ms attack
        gain = rng.uniform(0.5, 0.9)
        start = int(at * RATE)
        end = min(count, start + length)
        out[start:end] += gain * stroke[: end - start]
    return out * (PEAK / np.max(np.abs(out)))


TONES = [(12000.0, 20000.0), (20000.0, 12000.0)]  # start and end frequency, Hz


def tones(sidecar):
    rng = np.random.default_rng(2207)
    count = int(RATE * SECONDS)
    t = np.arange(count) / RATE
    out = low_bed(rng, count, 0.01)
    for f0, f1 in TONES:
        # Linear glide: the phase is the integral of f0 + (f1 - f0) t / T.
        phase = 2 * np.pi * (f0 * t + (f1 - f0) * t * t / (2 * SECONDS))
        out += 0.2 * np.sin(phase)
    fade = np.minimum(1.0, np.minimum(t, SECONDS - t) / 0.05)
    with open(sidecar, "w") as side:
        json.dump({"rate": RATE, "duration_s": SECONDS,
                   "tones": [{"start_s": 0.0, "end_s": SECONDS, "start_hz": f0, "end_hz": f1,
                              "glide": "linear"} for f0, f1 in TONES]}, side, indent=1)
        side.write("\n")
    return out * fade


def sibilance(speech_path):
    rng = np.random.default_rng(3301)
    speech = read_mono(speech_path)
    hop = 220  # 5 ms
    frames = len(speech) // hop
    high = band_limit(speech, 4000.0, 10000.0)
    high_rms = np.sqrt(np.mean(high[: frames * hop].reshape(frames, hop)**2, axis=1))
    total_rms = np.sqrt(np.mean(speech[: frames * hop].reshape(frames, hop)**2, axis=1)) + 1e-12
    # A fricative: most of the frame's energy high up, and the frame not silent.
    fricative = (high_rms / total_rms > 0.6) & (total_rms > 0.01 * total_rms.max())
    envelope = np.where(fricative, high_rms, 0.0)
    envelope = np.convolve(envelope, np.hanning(5) / np.hanning(5).sum(), mode="same")
    gain = np.interp(np.arange(len(speech)), np.arange(frames) * hop + hop / 2, envelope)
    hiss = high_passed_noise(rng, len(speech), 11000.0)
    out = speech + 0.5 * hiss * gain  # 6 dB under the fricative's 4-10 kHz part
    return out * min(1.0, PEAK / np.max(np.abs(out)))


def high_passed_noise(rng, count, corner_hz):
    """Unit-RMS noise above corner_hz, falling 6 dB an octave from there as sibilance does
    (no edge of its own inside the upper band)."""
    spectrum = np.fft.rfft(rng.standard_normal(count))
    freqs = np.fft.rfftfreq(count, 1.0 / RATE)
    spectrum *= np.where(freqs >= corner_hz, corner_hz / np.maximum(freqs, 1.0), 0.0)
    noise = np.fft.irfft(spectrum, count)
    return noise / np.sqrt(np.mean(noise**2))


def main(argv):
    if len(argv) == 3 and argv[1] == "castanets":
        write_wav(argv[2], castanets())
    elif len(argv) == 4 and argv[1] == "tones":
        write_wav(argv[2], tones(argv[3]))
    elif len(argv) == 4 and argv[1] == "sibilance":
        write_wav(argv[3], sibilance(argv[2]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
