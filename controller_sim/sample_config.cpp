/*
 * Builds a JSON configuration for one simulated controller out of fixed tables. Nothing is random:
 * the choices and numbers follow from the controller's number through remainders, so the same
 * number and serial give the same text on every run, while neighbouring controllers differ. The
 * text is gathered section by section, with lists of inputs, outputs and users joined from single
 * entries, and turned into UTF-8 at the end.
 */
#include "controller_sim/sample_config.h"

#include <QString>
#include <QStringList>

namespace {

// Repeats after eight controllers: number 9 gets the same name as number 1.
const char* const kSites[] = {"Склад №1", "Офис, 2 этаж", "Проходная",   "Серверная",
                              "Гараж",    "Цех сборки",   "Бухгалтерия", "Лаборатория"};

// The texts are UTF-8 and reach the JSON through quoted(). `zone` is also compared with "Доступ"
// to decide whether an input is guarded, so a renamed zone must be changed there too.
struct InputKind {
    const char* name;
    const char* type;
    const char* zone;
};
const InputKind kInputs[] = {
    {"Дверь главного входа", "геркон", "Периметр"},
    {"Дверь запасного выхода", "геркон", "Периметр"},
    {"Окно 1", "геркон", "Периметр"},
    {"Окно 2", "геркон", "Периметр"},
    {"Датчик движения, холл", "ИК-датчик", "Объём"},
    {"Датчик движения, коридор", "ИК-датчик", "Объём"},
    {"Датчик разбития стекла", "акустический", "Периметр"},
    {"Дымовой извещатель 1", "пожарный", "Пожарная"},
    {"Дымовой извещатель 2", "пожарный", "Пожарная"},
    {"Кнопка тревоги, пост охраны", "тревожная кнопка", "Тревожная"},
    {"Датчик протечки", "сухой контакт", "Техническая"},
    {"Температура в серверной", "аналоговый 4-20 мА", "Техническая"},
    {"Считыватель, вход", "Wiegand-26", "Доступ"},
    {"Считыватель, выход", "Wiegand-26", "Доступ"},
    {"Кнопка выхода", "сухой контакт", "Доступ"},
    {"Вскрытие корпуса", "тампер", "Служебная"},
};

// Name and mode. The mode "импульс" is compared by its bytes to give the output a duration, and
// the row at index 6 is singled out by position, so reordering the rows changes which output that
// is.
const char* const kOutputs[][2] = {
    {"Замок главной двери", "импульс"},         {"Сирена", "прерывистый"},
    {"Световое табло «Выход»", "постоянный"},   {"Освещение холла", "постоянный"},
    {"Замок запасного выхода", "импульс"},      {"Вентиляция", "по расписанию"},
    {"Реле пожарной автоматики", "постоянный"}, {"Резерв", "выключен"},
};

const char* const kPeople[][2] = {
    {"Иванов Сергей Петрович", "администратор"}, {"Петрова Анна Викторовна", "оператор"},
    {"Сидоров Алексей Игоревич", "охрана"},      {"Кузнецова Мария Андреевна", "сотрудник"},
    {"Смирнов Дмитрий Олегович", "сотрудник"},   {"Васильева Ольга Николаевна", "оператор"},
    {"Попов Николай Васильевич", "охрана"},      {"Морозова Екатерина Сергеевна", "сотрудник"},
    {"Новиков Андрей Александрович", "инженер"}, {"Фёдорова Татьяна Ивановна", "сотрудник"},
    {"Волков Игорь Михайлович", "сотрудник"},    {"Соколова Наталья Петровна", "бухгалтер"},
};

// Backslashes are doubled before quotes are escaped; the other way round, the backslash added to
// each quote would be doubled too. Only these two characters are handled, so the text must contain
// no line breaks or other control characters.
QString quoted(const QString& text)
{
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + out + u'"';
}

QString boolean(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QByteArray sampleConfiguration(int number, const QByteArray& serial)
{
    // Numbers count from 1; the remainders below work from 0.
    const int n = number - 1;
    const int site = n % int(std::size(kSites));
    const int subnet = 1 + (n / 200) % 250;
    const int host = 10 + n % 200;
    QStringList parts;

    parts << QStringLiteral("{\n  \"устройство\": {\n"
                            "    \"модель\": \"Вектан-Д\",\n"
                            "    \"серийный_номер\": %1,\n"
                            "    \"название\": %2,\n"
                            "    \"описание\": %3,\n"
                            "    \"часовой_пояс\": \"Europe/Moscow\",\n"
                            "    \"язык\": \"ru\"\n  },\n")
                 .arg(quoted(QString::fromUtf8(serial)), quoted(QString::fromUtf8(kSites[site])),
                      quoted(QStringLiteral("Контроллер объекта «%1», шкаф №%2")
                                 .arg(QString::fromUtf8(kSites[site]))
                                 .arg(1 + n % 4)));

    parts << QStringLiteral("  \"сеть\": {\n"
                            "    \"dhcp\": false,\n"
                            "    \"ip\": \"192.168.%1.%2\",\n"
                            "    \"маска\": \"255.255.255.0\",\n"
                            "    \"шлюз\": \"192.168.%1.1\",\n"
                            "    \"dns\": [\"192.168.%1.1\", \"77.88.8.8\"],\n"
                            "    \"http_порт\": 80,\n"
                            "    \"ntp\": {\"включен\": true, \"сервер\": \"ntp%3.example.ru\", \"период_мин\": 60},\n"
                            "    \"сервер_мониторинга\": {\"адрес\": \"10.0.%1.5\", \"порт\": %4, \"тест_сек\": 300}\n"
                            "  },\n")
                 .arg(subnet)
                 .arg(host)
                 .arg(1 + n % 3)
                 .arg(5000 + n % 10);

    QStringList inputs;
    // From 12 to 16 inputs. The table has 16 kinds, so none comes up twice in one controller.
    const int inputCount = 12 + n % 5;
    for (int i = 0; i < inputCount; ++i) {
        // The controller's number shifts the starting row: controller 3 has n = 2 and 14 inputs,
        // beginning with the third kind.
        const InputKind& kind = kInputs[(i + n) % int(std::size(kInputs))];
        // Each arg() fills the lowest markers still left, so the calls must follow the order %1 to
        // %9. The first two inputs get delays of 30 and 60 seconds whatever their kind, inputs of
        // the access zone are not guarded, and every fourth one, counted from the first, sounds
        // the siren.
        inputs << QStringLiteral(
                      "    {\"номер\": %1, \"название\": %2, \"тип\": %3, \"зона\": %4, \"нормально_замкнут\": %5, "
                      "\"инверсия\": false, \"задержка_вход_сек\": %6, \"задержка_выход_сек\": %7, "
                      "\"под_охраной\": %8, \"действие\": %9}")
                      .arg(i + 1)
                      .arg(quoted(QString::fromUtf8(kind.name)), quoted(QString::fromUtf8(kind.type)),
                           quoted(QString::fromUtf8(kind.zone)), boolean(i % 3 != 0))
                      .arg(i < 2 ? 30 : 0)
                      .arg(i < 2 ? 60 : 0)
                      .arg(boolean(qstrcmp(kind.zone, "Доступ") != 0),
                           quoted(i % 4 == 0 ? QStringLiteral("тревога и сирена") : QStringLiteral("запись в журнал")));
    }
    // join() puts commas between entries and none after the last, where JSON allows none.
    parts << QStringLiteral("  \"входы\": [\n") + inputs.join(QStringLiteral(",\n")) + QStringLiteral("\n  ],\n");

    QStringList outputs;
    // The outputs are the same for every controller. Pulse outputs last 5 seconds, the others have
    // 0, and the one at index 6 alone can't be switched over the network.
    for (int i = 0; i < int(std::size(kOutputs)); ++i)
        outputs << QStringLiteral("    {\"номер\": %1, \"название\": %2, \"режим\": %3, \"длительность_сек\": %4, "
                                  "\"начальное_состояние\": \"выключен\", \"управление_по_сети\": %5}")
                       .arg(i + 1)
                       .arg(quoted(QString::fromUtf8(kOutputs[i][0])), quoted(QString::fromUtf8(kOutputs[i][1])))
                       .arg(qstrcmp(kOutputs[i][1], "импульс") == 0 ? 5 : 0)
                       .arg(boolean(i != 6));
    parts << QStringLiteral("  \"выходы\": [\n") + outputs.join(QStringLiteral(",\n")) + QStringLiteral("\n  ],\n");

    QStringList users;
    // From 6 to 12 users, and the table has 12 people, so nobody appears twice in one controller.
    const int userCount = 6 + n % 7;
    for (int i = 0; i < userCount; ++i) {
        // Each controller starts five rows further on, wrapping at the end: controller 3 has 8
        // users, from rows 10 and 11 and then 0 to 5.
        const int person = (i + n * 5) % int(std::size(kPeople));
        // The key is computed in unsigned arithmetic and masked to 24 bits, so it always fits six
        // hex digits: on controller 1 row 0 gives 2A00F1 and row 1 gives 2A1FE0. The PIN stays
        // within 1000 to 9999, four digits without padding. The first user may go everywhere, and
        // the last one is inactive on controllers with an even number.
        users << QStringLiteral("    {\"номер\": %1, \"фио\": %2, \"роль\": %3, \"ключ\": \"%4\", \"пин_код\": \"%5\", "
                                "\"доступ\": [%6], \"расписание\": %7, \"активен\": %8}")
                     .arg(i + 1)
                     .arg(quoted(QString::fromUtf8(kPeople[person][0])), quoted(QString::fromUtf8(kPeople[person][1])))
                     .arg(QStringLiteral("%1")
                              .arg((0x2A00F1u + 7919u * uint(person) + 104729u * uint(n)) & 0xFFFFFFu, 6, 16,
                                   QLatin1Char('0'))
                              .toUpper())
                     .arg(1000 + (person * 37 + n * 11) % 9000)
                     .arg(i == 0 ? QStringLiteral("\"все\"") : QStringLiteral("\"вход\", \"выход\""))
                     .arg(quoted(i % 2 == 0 ? QStringLiteral("круглосуточно") : QStringLiteral("рабочие дни")))
                     .arg(boolean(i != userCount - 1 || n % 2 == 0));
    }
    parts << QStringLiteral("  \"пользователи\": [\n") + users.join(QStringLiteral(",\n")) + QStringLiteral("\n  ],\n");

    // The hours are glued from a fixed digit and a computed one, so each computed value must stay
    // below 10: controller 3 works from 09:00 to 19:00, arms at 22:00 and keeps its log for 90
    // days. The schedule names must match those given to the users above.
    parts
        << QStringLiteral(
               "  \"расписания\": [\n"
               "    {\"название\": \"круглосуточно\", \"дни\": [1, 2, 3, 4, 5, 6, 7], \"с\": \"00:00\", \"до\": "
               "\"23:59\"},\n"
               "    {\"название\": \"рабочие дни\", \"дни\": [1, 2, 3, 4, 5], \"с\": \"0%1:00\", \"до\": \"1%2:00\"}\n"
               "  ],\n"
               "  \"охрана\": {\"автопостановка\": \"2%3:00\", \"звук_при_постановке\": true, \"сирена_сек\": 180},\n"
               "  \"журнал\": {\"хранить_дней\": %4, \"отправлять_на_сервер\": true, \"уровень\": \"события\"}\n"
               "}\n")
               .arg(7 + n % 3)
               .arg(7 + n % 3)
               .arg(n % 3)
               .arg(30 * (1 + n % 6));
    // Joined without a separator, as each section brings its own commas and line breaks; the last
    // one closes the brace opened by the first.
    return parts.join(QString()).toUtf8();
}
