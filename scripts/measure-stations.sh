#!/bin/sh
# Renders every shipped station through the whole engine at a calm, the default and a busy
# mood and prints one table row per render:
#   scripts/measure-stations.sh [BUILD_DIR] [SECONDS] [MODEL]
# WAVs, per-render figures (JSON) and the table go to BUILD_DIR/station-measure/.
set -eu
build=${1:-build}
seconds=${2:-300}
model=${3:-small}
out="$build/station-measure/$model"
mkdir -p "$out"
fn="$build/models/mrt2_$model/mrt2_$model.mlxfn"
st="$build/models/mrt2_$model/mrt2_${model}_state.safetensors"

render() {  # station mood vector
  "$build/orvane" render --mlxfn "$fn" --state "$st" --station "$1" --seconds "$seconds" \
    --out "$out/$1-$2.wav" ${3:+--vector "$3"} > "$out/$1-$2.status.json" 2>/dev/null
  "$build/tools/orvane-analyze" "$out/$1-$2.wav" > "$out/$1-$2.json"
}

for station in warm-analog lofi-hiphop jazz classical ambient acoustic; do
  render "$station" calm energy=0.1,focus=0.7,warmth=0.3,density=0.1 &
  render "$station" default "" &
  render "$station" busy energy=0.95,focus=0.2,warmth=0.6,density=0.9 &
  wait
done

python3 - "$out" <<'PY' | tee "$out/table.txt"
import json, pathlib, sys
out = pathlib.Path(sys.argv[1])
print("| station | mood | settled dB | first 5 s dB | 20 s range dB | low <120 Hz dB | air >5 kHz dB "
      "| L/R corr | mono loss dB | onsets/s | drum hits/min | in scale | clicks | gain dB |")
print("|" + "---|" * 14)
for station in ["warm-analog", "lofi-hiphop", "jazz", "classical", "ambient", "acoustic"]:
    for mood in ["calm", "default", "busy"]:
        f = json.loads((out / f"{station}-{mood}.json").read_text())
        gain = json.loads((out / f"{station}-{mood}.status.json").read_text())["status"]["leveling_gain_db"]
        print(f"| {station} | {mood} | {f['settled_db']:.1f} | {f['first_5s_db']:.1f} | {f['range_20s_db']:.1f} "
              f"| {f['low_share_db']:.1f} | {f['air_share_db']:.1f} | {f['correlation']:.2f} | {f['mono_loss_db']:.1f} "
              f"| {f['onsets_per_s']:.2f} | {f['drum_onsets_per_min']:.0f} | {f['in_scale_share']:.3f} | {f['clicks']} | {gain:.1f} |")
PY
