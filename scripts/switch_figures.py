#!/usr/bin/env python3
"""How quickly a station switch is heard, from a recording of the sink's monitor:

  switch_figures.py RECORDING.raw    (float32 stereo at 48 kHz, as parec writes it)

The recording holds the old station, a 60 ms tone at 17 kHz (the marker, played just
before the switch command) and the new station. Each 200 ms window (every 50 ms) of
third-octave levels (40 Hz to 12 kHz) is placed between the old station (its 4 s before
the marker, at 0) and the new one (2 to 7 s after, at 1), along the bands that tell the
two apart best:
- old_gone_s: the moment from which nine in ten windows up to 4 s sit nearer the new
  station (the old one's texture, register and tails no longer dominate);
- new_notes_s: the first moment from which three of four windows sit nearer the new one;
- seam_s: where the sound changes most within 4 s (the band levels of the second before
  against the second after, from 0.15 s): the moment the old stream gives way to the new;
- separation: how far apart the two stations are against their own variation (d'): below
  about 2 the figures mean little.
Prints one JSON object."""
import json
import sys

import numpy as np

RATE = 48000
HOP = RATE // 20
WINDOW = RATE // 5


def marker_end(x):
    """End (s) of the 17 kHz tone: 10 ms windows whose 17 kHz bin stands 25 dB over 14-16 kHz."""
    n, hop = 480, 240
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    tone = np.argmin(np.abs(freqs - 17000))
    around = (freqs > 14000) & (freqs < 16000)
    win = np.hanning(n)
    hits = []
    for i in range((len(x) - n) // hop):
        p = np.abs(np.fft.rfft(x[i * hop:i * hop + n] * win)) ** 2
        if p[tone] > 10 ** 2.5 * (np.median(p[around]) + 1e-14) and p[tone] > 1e-6:
            hits.append(i)
    if not hits:
        raise SystemExit("no marker in the recording")
    end = hits[0]
    for h in hits[1:]:
        if h - end > 4:
            break
        end = h
    return (end * hop + n) / RATE


def band_levels(x):
    freqs = np.fft.rfftfreq(WINDOW, 1 / RATE)
    centres = [40 * 2 ** (i / 3) for i in range(int(3 * np.log2(12000 / 40)) + 1)]
    masks = [(freqs >= c / 2 ** (1 / 6)) & (freqs < c * 2 ** (1 / 6)) for c in centres]
    win = np.hanning(WINDOW)
    frames = (len(x) - WINDOW) // HOP
    out = np.empty((frames, len(masks)))
    for i in range(frames):
        p = np.abs(np.fft.rfft(x[i * HOP:i * HOP + WINDOW] * win)) ** 2
        out[i] = [p[m].sum() + 1e-12 for m in masks]
    return out  # power per band; window i ends at (i * HOP + WINDOW) / RATE


def main():
    raw = np.fromfile(sys.argv[1], dtype="<f4")
    mono = raw[: len(raw) // 2 * 2].reshape(-1, 2).mean(axis=1).astype(np.float64)
    t0 = marker_end(mono)
    power = band_levels(mono)
    ends = (np.arange(len(power)) * HOP + WINDOW) / RATE - t0
    starts = ends - WINDOW / RATE
    logs = 10 * np.log10(power)
    before = logs[(ends < -0.1) & (ends > -4)]
    later = logs[(starts > 2) & (ends < 7)]
    # The direction in band levels that best tells the two stations apart (each band by its
    # difference over its spread), scaled so that the old station sits at 0, the new at 1.
    spread = np.sqrt((before.var(axis=0) + later.var(axis=0)) / 2) + 0.5
    weights = (later.mean(axis=0) - before.mean(axis=0)) / spread ** 2
    score = lambda rows: rows @ weights
    old_score, new_score = np.median(score(before)), np.median(score(later))
    place = (score(logs) - old_score) / (new_score - old_score)
    # How far apart the two stations are against their own variation (d').
    separation = (new_score - old_score) / np.sqrt((score(before).var() + score(later).var()) / 2)
    idx = np.where((starts >= 0) & (ends <= 4))[0]
    newer = place >= 0.5
    gone = next((k for k in idx if newer[k:idx[-1] + 1].mean() >= 0.9), None)
    first = next((k for k in idx if newer[k:k + 4].sum() >= 3), None)
    # Where the sound changes most: the mean band levels of the second before against the
    # second after each moment (the seam between the two streams), within 4 s of the marker.
    novelty = np.zeros(len(logs))
    for k in range(20, len(logs) - 20):
        novelty[k] = np.linalg.norm((logs[k - 20:k].mean(axis=0) - logs[k:k + 20].mean(axis=0)) / spread)
    candidates = idx[starts[idx] >= 0.15]  # the window on the marker itself is no seam
    seam = candidates[np.argmax(novelty[candidates])] if len(candidates) else None
    out = {"marker_end_s": round(t0, 3), "separation": round(float(separation), 1),
           "seam_s": round(float(starts[seam]), 2) if seam is not None else None,
           "old_gone_s": round(float(ends[gone]), 2) if gone is not None else None,
           "new_notes_s": round(float(ends[first]), 2) if first is not None else None}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
