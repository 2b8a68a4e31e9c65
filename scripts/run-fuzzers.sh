#!/usr/bin/env bash
# Runs every fuzzer for FUZZ_SECONDS (default 60) over a copy of its seed corpus and writes
# what each tried to build-fuzz/reliability/fuzz.md.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
out=build-fuzz/reliability
mkdir -p "$out"
report=$out/fuzz.md
{
    echo "## Fuzzing"
    echo
    echo "libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, ${seconds} s a target, $(date -u '+%Y-%m-%d %H:%M UTC')."
    echo
    echo "| target | what it feeds | executions | seconds | corpus files | result |"
    echo "|---|---|---|---|---|---|"
} > "$report"
declare -A what=(
    [request]="raw bytes from a client: request line, headers, body, parameters, the handler over a configurations directory"
    [controller_reply]="raw bytes from a controller: status line, headers, body by length, chunks or close"
    [identity]="identity replies to split into fields"
    [settings]="settings files in the registry export format"
    [whole_number]="texts read by the whole-number rule"
)
status=0
for name in request controller_reply identity settings whole_number; do
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    cp -n fuzz/corpus/$name/* "$corpus"/ 2>/dev/null || true
    log=$out/fuzz_$name.log
    result=clean
    if ! ./build-fuzz/fuzz/fuzz_$name -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$out/crash_${name}_" "$corpus" > "$log" 2>&1; then
        result="**crash: see $out/crash_${name}_***"
        status=1
    fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    took=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | grep -o '[0-9]*' || echo "$seconds")
    files=$(ls "$corpus" | wc -l)
    echo "| $name | ${what[$name]} | $runs | $took | $files | $result |" >> "$report"
    echo "fuzz_$name: $runs executions, $result"
done
exit $status
