#!/usr/bin/env bash
# Takes a PNG screenshot of the archive window with a real archive open: builds
# halcyon, starts a virtual X server, opens an archive made by zip
# and writes the picture to the path given (default build/screenshot.png).
#
#   tools/screenshot.sh --icons [FOLDER]
# pictures the icon view instead: once in each label position (below, above,
# right, left), then with a selected two-line label and with a drop
# highlight, into FOLDER (default build/screenshots).
# With HALCYON_SCREENSHOT_ALL=1 it also pictures, beside that file, the
# toolbar in its three display modes, the Customize dialog, each preferences
# pane and the about box, driving the program with xdotool.
#
#   tools/screenshot.sh --view-options [FOLDER]
# pictures the view-options panel over the window in each view (icons,
# list, columns, search results), the icon view on a colour with labels
# beside the icons and the list with alternating rows and 32-point icons,
# into FOLDER (default build/screenshots).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${HALCYON_BUILD_DIR:-$top/build}
icons=""
viewoptions=""
if [ "${1:-}" = "--view-options" ]; then
  viewoptions=${2:-$top/build/screenshots}
  mkdir -p "$viewoptions"
  viewoptions=$(cd "$viewoptions" && pwd)
fi
if [ "${1:-}" = "--icons" ]; then
  icons=${2:-$top/build/screenshots}
  mkdir -p "$icons"
  icons=$(cd "$icons" && pwd)
fi
out=${1:-$top/build/screenshot.png}
program=$build/app/halcyon

# Built (or brought up to date) first, so the picture shows the current code.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja >/dev/null
fi
ninja -C "$build" halcyon >/dev/null
[ -z "$icons$viewoptions" ] || ninja -C "$build" app_window_tests >/dev/null

# The picture is taken with ImageMagick's import, keys are typed with
# xdotool; each is installed only if missing.
for tool in import:imagemagick xdotool:xdotool; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${tool##*:}"
  fi
done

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
printf '%%PDF-1.4\n' > "$work/src/Documents/Quarterly report of the northern region.pdf"
(cd "$work/src" && zip -qr "$work/Sample.zip" .)

# A private home, so the user's settings are neither read nor changed.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
settings=$XDG_CONFIG_HOME/Halcyon/com.vantor.Halcyon.conf
# The view the window opens on: 27702 icons, 27703 list, 27704 columns.
if [ -n "${HALCYON_SCREENSHOT_VIEW:-}" ]; then
  mkdir -p "$XDG_CONFIG_HOME/Halcyon"
  printf '[General]\nHCDefaultViewType=%s\n' "$HALCYON_SCREENSHOT_VIEW" > "$settings"
fi

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break || sleep 0.1
done

# Opens the archive, pictures its window into $1 and quits.
picture() {
  "$program" "$work/Sample.zip" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep "${HALCYON_SCREENSHOT_DELAY:-4}"
  # The archive window alone when it can be found by its title.
  local window
  window=$(xwininfo -name Sample.zip 2>/dev/null | awk '/Window id:/ {print $4}')
  # Clicks into the window first, at "x,y" points of the window separated by
  # blanks: HALCYON_SCREENSHOT_CLICKS="60,93" on the column view selects
  # README.md, a file, and shows its preview.
  if [ -n "${HALCYON_SCREENSHOT_CLICKS:-}" ] && [ -n "$window" ]; then
    local point
    for point in $HALCYON_SCREENSHOT_CLICKS; do
      xdotool mousemove --window "$window" "${point%,*}" "${point#*,}" click 1
      sleep 0.5
    done
    sleep 1
  fi
  mkdir -p "$(dirname "$1")"
  import -window "${window:-root}" "$1"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$1"
}

if [ -n "$viewoptions" ]; then
  # The window test that opens the panel pictures it in this X server, with
  # the settings it writes into its own private home.
  HALCYON_PICTURES_DIR=$viewoptions "$build/app/tests/app_window_tests" \
    --gtest_filter='ViewOptionsPanel.PicturesOfThePanelOverEachView' >/dev/null
  ls "$viewoptions"/view-options-*.png
  exit 0
fi

if [ -n "$icons" ]; then
  positions=(below above right left)
  for position in 0 1 2 3; do
    mkdir -p "$XDG_CONFIG_HOME/Halcyon"
    printf '[General]\nHCDefaultViewType=27702\nHCIconsLabelPosition=%s\n' "$position" > "$settings"
    picture "$icons/icons-label-${positions[$position]}.png"
  done
  # The selection and the drop highlight need a pointer: the window test that
  # drives them draws them in the same X server.
  HALCYON_PICTURES_DIR=$icons "$build/app/tests/app_window_tests" \
    --gtest_filter='IconsInTheWindow.PicturesOfASelectedLabelAndADropHighlight' >/dev/null
  echo "$icons/icons-selected-two-line-label.png"
  echo "$icons/icons-drop-highlight.png"
  exit 0
fi

# The window alone; with HALCYON_SCREENSHOT_ALL=1 the program stays up for
# the pictures of its toolbar, preferences and about box.
if [ "${HALCYON_SCREENSHOT_ALL:-}" != 1 ]; then
  picture "$out"
  exit 0
fi
"$program" "$work/Sample.zip" >/dev/null 2>&1 &
pids+=($!)
sleep "${HALCYON_SCREENSHOT_DELAY:-4}"
window=$(xwininfo -name Sample.zip 2>/dev/null | awk '/Window id:/ {print $4}')
mkdir -p "$(dirname "$out")"
import -window "${window:-root}" "$out"
echo "$out"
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
for pane in 0 1 2 3 4; do
  name=$(echo general new-archive archiving extracting update | cut -d' ' -f$((pane + 1)))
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
