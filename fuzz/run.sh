#!/bin/sh
# fuzz/run.sh SECONDS: builds the series reader's fuzz target with clang++
# (-fsanitize=fuzzer,address,undefined) into fuzz/build and runs it for
# SECONDS seconds (60 by default), starting from the inputs kept in
# fuzz/regressions. Exits non-zero on a crash or a difference from fscanf,
# after copying the input that caused it into fuzz/regressions, where the
# reader's unit tests replay it. Exits 0 with "skipped: no clang" where
# clang++ or its fuzzer runtime is missing. CXX_FUZZ names another clang++.
set -u
seconds=${1:-60}
case $seconds in
'' | *[!0-9]*)
    echo "usage: $0 SECONDS" >&2
    exit 2
    ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cxx=${CXX_FUZZ:-clang++}
build=$here/build
mkdir -p "$build/corpus" "$build/artifacts"

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "skipped: no clang"
    exit 0
fi
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$build/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$build/probe.cpp" -o "$build/probe" \
    >"$build/probe.log" 2>&1; then
    echo "skipped: no clang"
    echo "($cxx cannot link a fuzzer: see $build/probe.log)" >&2
    exit 0
fi

echo "building $build/reader_fuzz"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -fno-omit-frame-pointer -ffp-contract=off -Wall -Wextra -Wpedantic \
    -I"$root/src" -I"$root/tests" \
    "$here/reader_fuzz.cpp" "$root/src/series/reader.cpp" "$root/src/series/parallel_scan.cpp" \
    "$root/tests/reader_oracle.cpp" -pthread -o "$build/reader_fuzz" || exit 1

rm -f "$build/artifacts"/*
# New inputs go to the first folder; the kept ones are read as seeds.
"$build/reader_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=4096 \
    -dict="$here/reader.dict" -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
    "$build/corpus" "$here/regressions"
status=$?
found=0
for f in "$build/artifacts"/*; do
    [ -f "$f" ] || continue
    cp "$f" "$here/regressions/"
    echo "kept $(basename "$f") in $here/regressions"
    found=1
done
if [ $status -ne 0 ] || [ $found -ne 0 ]; then
    echo "reader_fuzz failed (status $status)" >&2
    exit 1
fi
echo "reader_fuzz: no crash and no difference from fscanf in $seconds s"
