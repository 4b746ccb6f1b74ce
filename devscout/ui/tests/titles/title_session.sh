#!/bin/sh
# A private X server and the probe on it; prints the probe's lines. $1 the probe.
set -u
# Xvfb picks a free display itself and writes its number once it is ready.
number=$(mktemp)
Xvfb -displayfd 5 -nolisten tcp -screen 0 1024x768x24 5>"$number" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$number"' EXIT
for i in $(seq 100); do
    [ -s "$number" ] && break
    sleep 0.1
done
DISPLAY=:$(cat "$number") QT_QPA_PLATFORM=xcb timeout 30 "$1" 2>/dev/null
