#!/bin/sh
# Form, themes and grooves of every shipped station: 10 minutes at 14:05 and at 06:05 and
# one long render (45 minutes of warm-analog by default), each with the notes it played:
#   scripts/measure-form.sh [BUILD_DIR] [MODEL] [SEED] [LONG_STATIONS]
# Prints a table (the melody's six-note recurrence, onsets, the longest rest in each five
# minutes of drummed stations, the best section return, and for the long renders the
# worst spectral-shape similarity beyond 5 minutes above its median). WAVs, notes, figures
# (JSON) and self-similarity pictures (PNG) go to BUILD_DIR/form-measure/MODEL/; the renders
# themselves (FLAC, 450 MB for 45 minutes) go to a temporary folder under TMPDIR (/dev/shm
# keeps them off the disk) and are removed once measured. Needs python3-numpy and sox.
set -eu
build=${1:-build}
model=${2:-small}
seed=${3:-7}
long=${4:-warm-analog}
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
[ -x "$py" ] || py=python3
out="$build/form-measure/$model"
mkdir -p "$out"
audio=$(mktemp -d "${TMPDIR:-/tmp}/orvane-form-XXXXXX")
trap 'rm -rf "$audio"' EXIT
fn="$build/models/mrt2_$model/mrt2_$model.mlxfn"
st="$build/models/mrt2_$model/mrt2_${model}_state.safetensors"

render() {  # station at seconds name
  "$build/orvane" model render --mlxfn "$fn" --state "$st" --station "$1" --seconds "$3" --at "$2" --seed "$seed" \
    --notes "$out/$4.notes" --out "$audio/$4.flac" >/dev/null 2>&1
  "$py" "$here/form_figures.py" --picture "$out/$4.png" "$audio/$4.flac" "$out/$4.notes" > "$out/$4.json"
  rm -f "$audio/$4.flac"
}

stations="warm-analog lofi-hiphop jazz classical ambient acoustic deep-focus"
for at in 14:05 06:05; do
  tag=$(echo "$at" | tr -d :)
  for station in $stations; do render "$station" "$at" 600 "$station-$tag"; done
done
for station in $long; do render "$station" 14:05 2700 "$station-long"; done

"$py" - "$out" $stations <<'PY' | tee "$out/table.txt"
import json, pathlib, sys
out = pathlib.Path(sys.argv[1])
print("| render | 6-gram (top line) | onsets/s | 10 s min-max | longest rest per 5 min s | fills | return A→A' s (sim, between) "
      "| 45-min worst excess (lag s, note match vs 300 s) |")
print("|" + "---|" * 8)
for f in sorted(out.glob("*.json")):
    r = json.loads(f.read_text())
    ret = r.get("return")
    ret_text = f"{ret['a_s']:.0f}→{ret['again_s']:.0f} ({ret['similarity']:.2f}, {ret['between']:.2f})" if ret else "-"
    lag = r.get("lag_excess")
    lag_text = (f"{lag['excess']:.2f} ({lag['worst_lag_s']:.0f}, {lag['note_match']:.2f} vs {lag['note_match_300s']:.2f})"
                if lag else "")
    print(f"| {f.stem} | {r['recurrence6']:.3f} ({r['recurrence6_top']:.3f}) | {r['onsets_per_s']:.2f} | {r['onsets_10s_min']:.1f}-{r['onsets_10s_max']:.1f} "
          f"| {' '.join(str(s) for s in r['rests_s'])} | {r['fill_kinds']} | {ret_text} | {lag_text} |")
PY
