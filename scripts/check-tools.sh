#!/usr/bin/env bash
# The checks that must run clean: AddressSanitizer with UndefinedBehavior-
# Sanitizer, ThreadSanitizer, valgrind's memcheck on the show, and the
# unpacker's fuzzer. Run from the top of the checkout after `make test`:
#
#   scripts/check-tools.sh [BUILD]      (or BUILD=folder; default build)
#
# BUILD is the normal build `make test` made: valgrind runs its show and the
# fuzzer is its own. The sanitizer builds go to build-asan and build-tsan (or
# ASAN_BUILD, TSAN_BUILD) and are only configured once. One summary line per
# check; the exit code is non-zero when any check finds a fault or cannot run.
# Logs stay in BUILD/check-tools. CHECKS picks some of the checks (default
# "asan tsan valgrind fuzz"); CHECK_CMAKE_FLAGS are added when configuring
# the sanitizer builds (CI gives -DSHOW_WERROR=ON).
set -uo pipefail
cd "$(dirname "$0")/.."
top=$PWD

BUILD=${1:-${BUILD:-build}}
ASAN_BUILD=${ASAN_BUILD:-build-asan}
TSAN_BUILD=${TSAN_BUILD:-build-tsan}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
logs=$top/$BUILD/check-tools
supp=$top/tests/tools

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    echo "check-tools: no build in $BUILD (run make test first)" >&2
    exit 2
fi
rm -rf "$logs"
mkdir -p "$logs"

failed=0
summary=()

# note NAME TEXT SECONDS: one summary line, printed now and again at the end.
note() {
    local line
    line=$(printf '%-12s %s (%ds)' "$1:" "$2" "$3")
    echo "$line"
    summary+=("$line")
}

# bounded SECONDS CMD...: runs a command with a hard limit, killing it (and
# what it started) if it overstays.
bounded() {
    local limit=$1
    shift
    timeout --kill-after=20 "$limit" "$@"
}

# configure DIR SANITIZERS (again each time: it takes seconds, and the flags
# may have changed). The sanitizers look at the Linux show: the Windows build
# and its tests under Wine are the main build's.
configure() {
    # shellcheck disable=SC2086 # the extra flags are meant to split into words
    cmake -S . -B "$1" -DSHOW_SANITIZE="$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHOW_WINDOWS=OFF ${CHECK_CMAKE_FLAGS:-}
}

# ctest_count LOG: how many tests a ctest run reported on.
ctest_count() {
    sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\).*/\1/p' "$1" | tail -1
}

# ctest_clean LOG: every test ran and passed (ctest's exit code alone also
# counts "no tests found" as fine).
ctest_clean() {
    grep -q "100% tests passed, 0 tests failed out of [1-9]" "$1"
}

# ---- AddressSanitizer + UndefinedBehaviorSanitizer
# Leaks are checked at every exit; only other libraries' blocks are
# suppressed (tests/tools/lsan.supp).
asan() {
    local t0=$SECONDS log=$logs/asan.log
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
    {
        configure "$ASAN_BUILD" address,undefined &&
        bounded 1500 cmake --build "$ASAN_BUILD" -j "$JOBS"
    } > "$logs/asan-build.log" 2>&1
    if [ $? -ne 0 ]; then
        tail -30 "$logs/asan-build.log"
        note asan+ubsan "build FAILED, see $logs/asan-build.log" $((SECONDS - t0))
        failed=1
        return
    fi
    # The unit tests; one of them makes Allegro crash on purpose on a damaged
    # datafile and expects a death by signal, which ASan's own SEGV handler
    # would turn into exit code 1: it runs below with the signal left alone.
    local crash='^datafile_load\.damaged_blocks_load_nothing$'
    # The screen's test on Xvfb's simulated blank keeps Mesa's software
    # OpenGL presenting for seconds: it checks timing, which a sanitizer's
    # slowness spoils, and the driver's threads leave blocks behind that point
    # into a library unloaded before the leak check, so no suppression can
    # name them. It runs in the plain build's tests.
    local blank='^xvfb_blank/'
    bounded 900 ctest --test-dir "$ASAN_BUILD" -j "$JOBS" --timeout 300 --output-on-failure \
        -LE 'e2e|fuzz' -E "$crash|$blank" > "$log" 2>&1
    local n1 ok=1
    n1=$(ctest_count "$log")
    ctest_clean "$log" || ok=0
    ASAN_OPTIONS=$ASAN_OPTIONS:handle_segv=0:handle_sigbus=0 \
        bounded 300 ctest --test-dir "$ASAN_BUILD" --timeout 120 --output-on-failure -R "$crash" \
        > "$logs/asan-crash.log" 2>&1
    ctest_clean "$logs/asan-crash.log" || ok=0
    # One whole run of the show: configuration screen, prompt, show, a key.
    bounded 300 ctest --test-dir "$ASAN_BUILD" --timeout 120 --output-on-failure \
        -R '^table/show_keys\.start_and_end_the_show/enter_then_window_key( |$)' > "$logs/asan-e2e.log" 2>&1
    ctest_clean "$logs/asan-e2e.log" || ok=0
    local n=$(( ${n1:-0} + 2 ))
    if [ $ok -eq 1 ]; then
        note asan+ubsan "$n tests (unit tests and one whole show), clean" $((SECONDS - t0))
    else
        grep -h -A3 -E "ERROR: (Address|Leak)Sanitizer|runtime error:|FAILED|Failed|Not Run|No tests" \
            "$log" "$logs/asan-crash.log" "$logs/asan-e2e.log" | head -60
        note asan+ubsan "$n tests, FAULTS: see $logs/asan*.log" $((SECONDS - t0))
        failed=1
    fi
    unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
}

# ---- ThreadSanitizer: the sound system (timer thread, audio callback, the
# silent card's mixer thread) and the show's frame clock.
tsan() {
    local t0=$SECONDS log=$logs/tsan.log
    local targets=(sound_settings_test sound_timer_test sound_player_test sound_disk_card_test
                   sound_refresh_test sound_config_screen_test sound_config_probe clock_test)
    {
        configure "$TSAN_BUILD" thread &&
        bounded 900 cmake --build "$TSAN_BUILD" -j "$JOBS" --target "${targets[@]}"
    } > "$logs/tsan-build.log" 2>&1
    if [ $? -ne 0 ]; then
        tail -30 "$logs/tsan-build.log"
        note tsan "build FAILED, see $logs/tsan-build.log" $((SECONDS - t0))
        failed=1
        return
    fi
    # Reports go to files: the sound system points stderr at /dev/null while
    # it looks for cards, and a report written then would be lost.
    rm -f "$logs"/tsan-report.*
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$logs/tsan-report
    local ok=1
    # Only the targets above are built here; the tests on real sound servers
    # (whole shows of three minutes, timings to a frame) run in make test.
    bounded 600 ctest --test-dir "$TSAN_BUILD/tests/sound" -j "$JOBS" --timeout 120 --output-on-failure \
        -E '_NOT_BUILT$' > "$log" 2>&1
    ctest_clean "$log" || ok=0
    # The clock's tests sit among the show's end-to-end ones: only they run.
    local suites
    suites=$("$TSAN_BUILD/tests/show/clock_test" --gtest_list_tests | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)\.$/\1/p' | paste -sd '|')
    bounded 300 ctest --test-dir "$TSAN_BUILD/tests/show" -j "$JOBS" --timeout 60 --output-on-failure \
        -R "^($suites)\\." > "$logs/tsan-clock.log" 2>&1
    ctest_clean "$logs/tsan-clock.log" || ok=0
    local n=$(( $(ctest_count "$log") + $(ctest_count "$logs/tsan-clock.log") ))
    if [ $ok -eq 1 ]; then
        note tsan "$n tests (sound system, frame clock), clean" $((SECONDS - t0))
    else
        grep -h -A12 -E "WARNING: ThreadSanitizer|FAILED|Failed|Not Run|No tests" "$log" "$logs/tsan-clock.log" \
            "$logs"/tsan-report.* 2> /dev/null | head -60
        note tsan "$n tests, FAULTS: see $logs/tsan*.log" $((SECONDS - t0))
        failed=1
    fi
    unset TSAN_OPTIONS
}

# ---- valgrind memcheck on the normal build's show: the Esc path and a short
# show. Exit code 99 from valgrind means it found a fault; third-party
# blocks that are never freed are suppressed in tests/tools/valgrind.supp.
memcheck() {
    local t0=$SECONDS ok=1 runs=0
    if ! command -v valgrind > /dev/null; then
        note valgrind "valgrind is not installed" 0
        failed=1
        return
    fi
    if ! bounded 600 cmake --build "$BUILD" -j "$JOBS" --target run_show_under show_run \
        > "$logs/valgrind-build.log" 2>&1; then
        tail -30 "$logs/valgrind-build.log"
        note valgrind "build FAILED, see $logs/valgrind-build.log" $((SECONDS - t0))
        failed=1
        return
    fi
    local mode rc
    for mode in esc short; do
        runs=$((runs + 1))
        bounded 420 "$BUILD/tests/tools/run_show_under" "$mode" -- \
            valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
                     --track-origins=yes --num-callers=30 --suppressions="$supp/valgrind.supp" \
                     --log-file="$logs/valgrind-$mode.%p.log" \
            > "$logs/valgrind-$mode.out" 2>&1
        rc=$?
        if [ $rc -ne 0 ]; then
            ok=0
            echo "valgrind, $mode path: exit code $rc"
            cat "$logs/valgrind-$mode.out"
            grep -h -B1 -A20 -E "Invalid|uninitialised|definitely lost in|Syscall param" \
                "$logs"/valgrind-"$mode".*.log | head -60
        fi
    done
    if [ $ok -eq 1 ]; then
        note valgrind "$runs runs (Esc at the prompt, a short show), clean" $((SECONDS - t0))
    else
        note valgrind "$runs runs, FAULTS: see $logs/valgrind-*" $((SECONDS - t0))
        failed=1
    fi
}

# ---- the unpacker's libFuzzer target (a 30 s run from real streams)
fuzz() {
    local t0=$SECONDS log=$logs/fuzz.log
    bounded 300 ctest --test-dir "$BUILD" -L fuzz --timeout 120 -V > "$log" 2>&1
    if ctest_clean "$log"; then
        local runs
        runs=$(sed -n 's/.*stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
        note fuzz "unpacker, ${runs:-?} inputs, clean" $((SECONDS - t0))
    else
        tail -40 "$log"
        note fuzz "FAULT or not built (clang's libFuzzer): see $log" $((SECONDS - t0))
        failed=1
    fi
}

start=$SECONDS
for check in ${CHECKS:-asan tsan valgrind fuzz}; do
    case $check in
        asan) asan ;;
        tsan) tsan ;;
        valgrind) memcheck ;;
        fuzz) fuzz ;;
        *) echo "check-tools: no check named $check" >&2; failed=1 ;;
    esac
done

echo
echo "== check-tools, $((SECONDS - start)) s in all"
printf '%s\n' "${summary[@]}"
if [ $failed -ne 0 ]; then
    echo "check-tools: FAULTS FOUND"
    exit 1
fi
echo "check-tools: all clean"
