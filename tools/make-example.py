#!/usr/bin/env python3
"""Synthesises resources/example.wav: a short sung-like phrase (a vowel-ish
harmonic tone with vibrato and breath noise) with notes, a rest and a glide.
Standard library only; deterministic. Run it again after changing the phrase.

    python3 tools/make-example.py [OUTPUT.wav]
"""
import math
import random
import struct
import sys
import wave

RATE = 44100
# (start frequency Hz, end frequency Hz, seconds, amplitude); 0 Hz is a rest.
PHRASE = [
    (220.00, 220.00, 0.55, 0.50),   # A3
    (0.0, 0.0, 0.12, 0.0),          # breath
    (261.63, 261.63, 0.55, 0.55),   # C4
    (0.0, 0.0, 0.12, 0.0),          # breath
    (329.63, 329.63, 0.90, 0.60),   # E4, held: vibrato shows as pitch bend
    (0.0, 0.0, 0.45, 0.0),          # rest
    (293.66, 293.66, 0.45, 0.50),   # D4
    (293.66, 392.00, 0.35, 0.50),   # glide up a fourth to G4 within one note
    (392.00, 392.00, 0.80, 0.55),   # G4
]
HARMONICS = [1.0, 0.55, 0.35, 0.22, 0.12, 0.08, 0.05]
VIBRATO_HZ, VIBRATO_CENTS = 5.5, 35.0


def render():
    random.seed(1)
    samples = []
    phase = 0.0
    t_global = 0.0
    for f0, f1, seconds, amplitude in PHRASE:
        n = int(seconds * RATE)
        for i in range(n):
            t = t_global + i / RATE
            if f0 == 0.0:
                samples.append(random.gauss(0.0, 0.0005))
                continue
            frac = i / max(1, n - 1)
            base = f0 * (f1 / f0) ** frac
            # vibrato fades in after the attack, as singers do
            depth = VIBRATO_CENTS * min(1.0, i / (0.25 * RATE))
            freq = base * 2.0 ** (depth * math.sin(2 * math.pi * VIBRATO_HZ * t) / 1200.0)
            phase += 2 * math.pi * freq / RATE
            attack = min(1.0, i / (0.04 * RATE))
            release = min(1.0, (n - i) / (0.05 * RATE))
            env = amplitude * attack * release
            value = sum(a * math.sin(k * phase) for k, a in enumerate(HARMONICS, start=1)) / 1.6
            samples.append(env * value + random.gauss(0.0, 0.004))
        t_global += seconds
    return samples


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/example.wav"
    samples = render()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples))
    print(f"wrote {out}: {len(samples) / RATE:.2f} s")


if __name__ == "__main__":
    main()
