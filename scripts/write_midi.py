#!/usr/bin/python3
"""Writes the MIDI scores of the encoder's test set: piano, strings, drums.

Usage: write_midi.py OUTDIR

Each score lasts 10 s (120 beats a minute, five bars of 4/4) and is written as
a format-1 Standard MIDI File, OUTDIR/<name>.mid. No MIDI library is needed:
the few events used (note on/off, program change, tempo, end of track) are
written by hand. The scores are fixed, so the files are the same on every run.
"""
import os
import struct
import sys

TICKS = 480  # per quarter note
TEMPO_US = 500000  # microseconds a quarter: 120 beats a minute
BARS = 5
DRUM_CHANNEL = 9  # General MIDI percussion


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track_chunk(events):
    """events: (tick, order, bytes); sorted by tick, offs (order 0) before ons."""
    data = bytearray()
    now = 0
    for tick, _, message in sorted(events, key=lambda e: (e[0], e[1])):
        data += variable_length(tick - now) + message
        now = tick
    end = BARS * 4 * TICKS + TICKS  # a beat of tail for the release and reverb
    data += variable_length(max(0, end - now)) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def note(events, channel, start, length, pitch, velocity):
    events.append((start, 1, bytes([0x90 | channel, pitch, velocity])))
    events.append((start + length, 0, bytes([0x80 | channel, pitch, 0])))


def program(channel, number):
    return (0, 0, bytes([0xC0 | channel, number]))


def tempo_track():
    return [(0, 0, b"\xff\x51\x03" + TEMPO_US.to_bytes(3, "big"))]


# One chord a bar (MIDI note numbers): C, A minor, F, G, C.
CHORDS = [[48, 52, 55, 60], [45, 52, 57, 60], [41, 53, 57, 60], [43, 50, 55, 59], [48, 55, 60, 64]]
MELODY = [72, 74, 76, 79, 77, 76, 74, 72, 69, 71, 72, 76, 74, 72, 71, 74, 79, 76, 72, 84]


def piano():
    events = [program(0, 0)]
    eighth = TICKS // 2
    for bar, chord in enumerate(CHORDS):
        start = bar * 4 * TICKS
        for i in range(8):  # an arpeggio in eighths, up and down the chord
            pitch = chord[[0, 1, 2, 3, 2, 1, 2, 3][i]]
            note(events, 0, start + i * eighth, eighth, pitch, 70 + (i % 3) * 12)
        for beat in range(4):  # a bright melody in quarters, struck hard
            note(events, 0, start + beat * TICKS, TICKS - 20, MELODY[bar * 4 + beat], 110)
    return [events]


def strings():
    events = [program(0, 48), program(1, 40)]  # string ensemble, violin
    for bar, chord in enumerate(CHORDS):
        start = bar * 4 * TICKS
        for pitch in chord:
            note(events, 0, start, 4 * TICKS - 10, pitch, 90)
        for beat in range(4):
            note(events, 1, start + beat * TICKS, TICKS, MELODY[bar * 4 + beat] + 12, 100)
    return [events]


KICK, SNARE, CLOSED_HAT, OPEN_HAT, CRASH, RIDE, SPLASH = 36, 38, 42, 46, 49, 51, 55


def drums():
    events = []
    eighth = TICKS // 2
    for bar in range(BARS):
        start = bar * 4 * TICKS
        note(events, DRUM_CHANNEL, start, TICKS, CRASH, 120)
        for i in range(8):
            at = start + i * eighth
            hat = OPEN_HAT if i == 7 else CLOSED_HAT
            note(events, DRUM_CHANNEL, at, eighth, RIDE if bar % 2 else hat, 80 + (i % 2) * 30)
            if i in (0, 3, 4):
                note(events, DRUM_CHANNEL, at, eighth, KICK, 115)
            if i in (2, 6):
                note(events, DRUM_CHANNEL, at, eighth, SNARE, 110)
        if bar == 2:  # a sixteenth-note snare roll into a splash
            for i in range(8):
                note(events, DRUM_CHANNEL, start + 2 * TICKS + i * TICKS // 4, TICKS // 4, SNARE,
                     70 + 6 * i)
            note(events, DRUM_CHANNEL, start + 4 * TICKS - 1, TICKS, SPLASH, 127)
    return [events]


def write_midi(path, tracks):
    chunks = [track_chunk(tempo_track())] + [track_chunk(t) for t in tracks]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), TICKS)
    with open(path, "wb") as out:
        out.write(header + b"".join(chunks))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, score in (("piano", piano), ("strings", strings), ("drums", drums)):
        write_midi(os.path.join(outdir, name + ".mid"), score())
    return 0


if __name__ == "__main__":
    sys.exit(main())
