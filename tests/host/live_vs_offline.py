#!/usr/bin/env python3
"""The app's live MIDI (a probe's "FRAME B0 B1 B2" lines, frames from the
audio's first sample at 48 kHz) against the converter's offline MIDI files
for the same audio after lead-ins of whole periods (the app's analysis grid
starts where it first ran). Equal means the same messages in the same order,
each within one period of its offline time, from BEGIN to END seconds. The
pitch-bend range the converter writes at a file's start (RPN 0) is for the
file alone and left out.

usage: live_vs_offline.py LIVE PERIOD BEGIN END OFFLINE_PATTERN [--truth TRUTH.json]
  OFFLINE_PATTERN names each offline file with {lead} for its lead-in.
  Without --truth: prints the match and exits 0, or why not and exits 1.
  With --truth ([[onset_s, note], ...]): prints a table row for the period:
  onset latency (median, 90th percentile) of the first note-on of each
  note's number within -50..+300 ms of its onset, how many notes had one,
  and whether live equals offline; exits 0.
"""
import json, os, statistics, sys

RATE = 48000


def offline_messages(path, lead):
    data = open(path, "rb").read()
    division = int.from_bytes(data[12:14], "big")
    at, out, tempo, seconds = 14, [], 500000, 0.0
    while at < len(data):
        chunk, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "big")
        at += 8
        if chunk != b"MTrk":
            at += size
            continue
        pos, stop, status = at, at + size, 0
        while pos < stop:
            delta = 0
            while True:
                byte = data[pos]
                pos += 1
                delta = (delta << 7) | (byte & 0x7F)
                if byte < 0x80:
                    break
            seconds += delta * tempo / 1e6 / division
            if data[pos] == 0xFF:
                kind, length = data[pos + 1], data[pos + 2]
                if kind == 0x51:
                    tempo = int.from_bytes(data[pos + 3:pos + 6], "big")
                pos += 3 + length
                continue
            if data[pos] >= 0x80:
                status = data[pos]
                pos += 1
            count = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            body = list(data[pos:pos + count])
            pos += count
            if status & 0xF0 == 0xB0 and body[0] in (101, 100, 6, 38):
                continue
            out.append((round(seconds * RATE) - lead, [status] + body))
        at = stop
    return out


def live_messages(path):
    out = []
    for line in open(path):
        frame, *rest = map(int, line.split())
        out.append((frame, rest))
    return out


def matching_lead(live, pattern, period, begin, end):
    live = [m for m in live if begin <= m[0] < end]
    for lead in range(0, 2048, period):
        path = pattern.format(lead=lead)
        if not os.path.exists(path):
            continue
        offline = [m for m in offline_messages(path, lead) if begin <= m[0] < end]
        if [m[1] for m in offline] == [m[1] for m in live] and all(abs(a[0] - b[0]) <= period for a, b in zip(offline, live)):
            return lead, len(live)
    return None, len(live)


def onset_latencies(live, truth):
    ons = [(f, m[1]) for f, m in live if m[0] & 0xF0 == 0x90 and m[2] > 0]
    latencies = []
    for onset, note in truth:
        start = onset * RATE
        found = [f for f, n in ons if n == note and start - 0.05 * RATE <= f <= start + 0.3 * RATE]
        if found:
            latencies.append((min(found) - start) / RATE * 1000.0)
    return latencies


def main(argv):
    live_path, period, begin, end, pattern = argv[1], int(argv[2]), float(argv[3]) * RATE, float(argv[4]) * RATE, argv[5]
    live = live_messages(live_path)
    lead, count = matching_lead(live, pattern, period, begin, end)
    if len(argv) > 7 and argv[6] == "--truth":
        truth = json.load(open(argv[7]))
        lat = sorted(onset_latencies(live, truth))
        p90 = lat[min(len(lat) - 1, int(0.9 * len(lat)))] if lat else float("nan")
        median = statistics.median(lat) if lat else float("nan")
        equal = f"yes ({count} messages)" if lead is not None else "no"
        print(f"| {period} | {median:.1f} ms | {p90:.1f} ms | {len(lat)} of {len(truth)} | {equal} |")
        return 0
    if lead is None:
        first = pattern.format(lead=0)
        print(f"live: {count} messages, first {[m for m in live if m[0] >= begin][:6]}", file=sys.stderr)
        print(f"offline (no lead-in): {[m for m in offline_messages(first, 0) if m[0] >= begin][:6]}", file=sys.stderr)
        return 1
    print(f"live = offline after a lead-in of {lead} frames: {count} messages")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
