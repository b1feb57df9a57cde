#!/bin/sh
# Renders every shipped station through the model and measures the renders:
#   scripts/measure-model.sh [BUILD_DIR] [SECONDS] [MODEL]
# Writes WAVs and logs to BUILD_DIR/model-measure/ and prints one JSON line per render.
set -eu
build=${1:-build}
seconds=${2:-60}
model=${3:-small}
out="$build/model-measure"
mkdir -p "$out"
fn="$build/models/mrt2_$model/mrt2_$model.mlxfn"
st="$build/models/mrt2_$model/mrt2_${model}_state.safetensors"
for station in warm-analog lofi-hiphop jazz classical ambient acoustic; do
  for variant in guided free drumless; do
    case $variant in
      guided) extra="" ;;
      free) extra="--no-harmony" ;;
      drumless) extra="--drumless" ;;
    esac
    "$build/orvane" model render --model "$model" --mlxfn "$fn" --state "$st" --station "$station" --seconds "$seconds" \
      --at 14:00 --out "$out/$station-$variant.wav" $extra > "$out/$station-$variant.jsonl"
    printf '{"station":"%s","render":"%s","figures":%s}\n' "$station" "$variant" \
      "$("$build/tools/orvane-analyze" "$out/$station-$variant.wav" "$out/$station-$variant.jsonl")"
  done
done
