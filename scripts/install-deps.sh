#!/usr/bin/env bash
# Installs with apt only what this project needs and the machine lacks. Safe to rerun;
# quiet when everything is already there.
set -euo pipefail

packages=(
    g++ clang libclang-rt-dev cmake make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev libxcb1-dev
    xvfb xauth imagemagick x11-utils xdotool curl librsvg2-bin
    fonts-liberation2 fonts-dejavu-core
    chromium
    nginx-light python3
)
# `install-deps.sh bench` adds what the benchmarks compare against; `install-deps.sh package`
# what builds the Debian package and checks it; `install-deps.sh check` the format and lint tools;
# `install-deps.sh test` the second browser the page is tried in.
for group in "$@"; do
    case $group in
        bench) packages+=(wrk) ;;
        test) packages+=(firefox-esr) ;;
        package) packages+=(dpkg-dev file lintian desktop-file-utils appstream) ;;
        check) packages+=(clang-format clang-tidy) ;;
        *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
    esac
done
# Node.js and npm build the offline page and run the browser tests; the machine may bring
# its own, so Debian's are installed only when none is there.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
