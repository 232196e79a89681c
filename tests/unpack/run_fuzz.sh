#!/bin/sh
# Runs the decoder's fuzzer for a bounded time from a corpus of real streams
# made by lzwpack. Usage: run_fuzz.sh FUZZER LZWPACK WORKDIR SOURCE_DIR SECONDS
set -eu
fuzzer=$1 lzwpack=$2 work=$3 src=$4 seconds=$5

rm -rf "$work"
mkdir -p "$work/corpus" "$work/inputs" "$work/artifacts"
cd "$work"

: > inputs/empty
printf 'ABABABA' > inputs/worked
head -c 20000 /dev/zero > inputs/zeros
awk 'BEGIN { for (i = 0; i < 4000; i++) printf "%c", 65 + (i % 7) }' > inputs/period7
cat "$src/unpack/unpack.cpp" > inputs/text
i=0
for f in inputs/*; do
    i=$((i + 1))
    "$lzwpack" "$f" "corpus/seed$i"
    "$lzwpack" --block 1 "$f" "corpus/seed${i}_b1"
    "$lzwpack" --block 300 "$f" "corpus/seed${i}_b300"
    # The inputs themselves too, so that the round trip half starts varied.
    cp "$f" "corpus/input$i"
done
"$lzwpack" corpus/seed5 inputs/packed_twice
cp inputs/packed_twice corpus/packed_twice

# The decoder makes 4096 allocations per run; short allocation stacks keep
# the address sanitizer from spending most of the time recording them.
ASAN_OPTIONS="malloc_context_size=5:${ASAN_OPTIONS:-}"
export ASAN_OPTIONS
exec "$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 corpus
