#!/bin/sh
# Inside a private D-Bus session: a private X server, the probe on it, the reader. Prints the
# reader's lines. $1 the probe, $2 the reader.
set -u
display=:$((90 + $$ % 50))
Xvfb "$display" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
for i in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
DISPLAY=$display QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
    "$1" 12000 >/dev/null 2>&1 &
probe=$!
/usr/bin/python3 "$2" devscout_atspi_probe 10
status=$?
kill $probe 2>/dev/null
wait $probe 2>/dev/null
exit $status
