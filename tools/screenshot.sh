#!/usr/bin/env bash
# Takes a PNG screenshot of the archive window with a real archive open: builds
# halcyon, starts a virtual X server, opens an archive made by zip
# and writes the picture to the path given (default build/screenshot.png).
# With HALCYON_SCREENSHOT_ALL=1 it also pictures, beside that file, the
# toolbar in its three display modes, the Customize dialog, each preferences
# pane and the about box, driving the program with xdotool.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALCYON_BUILD_DIR:-$top/build}
out=${1:-$top/build/screenshot.png}
program=$build/app/halcyon

# Built (or brought up to date) first, so the picture shows the current code.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja >/dev/null
fi
ninja -C "$build" halcyon >/dev/null

# The picture is taken with ImageMagick's import; install it only if missing.
if ! command -v import >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends imagemagick
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A small archive of several kinds of entries, in folders.
mkdir -p "$work/src/Documents/Letters" "$work/src/Pictures" "$work/src/Source"
printf 'Dear reader,\n' > "$work/src/Documents/Letters/letter.txt"
printf '%%PDF-1.4\n' > "$work/src/Documents/report.pdf"
head -c 40000 /dev/urandom > "$work/src/Pictures/holiday.jpg"
head -c 20000 /dev/urandom > "$work/src/Pictures/sunset.png"
printf 'int main() { return 0; }\n' > "$work/src/Source/main.cpp"
printf '# Notes\n' > "$work/src/README.md"
(cd "$work/src" && zip -qr "$work/Sample.zip" .)

# A private home, so the user's settings are neither read nor changed.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# The view the window opens on: 27702 icons, 27703 list, 27704 columns.
if [ -n "${HALCYON_SCREENSHOT_VIEW:-}" ]; then
  mkdir -p "$XDG_CONFIG_HOME/Halcyon"
  printf '[General]\nHCDefaultViewType=%s\n' "$HALCYON_SCREENSHOT_VIEW" > "$XDG_CONFIG_HOME/Halcyon/com.vantor.Halcyon.conf"
fi

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break || sleep 0.1
done

"$program" "$work/Sample.zip" >/dev/null 2>&1 &
pids+=($!)
sleep "${HALCYON_SCREENSHOT_DELAY:-4}"

# The archive window alone when it can be found by its title.
window=$(xwininfo -name Sample.zip 2>/dev/null | awk '/Window id:/ {print $4}')
mkdir -p "$(dirname "$out")"
import -window "${window:-root}" "$out"
echo "$out"

[ "${HALCYON_SCREENSHOT_ALL:-}" = 1 ] || exit 0
if ! command -v xdotool >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends xdotool
fi
base=${out%.png}
shot() {  # shot NAME WINDOW-TITLE
  sleep 1
  local id
  id=$(xwininfo -name "$2" 2>/dev/null | awk '/Window id:/ {print $4}')
  import -window "${id:-root}" "$base-$1.png"
  echo "$base-$1.png"
}
# The toolbar's context menu: Icon & Text, Icon Only, Text Only, Use Small
# Size, Customize Toolbar.
toolbar_menu() {  # toolbar_menu KEY...
  xdotool mousemove --window "$window" 500 45 click 3
  sleep 0.5
  xdotool key "$@"
}
toolbar_menu Down Return
shot toolbar-icon-and-text Sample.zip
toolbar_menu Down Down Down Return
shot toolbar-text-only Sample.zip
toolbar_menu Down Down Return
shot toolbar-icon-only Sample.zip
toolbar_menu Up Return
shot customize-toolbar "Customize Toolbar"
xdotool key Escape

# Preferences: Ctrl+, then each pane by its toolbar button.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key ctrl+comma
sleep 1
prefs=$(xdotool search --name "Preferences - " | head -1)
for pane in 0 1 2 3; do
  name=$(echo general new-archive archiving extracting | cut -d' ' -f$((pane + 1)))
  xdotool mousemove --window "$prefs" $((40 + pane * 80)) 30 click 1
  sleep 0.5
  id=$(xdotool search --name "Preferences - " | head -1)
  import -window "$id" "$base-prefs-$name.png"
  echo "$base-prefs-$name.png"
done
xdotool key Escape || true

# The about box: the first item of the application menu.
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool mousemove --window "$window" 25 10 click 1
sleep 0.5
xdotool key Down Return
shot about-box "About Halcyon"
