#!/bin/sh
# Inside a private D-Bus session: a private X server, the probe on it, the reader. Prints the
# reader's lines. $1 the probe, $2 the reader.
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
display=:$(cat "$number")
DISPLAY=$display QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
    "$1" 12000 >/dev/null 2>&1 &
probe=$!
/usr/bin/python3 "$2" devscout_atspi_probe 10
status=$?
kill $probe 2>/dev/null
wait $probe 2>/dev/null
exit $status
