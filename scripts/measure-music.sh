#!/bin/sh
# Renders every shipped station at 14:05 and at 06:05 and measures it beside four anchors
# that nobody here wrote, played on the same SoundFont (so only composition and mix differ):
#   scripts/measure-music.sh [BUILD_DIR] [SECONDS] [MODEL] [SEED]
# The anchors come from Debian's openttd-openmsx and pianobooster, unpacked (not installed)
# into BUILD_DIR/music-measure/anchors. WAVs, per-file figures (JSON), spectrograms (PNG)
# and the table go to BUILD_DIR/music-measure/MODEL/; ORVANE_JOBS renders run at a time (3).
# Needs python3-numpy, fluidsynth, sox.
set -eu
build=${1:-build}
seconds=${2:-150}
model=${3:-small}
seed=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3  # Debian's, with python3-numpy
[ -x "$py" ] || py=python3
out="$build/music-measure/$model"
anchors="$build/music-measure/anchors"
sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
mkdir -p "$out" "$anchors"
fn="$build/models/mrt2_$model/mrt2_$model.mlxfn"
st="$build/models/mrt2_$model/mrt2_${model}_state.safetensors"

if [ ! -f "$anchors/greensleeves.wav" ]; then
  (cd "$anchors" && apt-get download openttd-openmsx pianobooster >/dev/null 2>&1 \
     && for deb in *.deb; do dpkg-deb -x "$deb" x; done \
     && unzip -o -q x/usr/share/games/pianobooster/music/BoosterMusicBooks.zip -d z)
  cp "$anchors/x/usr/share/games/openttd/baseset/openmsx/careless_perc_redfarn.mid" "$anchors/careless-love.mid"
  cp "$anchors/x/usr/share/games/openttd/baseset/openmsx/midnight_snow_run.mid" "$anchors/midnight-snow-run.mid"
  cp "$anchors/z/BoosterMusicBooks4/Booster Music/07-AmazingGrace.mid" "$anchors/amazing-grace.mid"
  cp "$anchors/z/BoosterMusicBooks4/Booster Music/06-Greensleeves.mid" "$anchors/greensleeves.mid"
  for a in careless-love midnight-snow-run amazing-grace greensleeves; do
    fluidsynth -ni -F "$anchors/$a.wav" -r 48000 "$sf2" "$anchors/$a.mid" >/dev/null 2>&1
  done
fi
refs="$anchors/careless-love.wav,$anchors/midnight-snow-run.wav,$anchors/amazing-grace.wav,$anchors/greensleeves.wav"

stations="warm-analog lofi-hiphop jazz classical ambient acoustic deep-focus"
jobs=${ORVANE_JOBS:-3}  # renders at a time
n=0
for at in 14:05 06:05; do
  tag=$(echo "$at" | tr -d :)
  for station in $stations; do
    "$build/orvane" model render --mlxfn "$fn" --state "$st" --station "$station" --seconds "$seconds" \
      --at "$at" ${seed:+--seed "$seed"} --out "$out/$station-$tag.wav" >/dev/null 2>&1 &
    n=$((n + 1))
    [ $((n % jobs)) -ne 0 ] || wait
  done
done
wait

files=""
for f in "$out"/*.wav; do files="$files $f"; done
# shellcheck disable=SC2086
"$py" "$here/music_figures.py" --reference "$refs" $(echo "$refs" | tr , ' ') $files > "$out/figures.jsonl"
for f in $files "$anchors"/*.wav; do
  sox "$f" -n remix 1,2 spectrogram -x 1200 -y 400 -z 90 -o "${f%.wav}.png" 2>/dev/null || true
done

"$py" "$here/music_table.py" "$out/figures.jsonl" | tee "$out/table.txt"

# The room is one reverb shared by every station; each instrument's send sets how far its
# reverb part sits below its direct sound (a short note rendered with and without it).
if [ -x "$build/model_tests" ]; then
  echo
  "$build/model_tests" --gtest_filter='ComposerMix.TheRoomIsMediumAndStaysBehindTheNotes' 2>/dev/null \
    | grep -E '^(room|[a-z ]+): ' | tee -a "$out/table.txt"
fi
