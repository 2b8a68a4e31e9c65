#!/usr/bin/env bash
# Builds the Debian package (make package), shows what it installs and runs the desktop
# validators and lintian on it and checks its manual pages, English and Russian; then installs
# it with dpkg, checks that man finds the Russian pages under ru (where man-db is installed),
# starts the installed program offscreen from an empty directory with a settings file that
# opens its web port, reads a configuration and the page through that port, ends the program
# and removes the package, leaving the machine as it was. Runs as root or through sudo.
#   scripts/package-check.sh            build the package first
#   scripts/package-check.sh FILE.deb   check that file
set -euo pipefail
cd "$(dirname "$0")/.."
name=vektand-confhelper

passed=0
failed=0
check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "package-check: ok: $what"
    else
        failed=$((failed + 1))
        echo "package-check: FAILED: $what" >&2
    fi
}

if [ $# -ge 1 ]; then
    deb=$1
else
    make --no-print-directory package
    deb=$(ls -t build-package/${name}_*_"$(dpkg --print-architecture)".deb | head -n 1)
fi
echo "package-check: $deb"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
installed() { dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; }
# In dpkg's records at all, even half-installed after a failed dpkg -i.
known() { dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -qv "not-installed"; }
if known; then
    echo "package-check: $name is on this machine already; remove it first (dpkg -r $name)" >&2
    exit 1
fi

work=$(mktemp -d)
program=""
cleanup() {
    [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null
    known && $SUDO dpkg --purge "$name" >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# What the package would put on the machine, checked where it lies.
tree=$work/tree
dpkg-deb -x "$deb" "$tree"
check "desktop-file-validate" desktop-file-validate "$tree/usr/share/applications/$name.desktop"
check "appstreamcli validate" appstreamcli validate --no-net --pedantic "$tree"/usr/share/metainfo/*.metainfo.xml
# The metadata together with the menu entry and icon it names.
check "appstreamcli validate-tree" appstreamcli validate-tree --no-net --pedantic "$tree"
check "lintian, no error" lintian --fail-on error --display-info "$deb"

# The manual pages, in English and in Russian, where man looks for them: each compressed, and
# rendered without a warning where man-db is installed.
man_db=no
dpkg-query -W -f='${Status}' man-db 2>/dev/null | grep -q "install ok installed" && command -v man >/dev/null && man_db=yes
renders_cleanly() { [ -z "$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)" ]; }
page_has_line() { zcat "$1" | iconv -f UTF-8 -t UTF-8 | grep -qxF -- "$2"; }
dpkg-deb --contents "$deb" | awk '{ print $NF }' > "$work/contents"
for language in "" ru/; do
    for program in $name vektand-controller-sim; do
        page=usr/share/man/${language}man1/$program.1.gz
        check "the package holds $page" grep -qxF "./$page" "$work/contents"
        check "$page is compressed" gzip -t "$tree/$page"
        if [ "$man_db" = yes ]; then
            check "$page renders without a warning" renders_cleanly "$tree/$page"
        fi
    done
done
check "the Russian page is in Russian, in UTF-8" page_has_line "$tree/usr/share/man/ru/man1/$name.1.gz" '.SH ОПИСАНИЕ'
for page in man1/$name.1.gz ru/man1/$name.1.gz; do
    check "$page names -h, --help and --version" \
        page_has_line "$tree/usr/share/man/$page" '.BR \-h " | " \-\-help " | " \-\-version'
done

$SUDO dpkg -i "$deb"
check "dpkg installs it" installed
check "the program is in /usr/bin" test -x /usr/bin/$name
units=(/usr/lib/systemd/user/$name-pull.service /usr/lib/systemd/user/$name-pull.timer)
mkdir -m 700 "$work/runtime"
check "systemd-analyze verify of the pull's units" \
    env XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user "${units[@]}"
check "the pull's timer is off until a user switches it on" \
    bash -c "! ls /etc/systemd/user/*/$name-pull.timer 2>/dev/null | grep -q ."

# man finds the Russian pages for a Russian user, the English ones otherwise.
if [ "$man_db" = yes ]; then
    for program in $name vektand-controller-sim; do
        check "man -L ru finds the Russian page of $program" \
            test "$(env -u MANPATH man -L ru -w $program)" = /usr/share/man/ru/man1/$program.1.gz
        check "man finds the English page of $program in the C locale" \
            test "$(env -u MANPATH -u LANGUAGE LC_ALL=C.UTF-8 man -w $program)" = /usr/share/man/man1/$program.1.gz
    done
    shows_russian() { env -u MANPATH LC_ALL=C.UTF-8 man -L ru -E UTF-8 $name | grep -qx 'ОПИСАНИЕ'; }
    check "man -L ru shows the Russian text" shows_russian
    # As a Russian session finds it: a ru_RU.UTF-8 locale made for the check, where the locale
    # sources (Debian's locales) are installed.
    if command -v localedef >/dev/null && [ -e /usr/share/i18n/locales/ru_RU ]; then
        mkdir "$work/locale"
        localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8"
        in_russian() { env -u MANPATH -u LC_ALL -u LC_MESSAGES -u LANGUAGE LOCPATH="$work/locale" LANG=ru_RU.UTF-8 "$@"; }
        check "LANG=ru_RU.UTF-8 man finds the Russian page" \
            test "$(in_russian man -w $name)" = /usr/share/man/ru/man1/$name.1.gz
    else
        echo "package-check: no ru_RU locale source (Debian's locales); LANG=ru_RU.UTF-8 man not tried"
    fi
else
    echo "package-check: man-db is not installed; man not tried"
fi

# An empty start-up directory, and the settings and configurations elsewhere.
start=$work/start
mkdir -p "$start" "$work/xdg/Orvex" "$work/configs"
printf '{"ip":"10.0.0.5"}' > "$work/configs/Офис.txt"
# A free loopback port: one nothing answers on.
port=""
for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || { echo "package-check: no free port" >&2; exit 1; }
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n"ConfigsDir"="%s"\n"WebPort"="%s"\n"MakeBackups"=dword:00000000\n"StartWebServer"=dword:00000001\n' \
    "$work/configs" "$port" > "$work/xdg/Orvex/VektanD_ConfHelper.reg"

(cd "$start" && exec env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/xdg" /usr/bin/$name) &
program=$!

url="http://localhost:$port"
read_config() { curl -s -f --max-time 5 "$url/?OFFgetcon=%D0%9E%D1%84%D0%B8%D1%81"; }
answer=""
for _ in $(seq 1 300); do
    answer=$(read_config) && break
    sleep 0.1
done
check "the web port answers a configuration read" test "$answer" = "$(printf '{"ip":"10.0.0.5"}\r\n')"
check "the built-in page is served" \
    bash -c "curl -s -f --max-time 5 '$url/' | grep -q '<title>Конфигуратор Вектан-Д и Вектан-ДК</title>'"
printf '<p>page file</p>\r\n' > "$start/VektanD_offline.html"
check "a page file in the start-up directory is served in its place" \
    bash -c "curl -s -f --max-time 5 '$url/' | head -n 1 | grep -q '^<p>page file</p>'"

kill -TERM "$program"
status=0
wait "$program" || status=$?
program=""
check "the program ends on SIGTERM with status 0" test "$status" -eq 0
check "the settings are stored at the end" grep -q '"StartWebServer"=dword:00000001' "$work/xdg/Orvex/VektanD_ConfHelper.reg"
check "nothing was written into the start-up directory" test "$(ls -A "$start")" = VektanD_offline.html

# The nightly pull, as its service runs it: no display, the list in the settings directory.
sim_out=$work/sim.txt
vektand-controller-sim --count 2 > "$sim_out" &
sim=$!
for _ in $(seq 1 300); do
    [ "$(wc -l < "$sim_out")" -ge 2 ] && break
    sleep 0.1
done
awk '{ print $1 " Контроллер " $2 }' "$sim_out" > "$work/xdg/Orvex/controllers.list"
pull_status=0
(cd "$start" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$work/xdg" \
    /usr/bin/$name --pull "$work/xdg/Orvex/controllers.list") > "$work/pull.txt" || pull_status=$?
kill -TERM "$sim" && wait "$sim" || true
check "the installed program pulls two controllers without a display" test "$pull_status" -eq 0
check "the pull stored both configurations" test -s "$work/configs/Контроллер VD-000002.txt"
check "the pull's report ends with its totals" grep -q '^Итого: опрошено 2 из 2 ' "$work/pull.txt"

$SUDO dpkg -r "$name" >/dev/null
known_after=no
known && known_after=yes
check "dpkg removes it" test "$known_after" = no
check "no file of the package is left" bash -c "! dpkg-deb --fsys-tarfile '$deb' | tar -t | sed -n 's|^\./|/|p' | grep -v '/$' | xargs -r ls -d 2>/dev/null | grep -q ."

echo "package-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
