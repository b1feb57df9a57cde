#!/usr/bin/env python3
"""Tables of the figures music_figures.py printed (one JSON object a line):

  music_table.py FIGURES.jsonl

First every goal figure per render, a figure outside its goal marked with an x; then the
third-octave long-term spectrum's deviation from the references' median in every band
from 40 Hz to 12 kHz (a band more than 6 dB off marked)."""
import json
import pathlib
import sys

# (column, key, format, goal) where goal(value, name) says whether the figure is met.
COLUMNS = [
    ("<120 Hz dB", "below_120_db", "{:.1f}", lambda v, n: v >= -13),
    ("200-500 share", "share_200_500", "{:.2f}", lambda v, n: v <= 0.5),
    (">10 kHz dB", "above_10k_db", "{:.1f}", lambda v, n: v >= -45),
    ("1/3-oct max dev dB", "thirds_max_dev_db", "{:.1f}", lambda v, n: v <= 6),
    ("tail decay s", "rt60_s", "{:.2f}", None),
    ("L/R corr", "correlation", "{:.2f}", lambda v, n: 0.55 <= v <= 0.92),
    ("corr 10 s range", "correlation_range", "{}", None),
    ("mono loss dB", "mono_loss_db", "{:.2f}", lambda v, n: v <= 1),
    ("holes", "holes", "{}", lambda v, n: v == 0),
    ("max jump dB", "max_jump_db", "{:.1f}", lambda v, n: v <= 18),
    (">0.95 share %", "hot_share", "{:.2f}", lambda v, n: v <= 0.005),
]


def cell(row, key, fmt, goal, name):
    if key not in row:
        return "-"
    v = row[key]
    if key == "hot_share":
        text = fmt.format(100 * v)
    elif isinstance(v, list):
        text = "-".join(f"{x:.2f}" for x in v)
    else:
        text = fmt.format(v)
    return text if goal is None or goal(v, name) else text + " x"


def main():
    rows = [json.loads(line) for line in open(sys.argv[1])]
    names = [pathlib.Path(r["file"]).stem for r in rows]
    print("| render | " + " | ".join(c[0] for c in COLUMNS) + " |")
    print("|" + "---|" * (len(COLUMNS) + 1))
    for name, r in zip(names, rows):
        print(f"| {name} | " + " | ".join(cell(r, k, f, g, name) for _, k, f, g in COLUMNS) + " |")
    bands = rows[0].get("thirds_bands_hz")
    if not bands or "thirds_dev_db" not in rows[0]:
        return
    print()
    print("Third-octave deviation from the references' median, dB (x: more than 6 dB off)")
    print("| render | " + " | ".join(f"{b:.0f}" for b in bands) + " |")
    print("|" + "---|" * (len(bands) + 1))
    for name, r in zip(names, rows):
        devs = r["thirds_dev_db"]
        print(f"| {name} | " + " | ".join(f"{d:+.0f}" + ("x" if abs(d) > 6 else "") for d in devs) + " |")


if __name__ == "__main__":
    main()
