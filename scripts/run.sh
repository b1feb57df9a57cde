#!/usr/bin/env bash
# Installs, builds and starts Orvane: exports the reference models (part of the build), puts
# them where the engine looks for them and runs the application: on a desktop and without
# arguments the tray application (`orvane`), else without a window (`orvane daemon`:
# steered by the context, paused while away, ducked while a microphone records) until Ctrl+C. Without a sound server the music goes to the null sink for a few
# seconds, then it exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
orvane="$root/build/orvane"

# Standard output carries only what orvane prints (JSON); everything else goes to standard error.
"$root/scripts/build.sh" >&2

models_root=$("$orvane" paths | sed -n 's/.*"models_root":"\([^"]*\)".*/\1/p')
if [ -z "$models_root" ]; then
  echo "run.sh: could not read the models folder from 'orvane paths'" >&2
  exit 1
fi

# Links each exported model file into the catalog's layout (<root>/<id>/<file>) unless an
# up-to-date copy is already there.
place_model_file() {
  local id=$1 file=$2 source target
  source=$(find "$root/build/models" -name "$file" -type f -print -quit 2>/dev/null || true)
  if [ -z "$source" ]; then
    echo "run.sh: the build exported no $file (expected under build/models)" >&2
    return 1
  fi
  target="$models_root/$id/$file"
  if [ -e "$target" ] && [ ! "$target" -ot "$source" ] && [ "$(stat -Lc %s "$target")" = "$(stat -c %s "$source")" ]; then
    return 0
  fi
  mkdir -p "$models_root/$id"
  ln -sfn "$source" "$target"
  echo "run.sh: $target -> $source" >&2
}
for id in mrt2_small mrt2_base; do
  place_model_file "$id" "$id.mlxfn"
  place_model_file "$id" "${id}_state.safetensors"
done

sound_server() {
  [ -n "${ORVANE_AUDIO_SINK:-}" ] && [ "${ORVANE_AUDIO_SINK}" != pulse ] && return 1
  command -v pactl >/dev/null 2>&1 && pactl info >/dev/null 2>&1
}
if sound_server; then
  # On a desktop without arguments: the tray application (icon, tooltip, popover).
  if [ $# -eq 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    exec "$orvane"
  fi
  exec "$orvane" daemon "$@"
fi
echo "run.sh: no sound server found; playing 10 s into the null sink to show that generation works." >&2
ORVANE_AUDIO_SINK=${ORVANE_AUDIO_SINK:-null} exec "$orvane" daemon --seconds 10 "$@"
