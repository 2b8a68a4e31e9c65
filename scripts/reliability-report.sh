#!/usr/bin/env bash
# Gathers the sections that the reliability checks wrote into docs/reliability.md.
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/reliability.md
{
    echo "# Reliability and security checks"
    echo
    echo "Written by \`make reliability\` from what each check recorded; rerun it to refresh."
    echo "Machine: $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB, $(uname -sr)."
    echo
    for part in build-fuzz/reliability/fuzz.md build/reliability/torture.md build/reliability/crash.md \
                build/reliability/injection.md build/reliability/faults.md build/reliability/security.md \
                docs/hand_made_faults.md; do
        if [ -f "$part" ]; then
            cat "$part"
            echo
        fi
    done
} > "$out"
echo "reliability report: $out"
