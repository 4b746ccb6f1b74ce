#!/bin/sh
# Builds and runs the consumer programs against nothing but the public include directory and
# libdd.so, and checks that the library exports only the dd functions.
#   check_consumer.sh <c++ compiler> <c compiler> <include dir> <dir of libdd.so> <work dir> [flags]
set -eu
cxx=$1 cc=$2 inc=$3 libdir=$4 work=$5
shift 5
flags="$*"
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"

# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror $flags -I"$inc" "$here/consumer.cpp" \
    -o "$work/consumer_cxx" -L"$libdir" -ldd -Wl,-rpath,"$libdir"
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $flags -I"$inc" "$here/consumer.c" \
    -o "$work/consumer_c" -L"$libdir" -ldd -Wl,-rpath,"$libdir"
"$work/consumer_cxx"
"$work/consumer_c"

# Defined dynamic symbols other than the dd* functions would leak internals.
extra=$(nm -D --defined-only "$libdir/libdd.so" | awk '{print $3}' | grep -v '^dd[A-Z]' || true)
if [ -n "$extra" ]; then
    echo "libdd.so exports more than the dd functions:" >&2
    echo "$extra" >&2
    exit 1
fi
count=$(nm -D --defined-only "$libdir/libdd.so" | awk '{print $3}' | grep -c '^dd[A-Z]')
echo "libdd.so exports $count dd functions"
[ "$count" -eq 22 ]
