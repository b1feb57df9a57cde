#!/usr/bin/env python3
"""Figures of melody, form and groove for a render and the notes it played:

  form_figures.py [--picture OUT.png] FILE.wav|FILE.flac FILE.notes

FILE.notes is what `orvane model render --notes` writes (one "seconds channel pitch
velocity line" line per note, line 2 the melody). Prints one JSON object:

- recurrence6: share of the melody's six-note figures (five intervals) heard before;
  recurrence6_top the same for the highest note of each onset on the lead channels (what
  stands out as the tune, whatever part plays it);
- onsets_per_s, onsets_10s_min/max: note onsets a second over the whole render and in its
  quietest and busiest 10 s;
- rests: per 5 minutes, the longest stretch (seconds) whose 10 s onset count lies at least
  40 % below the render's median; rests_min_s is the worst 5 minutes;
- fill_kinds: distinct drum patterns of the last beat before a bar's downbeat cymbal or
  crash (a rough count of fills that vary);
- return: the best section return, a 30 s stretch that sounds again later with something
  different between (similarity of A and A', of A and what lay between);
- lag_excess: for renders of more than 10 minutes, the spectral-shape similarity at each lag
  beyond 5 minutes against its median: the worst excess, its lag, and how many of the notes
  at that lag repeat the notes one lag before (note_match, against note_match_300s).

--picture writes the self-similarity matrix of 10 s blocks (chroma and spectral shape) as a
grey PNG: bright is alike, the diagonal runs from top left; a section that returns shows as
a bright block off the diagonal."""
import argparse
import json
import struct
import subprocess
import sys
import zlib

import numpy as np

sys.path.insert(0, __import__("os").path.dirname(__file__))
from music_figures import RATE, read_wav  # noqa: E402

LEAD_CHANNELS = {0, 1, 4, 6, 11}   # piano, electric piano, guitar, vibraphone, celesta
DRUM_CHANNELS = {9, 15}
WINDOW_S = 2.0


def read_mono(path):
    """The render as one channel: a WAV directly, a FLAC through sox (as 32-bit floats)."""
    if path.endswith(".flac"):
        raw = subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-"],
                             check=True, capture_output=True).stdout
        return np.frombuffer(raw, dtype="<f4").astype(np.float64)
    left, right = read_wav(path)
    return 0.5 * (left + right)


def read_notes(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 4:
                line_ = int(parts[4]) if len(parts) > 4 else 0
                rows.append((float(parts[0]), int(parts[1]), int(parts[2]), int(parts[3]), line_))
    return rows


def melody(notes):
    return [p for t, c, p, _, line in notes if line == 2]


def top_line(notes):
    """Highest lead-channel pitch of each onset (notes within 30 ms are one onset)."""
    lead = sorted((t, p) for t, c, p, _, _ in notes if c in LEAD_CHANNELS)
    out, group_t, top = [], None, -1
    for t, p in lead:
        if group_t is None or t - group_t > 0.03:
            if group_t is not None:
                out.append(top)
            group_t, top = t, p
        else:
            top = max(top, p)
    if group_t is not None:
        out.append(top)
    return out


def recurrence6(pitches):
    heard, repeats, total = set(), 0, 0
    for i in range(5, len(pitches)):
        figure = tuple(pitches[j] - pitches[j - 1] for j in range(i - 4, i + 1))
        total += 1
        repeats += figure in heard
        heard.add(figure)
    return repeats / total if total else 0.0


def onset_figures(notes, seconds):
    times = sorted({round(t, 2) for t, c, _, _, _ in notes})
    per_s = np.zeros(int(np.ceil(seconds)) + 1)
    for t in times:
        if 0 <= t < len(per_s):
            per_s[int(t)] += 1
    ten = np.convolve(per_s, np.ones(10), mode="valid")  # onsets in each 10 s from second k
    median = float(np.median(ten)) if len(ten) else 0.0
    quiet = ten <= 0.6 * median
    rests = []
    for start in range(0, max(1, int(seconds) - 299), 300):
        best, run = 0, 0
        for k in range(start, min(start + 300, len(quiet))):
            run = run + 1 if quiet[k] else 0
            best = max(best, run)
        # A quiet 10 s window from second k is 10 s of rest; each further window adds one.
        rests.append(best + 9 if best else 0)
    return {
        "onsets_per_s": len(times) / max(seconds, 1e-9),
        "onsets_10s_min": float(ten.min() / 10) if len(ten) else 0.0,
        "onsets_10s_max": float(ten.max() / 10) if len(ten) else 0.0,
        "rests_s": rests,
        "rests_min_s": min(rests) if rests else 0,
    }


def fill_kinds(notes):
    """Distinct drum figures in the 1.2 s before each crash or ride-opening cymbal."""
    drums = sorted((t, p) for t, c, p, _, _ in notes if c in DRUM_CHANNELS)
    kinds = set()
    for t, p in drums:
        if p in (49, 57):
            figure = tuple(sorted({q for s, q in drums if t - 1.2 <= s < t - 0.02}))
            kinds.add(figure)
    return len(kinds)


def band_edges():
    centres = [40 * 2 ** (i / 3) for i in range(int(3 * np.log2(12000 / 40)) + 1)]
    return [(c / 2 ** (1 / 6), c * 2 ** (1 / 6)) for c in centres]


def window_features(mono):
    """Per 2 s window: chroma (12) and third-octave spectral shape (log, frame mean removed)."""
    n = int(RATE * WINDOW_S)
    count = len(mono) // n
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    bands = [(freqs >= lo) & (freqs < hi) for lo, hi in band_edges()]
    pitch = np.where(freqs > 50, np.round(12 * np.log2(np.maximum(freqs, 1) / 440.0) + 69), -1).astype(int)
    chroma_masks = [(pitch >= 0) & (pitch % 12 == k) & (freqs < 5000) for k in range(12)]
    win = np.hanning(n)
    shape, chroma = [], []
    for i in range(count):
        power = np.abs(np.fft.rfft(mono[i * n:(i + 1) * n] * win)) ** 2 + 1e-20
        logs = np.array([10 * np.log10(power[m].sum() + 1e-20) for m in bands])
        shape.append(logs - logs.mean())
        c = np.array([power[m].sum() for m in chroma_masks])
        chroma.append(c / (c.sum() + 1e-20))
    return np.array(shape), np.array(chroma)


def standardised(x):
    x = x - x.mean(axis=0)
    return x / (x.std(axis=0) + 1e-9)


def unit_rows(x):
    return x / (np.linalg.norm(x, axis=1, keepdims=True) + 1e-12)


def write_png(path, image):
    """8-bit grey PNG of a 2-D array in [0, 1]."""
    h, w = image.shape
    pixels = (np.clip(image, 0, 1) * 255).astype(np.uint8)
    raw = b"".join(b"\x00" + pixels[r].tobytes() for r in range(h))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def picture(feats):
    """The self-similarity of 10 s blocks (means of five windows), each drawn at least 3
    pixels wide, the whole about 600 pixels: bright is alike."""
    blocks = len(feats) // 5
    means = unit_rows(feats[: blocks * 5].reshape(blocks, 5, -1).mean(axis=1))
    sim = means @ means.T
    scale = max(3, 600 // max(blocks, 1))
    return np.kron(np.clip((sim + 0.2) / 1.2, 0, 1), np.ones((scale, scale)))


def best_return(sim):
    """A…B…A: 30 s blocks (15 windows); the later block most like an earlier one, against
    how alike the earlier one is to the blocks between them."""
    per = 15
    blocks = sim.shape[0] // per
    if blocks < 4:
        return None
    b = np.array([[sim[i * per:(i + 1) * per, j * per:(j + 1) * per].mean() for j in range(blocks)] for i in range(blocks)])
    best = None
    for i in range(blocks):
        for j in range(i + 3, blocks):  # at least a minute between
            between = b[i, i + 1:j].mean()
            margin = b[i, j] - between
            if best is None or margin > best["margin"]:
                best = {"a_s": i * per * WINDOW_S, "again_s": j * per * WINDOW_S, "similarity": float(b[i, j]),
                        "between": float(between), "margin": float(margin)}
    return best


def lag_excess(shape, notes):
    x = unit_rows(standardised(shape))
    n = len(x)
    lags = np.arange(1, n // 2)
    sims = np.array([float(np.mean(np.sum(x[:-L] * x[L:], axis=1))) for L in lags])
    beyond = lags * WINDOW_S > 300
    if not beyond.any():
        return None
    median = float(np.median(sims[beyond]))
    worst = int(np.argmax(np.where(beyond, sims, -np.inf)))
    lag_s = float(lags[worst] * WINDOW_S)
    return {"median": median, "worst_lag_s": lag_s, "worst": float(sims[worst]), "excess": float(sims[worst] - median),
            "note_match": note_match(notes, lag_s), "note_match_300s": note_match(notes, 300.0),
            "by_lag": [[float(L * WINDOW_S), round(s, 3)] for L, s in zip(lags, sims)]}


def note_match(notes, lag):
    """Share of pitched notes whose channel and pitch sounded `lag` (±0.25 s) before; the
    best lag within ±6 s, since tempo and bar lines drift a little."""
    pitched = [(t, c, p) for t, c, p, _, _ in notes if c not in DRUM_CHANNELS]
    by_key = {}
    for t, c, p in pitched:
        by_key.setdefault((c, p), []).append(t)
    for v in by_key.values():
        v.sort()
    best = 0.0
    for shift in np.arange(-6, 6.01, 0.5):
        hit = total = 0
        for t, c, p in pitched:
            if t < lag + 6:
                continue
            total += 1
            times = by_key[(c, p)]
            k = np.searchsorted(times, t - lag - shift - 0.25)
            hit += k < len(times) and times[k] <= t - lag - shift + 0.25
        if total:
            best = max(best, hit / total)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--picture")
    parser.add_argument("wav")
    parser.add_argument("notes")
    args = parser.parse_args()
    mono = read_mono(args.wav)
    seconds = len(mono) / RATE
    notes = read_notes(args.notes)
    out = {"file": args.wav, "seconds": seconds, "recurrence6": recurrence6(melody(notes)),
           "recurrence6_top": recurrence6(top_line(notes))}
    out.update(onset_figures(notes, seconds))
    out["fill_kinds"] = fill_kinds(notes)
    shape, chroma = window_features(mono)
    feats = unit_rows(np.hstack([standardised(chroma), standardised(shape)]))
    sim = feats @ feats.T
    out["return"] = best_return(sim)
    if args.picture:
        write_png(args.picture, picture(feats))
    if seconds > 600:
        out["lag_excess"] = lag_excess(shape, notes)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
