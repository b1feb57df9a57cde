#!/usr/bin/env python3
"""Figures a listener's ear cares about, for 48 kHz stereo WAV files (float or 16-bit):

  music_figures.py --reference A.wav,B.wav,... FILE.wav ...

prints one JSON object per file (one line each): band shares, the third-octave spectrum's
largest deviation from the references' median (40 Hz to 12 kHz), a reverb decay estimate,
left-right correlation and mono loss, holes, rest-to-note jumps and hot windows. Without
--reference the deviation is left out."""
import argparse
import json
import sys
import wave

import numpy as np

RATE = 48000
THIRD_OCTAVES = [40 * 2 ** (i / 3) for i in range(int(3 * np.log2(12000 / 40)) + 1)]


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    # RIFF chunks: fmt holds the format code (1 PCM, 3 float), data the samples.
    pos, fmt, bits, channels, samples = 12, None, None, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = int.from_bytes(body[0:2], "little")
            channels = int.from_bytes(body[2:4], "little")
            bits = int.from_bytes(body[14:16], "little")
            if fmt == 0xFFFE:
                fmt = int.from_bytes(body[24:26], "little")
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt == 3 and bits == 32:
        x = np.frombuffer(samples, dtype="<f4").astype(np.float64)
    elif fmt == 1 and bits == 16:
        x = np.frombuffer(samples, dtype="<i2").astype(np.float64) / 32768.0
    elif fmt == 1 and bits == 32:
        x = np.frombuffer(samples, dtype="<i4").astype(np.float64) / 2147483648.0
    else:
        raise SystemExit(f"{path}: unsupported WAV format {fmt}/{bits}")
    x = x[: len(x) // channels * channels].reshape(-1, channels)
    if channels == 1:
        x = np.repeat(x, 2, axis=1)
    return x[:, 0], x[:, 1]


def db(v):
    return float(10 * np.log10(max(v, 1e-20)))


def spectrum(mono):
    """Mean power spectrum (Welch, 8192-point Hann windows, half overlap)."""
    n = 8192
    win = np.hanning(n)
    frames = (len(mono) - n) // (n // 2)
    acc = np.zeros(n // 2 + 1)
    for i in range(max(frames, 0)):
        seg = mono[i * n // 2: i * n // 2 + n] * win
        acc += np.abs(np.fft.rfft(seg)) ** 2
    return np.fft.rfftfreq(n, 1 / RATE), acc / max(frames, 1)


def third_octave_db(freqs, power):
    total = power[(freqs >= 20)].sum()
    out = []
    for fc in THIRD_OCTAVES:
        lo, hi = fc / 2 ** (1 / 6), fc * 2 ** (1 / 6)
        out.append(db(power[(freqs >= lo) & (freqs < hi)].sum() / total))
    return np.array(out)


def frame_db(mono, ms):
    n = int(RATE * ms / 1000)
    m = len(mono) // n
    rms = np.sqrt(np.mean(mono[: m * n].reshape(m, n) ** 2, axis=1))
    return 20 * np.log10(np.maximum(rms, 1e-10))


def decay_estimate(mono):
    """RT60 from the free decays: 10 ms envelope, runs that fall for at least 200 ms after a
    local peak; the slope of the part from 5 to 25 dB below the peak, median over runs."""
    env = frame_db(mono, 10)
    slopes = []
    i = 1
    while i < len(env) - 20:
        if env[i] >= env[i - 1] and env[i] > env[i + 1] and env[i] > -45:
            j = i
            while j + 1 < len(env) and env[j + 1] <= env[j] + 1.5:
                j += 1
            if j - i >= 15:
                seg = env[i: j + 1] - env[i]
                part = np.where((seg <= -3) & (seg >= -20))[0]
                if len(part) >= 6:
                    slope = np.polyfit(part * 0.01, seg[part], 1)[0]
                    if slope < 0:
                        slopes.append(-60 / slope)
            i = max(j, i + 1)
        else:
            i += 1
    return float(np.median(slopes)) if slopes else float("nan"), len(slopes)


def figures(path, reference=None):
    left, right = read_wav(path)
    skip = min(len(left) // 10, 5 * RATE)  # the first seconds settle the level
    left, right = left[skip:], right[skip:]
    mono = 0.5 * (left + right)
    # A deliberate ending (an anchor's last chord and the silence after it) is no hole.
    loud = np.where(np.abs(mono) > 10 ** (-50 / 20))[0]
    if len(loud):
        end = min(len(mono), loud[-1] + 1)
        left, right, mono = left[:end], right[:end], mono[:end]
    freqs, power = spectrum(mono)
    total = power[freqs >= 20].sum()
    band = lambda lo, hi: db(power[(freqs >= lo) & (freqs < hi)].sum() / total)
    share_200_500 = float(power[(freqs >= 200) & (freqs < 500)].sum() / total)
    thirds = third_octave_db(freqs, power)
    corr = float(np.sum(left * right) / np.sqrt(np.sum(left ** 2) * np.sum(right ** 2) + 1e-30))
    # How the correlation moves with the arrangement: 10th and 90th percentiles over 10 s windows.
    w = 10 * RATE
    windows = [float(np.sum(left[i:i + w] * right[i:i + w]) /
                     np.sqrt(np.sum(left[i:i + w] ** 2) * np.sum(right[i:i + w] ** 2) + 1e-30))
               for i in range(0, len(left) - w + 1, w)]
    mono_loss = db(0.5 * (np.mean(left ** 2) + np.mean(right ** 2))) - db(np.mean(mono ** 2))
    env50 = frame_db(mono, 50)
    # Holes: runs of at least 0.5 s (10 windows) below −50 dBFS.
    quiet = env50 < -50
    holes, run = 0, 0
    for q in list(quiet) + [False]:
        if q:
            run += 1
        else:
            holes += run >= 10
            run = 0
    # A rest-to-note jump: the loudest 50 ms window within 0.3 s after a window that sits
    # more than 10 dB below the stream's median.
    median = np.median(env50)
    jumps = [env50[k + 1: k + 7].max() - env50[k] for k in range(len(env50) - 7) if env50[k] < median - 10]
    n = RATE // 20
    m = len(left) // n
    peaks = np.maximum(np.abs(left[: m * n]).reshape(m, n).max(axis=1), np.abs(right[: m * n]).reshape(m, n).max(axis=1))
    rt60, decays = decay_estimate(mono)
    out = {
        "file": path,
        "level_db": db(np.mean(mono ** 2)),
        "below_120_db": band(20, 120),
        "share_200_500": share_200_500,
        "above_10k_db": band(10000, 24000),
        "rt60_s": rt60,
        "decays": decays,
        "correlation": corr,
        "correlation_range": [float(np.percentile(windows, 10)), float(np.percentile(windows, 90))] if windows else [],
        "mono_loss_db": mono_loss,
        "holes": int(holes),
        "max_jump_db": float(max(jumps)) if jumps else 0.0,
        "hot_share": float(np.mean(peaks > 0.95)),
        "thirds_db": [round(float(v), 2) for v in thirds],
        "thirds_bands_hz": [round(fc, 1) for fc in THIRD_OCTAVES],
    }
    if reference is not None:
        dev = thirds - reference
        out["thirds_max_dev_db"] = float(np.max(np.abs(dev)))
        out["thirds_dev_db"] = [round(float(v), 1) for v in dev]
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference", default="")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    reference = None
    if args.reference:
        refs = [figures(p) for p in args.reference.split(",")]
        reference = np.median(np.array([r["thirds_db"] for r in refs]), axis=0)
    for path in args.files:
        print(json.dumps(figures(path, reference)))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
