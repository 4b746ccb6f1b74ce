#!/bin/sh
# Builds a program against nothing but the public headers of dd and the platform core and the
# shared libraries libdd.so and libcorvane-pcore.so, then runs it in a lab network with two
# simulated devices (root only; otherwise it reports the skip with exit code 77).
#   check_window_consumer.sh <c++ compiler> <dd include> <pcore include> <dir of libdd.so>
#                            <dir of libcorvane-pcore.so> <labrun> <work dir> [flags]
set -eu
cxx=$1 ddinc=$2 pcinc=$3 ddlib=$4 pclib=$5 labrun=$6 work=$7
shift 7
flags="$*"
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"

# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror $flags -I"$ddinc" -I"$pcinc" \
    "$here/consumer_window.cpp" -o "$work/consumer_window" \
    -L"$ddlib" -L"$pclib" -ldd -lcorvane-pcore -pthread -Wl,-rpath,"$ddlib" -Wl,-rpath,"$pclib"

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the discovery needs a lab network, which needs root"
    exit 77
fi
"$labrun" --devsim "--count 2 --for 20000" -- "$work/consumer_window"
