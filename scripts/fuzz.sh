#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60)
# on a copy of its seed corpus fuzz/corpus/<name> (target fuzz_<name>), so that the
# repository stays clean. Exits non-zero on any finding; the reproducer is kept in
# build-fuzz/findings/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTO_FUZZ=ON >/dev/null
targets=()
for seeds in fuzz/corpus/*/; do targets+=("fuzz_$(basename "$seeds")"); done
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
ran=0
for seeds in fuzz/corpus/*/; do
  name="$(basename "$seeds")"
  target="build-fuzz/fuzz/fuzz_$name"
  if [ ! -x "$target" ]; then
    echo "fuzz: no target fuzz_$name for corpus $seeds, skipped"
    continue
  fi
  mkdir -p "$work/$name"
  cp -R "$seeds". "$work/$name/"
  findings="build-fuzz/findings/$name"
  mkdir -p "$findings"
  echo "fuzz: $name for ${seconds}s"
  ran=$((ran + 1))
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$target" "$work/$name" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
      -timeout=10 -artifact_prefix="$findings/" -print_final_stats=1; then
    echo "fuzz: $name FAILED; reproducer in $findings/" >&2
    status=1
  fi
done

if [ "$ran" -eq 0 ]; then
  echo "fuzz: no targets ran" >&2
  exit 1
fi
exit "$status"
