#!/usr/bin/env bash
# The whole program to try without a controller: a sample library of configurations with
# backups, its own settings, three simulated controllers with a pull list of them, and the
# program itself. Every run starts the demonstration afresh. Ends when the window closes or on
# Ctrl+C (SIGINT, SIGTERM), with nothing left running.
#
#   VEKTAND_BUILD_DIR  where the programs are built (build)
#   VEKTAND_DEMO_DIR   the demonstration's directory, emptied first (build/demo)
#   DEMO_WINDOW=0      the window offscreen, for a machine without a display
#   DEMO_WEB_PORT      the first web port tried (8080); the next free one is taken
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${VEKTAND_BUILD_DIR:-$root/build}" && pwd)
demo=${VEKTAND_DEMO_DIR:-$build/demo}
app=$build/vektand-confhelper
sim=$build/vektand-controller-sim
for program in "$app" "$sim"; do
    [[ -x $program ]] || { echo "Нет программы $program: сначала make build" >&2; exit 2; }
done

# The demonstration's own directory; the settings file in it is the only one the program sees.
rm -rf "$demo"
mkdir -p "$demo/configs/backup" "$demo/xdg/Orvex" "$demo/controllers"
demo=$(cd "$demo" && pwd -P)

# One configuration: name, address, siren seconds, the last user, the hall sensor's name. With
# CR LF line ends, as the program itself writes them.
configuration() {
    sed 's/$/\r/' <<EOF
{
  "устройство": {"модель": "Вектан-Д", "название": "$1", "часовой_пояс": "Europe/Moscow"},
  "сеть": {
    "dhcp": false,
    "ip": "$2",
    "маска": "255.255.255.0",
    "шлюз": "${2%.*}.1",
    "http_порт": 80
  },
  "входы": [
    {"номер": 1, "название": "Дверь главного входа", "тип": "геркон", "под_охраной": true},
    {"номер": 2, "название": "$5", "тип": "ИК-датчик", "под_охраной": true},
    {"номер": 3, "название": "Кнопка выхода", "тип": "сухой контакт", "под_охраной": false}
  ],
  "выходы": [
    {"номер": 1, "название": "Замок главной двери", "режим": "импульс", "длительность_сек": 5},
    {"номер": 2, "название": "Сирена", "режим": "прерывистый", "длительность_сек": $3}
  ],
  "пользователи": [
    {"номер": 1, "фио": "Иванов Сергей Петрович", "роль": "администратор", "пин_код": "4821"},
    {"номер": 2, "фио": "$4", "роль": "сотрудник", "пин_код": "7305"}
  ]
}
EOF
}

names=("Склад" "Офис, 2 этаж" "Проходная" "Серверная" "Гараж")
addresses=(192.168.1.20 192.168.1.31 192.168.1.40 192.168.2.10 192.168.3.15)
now=$(date +%s)
for i in "${!names[@]}"; do
    name=${names[$i]}
    ip=${addresses[$i]}
    configuration "$name" "$ip" 180 "Петрова Анна Викторовна" "Датчик движения, холл" > "$demo/configs/$name.txt"
    # Older versions, oldest first: two or three of them, days and hours ago.
    versions=$((2 + i % 2))
    for ((v = 0; v < versions; v++)); do
        stamp=$(date -d "@$((now - (versions - v) * 5 * 86400 - i * 3600 - v * 1234))" +%Y-%m-%d_%H-%M-%S)
        configuration "$name" "$ip" $((60 * (v + 1))) "Сидоров Алексей Игоревич" \
            "Датчик движения$([[ $v -gt 0 ]] && echo ", холл")" > "$demo/configs/backup/${name}_$stamp.txt"
    done
done
# The controllers hold the first three configurations, changed since they were stored here.
for i in 0 1 2; do
    configuration "${names[$i]}" "${addresses[$i]}" 240 "Кузнецова Мария Андреевна" "Датчик движения, коридор" \
        > "$demo/controllers/VD-00000$((i + 1)).txt"
done

port=${DEMO_WEB_PORT:-8080}
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
done
escaped=${demo//\\/\\\\}
escaped=${escaped//\"/\\\"}
cat > "$demo/xdg/Orvex/VektanD_ConfHelper.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]
"ConfigsDir"="$escaped/configs"
"WebPort"="$port"
"MakeBackups"=dword:00000001
"StartWebServer"=dword:00000001

EOF

app_pid=
sim_pid=
finish() {
    trap - INT TERM EXIT
    [[ -n $app_pid ]] && kill -TERM "$app_pid" 2>/dev/null
    [[ -n $sim_pid ]] && kill -TERM "$sim_pid" 2>/dev/null
    wait 2>/dev/null || true
}
trap 'finish; exit 130' INT
trap 'finish; exit 143' TERM
trap finish EXIT

# The simulator prints a line for each controller: 127.0.0.1:<port> VD-00000<n>.
simulators=$demo/simulators.txt
(cd "$demo" && exec "$sim" --count 3 --state "$demo/controllers") > "$simulators" &
sim_pid=$!
for ((tries = 0; tries < 300; tries++)); do
    [[ $(wc -l < "$simulators") -ge 3 ]] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "Имитатор контроллеров не запустился" >&2; exit 1; }
    sleep 0.1
done
# The pull's list of them: each controller's address and the configuration it holds,
# VD-00000<n> the n-th of the library.
while read -r address serial; do
    echo "$address ${names[$((10#${serial#VD-} - 1))]}"
done < "$simulators" > "$demo/controllers.list"

if [[ ${DEMO_WINDOW:-1} == 0 ]]; then
    export QT_QPA_PLATFORM=offscreen
fi
(cd "$demo" && XDG_CONFIG_HOME="$demo/xdg" exec "$app") &
app_pid=$!
# The web port is open once the program has read its settings.
for ((tries = 0; tries < 600; tries++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done

echo "Демонстрация запущена в $demo"
quoted=$(printf '«%s», ' "${names[@]}")
echo "Библиотека: пять конфигураций (${quoted%, }), у каждой есть резервные копии."
echo "Имитаторы контроллеров (окно «Связь с контроллером»: IP-адрес 127.0.0.1 и порт):"
while read -r address serial; do
    echo "  Контроллер $serial: $address"
done < "$simulators"
# The page's address names the first configuration after "#", so that it opens with one
# without the window's choice; a space or "%" in a name would be written as %XX.
shown=${names[0]//%/%25}
echo "Страница конфигуратора: http://localhost:$port/#${shown// /%20}"
if [[ ${DEMO_WINDOW:-1} == 0 ]]; then
    echo "Попробуйте: на странице открыт «${names[0]}»; считайте все три контроллера командой ниже —"
    echo "файлы изменятся, а старые версии попадут в резервные копии; «История» на странице покажет"
    echo "все версии. Чтобы закончить, нажмите Ctrl+C."
else
    echo "Попробуйте: выберите «Склад» и считайте конфигурацию с первого контроллера — файл изменится,"
    echo "а старая версия попадёт в резервные копии; «История» на странице покажет все версии."
    echo "Чтобы закончить, закройте окно или нажмите Ctrl+C."
fi
echo "Опрос всех трёх контроллеров без окна по списку $demo/controllers.list:"
printf '  %q --pull %q --configs %q --backups\n' "$app" "$demo/controllers.list" "$demo/configs"

status=0
wait "$app_pid" || status=$?
app_pid=
exit "$status"
