#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the program's own sources, using the
# compile commands of the default build (make build writes them). Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [[ ! -f $build/compile_commands.json ]]; then
    echo "$build/compile_commands.json is missing: run make build first" >&2
    exit 1
fi
mapfile -t files < <(git ls-files 'common/*.cpp' 'config_store/*.cpp' 'web_configurator/*.cpp' \
    'controller_link/*.cpp' 'controller_sim/*.cpp' 'commands/*.cpp' 'pull/*.cpp' 'app/*.cpp')
printf '%s\0' "${files[@]}" |
    xargs -0 -n 4 -P "$(nproc)" clang-tidy -p "$build" --quiet 2> >(grep -v "warnings generated" >&2)
echo "clang-tidy: no findings in ${#files[@]} files"
