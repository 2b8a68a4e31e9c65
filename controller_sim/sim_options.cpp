/*
 * Turns the simulator's command line into a checked SimOptions, or into a Russian failure text for
 * the first problem met. One pass over the arguments splits off an inline value, lets the matching
 * branch take and check what it needs, and stops at the first failure. Rules that join two options
 * wait until the pass is over, so options may come in either order.
 */
#include "controller_sim/sim_options.h"

#include <algorithm>

namespace {

// A decimal number from `low` to `high`, or a failure that names the option.
Result<int> numberFor(const QString& option, const QString& text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt alone would also take a sign or surrounding spaces, as in "+5" or " 5", so the
    // characters are checked too. The ok flag is still needed: "99999999999" is all digits but
    // does not fit an int.
    const bool digitsOnly =
        !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    if (!ok || !digitsOnly || value < low || value > high)
        return Failure{QStringLiteral("неверное значение «%1» для %2: нужно целое число от %3 до %4")
                           .arg(text, option)
                           .arg(low)
                           .arg(high)};
    return value;
}

} // namespace

QString simUsageText()
{
    // The limit is filled in from kMaxCount, the same constant the parser checks against, so the
    // help and the check cannot disagree.
    return QStringLiteral(
               "Использование: vektand-controller-sim [--count N] [--port P] [--state КАТАЛОГ] [--config ФАЙЛ]\n"
               "                                      [--latency МС] [--chunked] [--silent K]\n"
               "Имитирует контроллеры Вектан-Д на 127.0.0.1, каждый на своём порту.\n"
               "  --count N        число контроллеров (по умолчанию 1, до %1)\n"
               "  --port P         порт первого контроллера, остальные по порядку (0: любые свободные)\n"
               "  --state КАТАЛОГ  хранить конфигурацию каждого в КАТАЛОГ/<серийный номер>.txt\n"
               "  --config ФАЙЛ    начальная конфигурация ({serial} заменяется серийным номером)\n"
               "  --latency МС     задерживать каждый ответ\n"
               "  --chunked        отдавать конфигурацию частями (chunked)\n"
               "  --silent K       контроллер номер K принимает соединения и молчит\n")
        .arg(SimOptions::kMaxCount);
}

Result<SimOptions> parseSimOptions(const QStringList& arguments)
{
    SimOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        QString value;
        bool hasValue = false;
        // Only the first equals sign splits: "--state=a=b" gives the name "--state" and the value
        // "a=b". "-h=1" is not split and ends as an unknown option.
        const qsizetype equals = name.indexOf(u'=');
        if (name.startsWith(QStringLiteral("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
            hasValue = true;
        }
        // The inline value wins; without one the next argument is consumed. hasValue, not an empty
        // value, tells the two apart, so "--state=" does not swallow the argument after it.
        const auto takeValue = [&]() -> Result<QString> {
            if (hasValue)
                return value;
            if (i + 1 >= arguments.size())
                return Failure{QStringLiteral("после %1 нужно значение").arg(name)};
            // Moving the loop's own index keeps the value from being read as an option in the next
            // round.
            return arguments[++i];
        };
        const auto takeNumber = [&](int low, int high) -> Result<int> {
            Result<QString> text = takeValue();
            if (!text)
                return Failure{text.error()};
            return numberFor(name, *text, low, high);
        };
        const auto flag = [&]() -> Result<void> {
            if (hasValue)
                return Failure{QStringLiteral("%1 не принимает значения").arg(name)};
            return {};
        };

        Result<void> done;
        if (name == QLatin1String("--count")) {
            Result<int> n = takeNumber(1, SimOptions::kMaxCount);
            // Both arms are cast to void so that the conditional has one type. On failure the
            // option keeps its default and the error goes to done.
            n ? void(options.count = *n) : void(done = Failure{n.error()});
        } else if (name == QLatin1String("--port")) {
            Result<int> n = takeNumber(0, 65535);
            n ? void(options.port = *n) : void(done = Failure{n.error()});
        } else if (name == QLatin1String("--latency")) {
            Result<int> n = takeNumber(0, 600000);
            n ? void(options.latencyMs = *n) : void(done = Failure{n.error()});
        } else if (name == QLatin1String("--silent")) {
            Result<int> n = takeNumber(1, SimOptions::kMaxCount);
            n ? void(options.silent = *n) : void(done = Failure{n.error()});
        } else if (name == QLatin1String("--state") || name == QLatin1String("--config")) {
            Result<QString> text = takeValue();
            if (text && text->isEmpty())
                text = Failure{QStringLiteral("%1: пустое имя").arg(name)};
            if (!text)
                done = Failure{text.error()};
            else
                (name == QLatin1String("--state") ? options.stateDir : options.configFile) = *text;
        } else if (name == QLatin1String("--chunked")) {
            done = flag();
            options.chunked = true;
        } else if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            done = flag();
            options.help = true;
        } else {
            // No value has been taken here, so arguments[i] is still the whole argument, with its
            // "=value" part that name has lost.
            done = Failure{QStringLiteral("неизвестный параметр «%1»").arg(arguments[i])};
        }
        if (!done)
            return Failure{done.error()};
    }
    // The count defaults to 1, so "--silent 2" needs a "--count" of at least 2 somewhere on the
    // line.
    if (options.silent > options.count)
        return Failure{QStringLiteral("--silent %1: контроллеров всего %2").arg(options.silent).arg(options.count)};
    // The last port is port + count - 1: 65530 with 6 controllers ends at 65535 and passes, with 7
    // it is refused. Port 0 has no range to check.
    if (options.port != 0 && options.port + options.count - 1 > 65535)
        return Failure{
            QStringLiteral("порты с %1 для %2 контроллеров выходят за 65535").arg(options.port).arg(options.count)};
    return options;
}
