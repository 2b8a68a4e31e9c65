#!/usr/bin/env bash
# Starts the program under Xvfb over a small sample configurations directory, selects
# the first configuration and saves a picture of the window to docs/window.png; then the page.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/window.png}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/configs" "$work/xdg"
printf '{"network":{"ip":"192.168.0.10"}}' > "$work/configs/Офис.txt"
printf '' > "$work/configs/Склад.txt"
printf '{}' > "$work/configs/Проходная.txt"

display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1100x620x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1
(cd "$work" && DISPLAY=$display XDG_CONFIG_HOME="$work/xdg" "$OLDPWD/build/vektand-confhelper") &
sleep 2
# Click the first entry of the list (window at 325,99; list at 16,40 inside it).
if command -v xdotool >/dev/null; then
    DISPLAY=$display xdotool mousemove 360 150 click 1 || true
    sleep 1
fi
mkdir -p "$(dirname "$out")"
DISPLAY=$display import -window root -crop 760x520+310+60 "$out"
echo "screenshot: $out"

# The offline page in headless Chromium, served by the real web server: the page itself, the
# changes view, a conflict and the history (docs/page.png, changes.png, conflict.png, history.png).
WEB_HARNESS="$PWD/build/tests/e2e/web_harness" node build/tests/e2e/work/screenshot.mjs "$(dirname "$out")/page.png"
