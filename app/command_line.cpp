/*
 * Turns the argument list into a CommandLine for main() to carry out; nothing here writes output
 * or exits. An empty list is settled first, then a pull command line goes to the pull's own
 * parser, and what remains is checked against the options known here. Answers in text form go
 * through print or fail, which pair the text with status 0 or 2.
 */
#include "app/command_line.h"

namespace {

namespace Texts {
const QString usageHead = QStringLiteral("Использование: vektand-confhelper\n"
                                         "               ");
const QString usageOwnWays = QStringLiteral("               vektand-confhelper -h | --help | --version\n"
                                            "Без параметров открывает окно программы. С --pull считывает конфигурации "
                                            "многих\nконтроллеров без окна и сохраняет те, что изменились.\n\n");
const QString ownOptions = QStringLiteral("  -h, --help           эта справка\n"
                                          "  --version            имя и версия программы\n\n");
const QString ownStatus = QStringLiteral("После -h, --help и --version код выхода 0, при неизвестном параметре — 2.\n");
// VEKTAND_VERSION: the project's version, from CMake.
const QString version = QStringLiteral("vektand-confhelper " VEKTAND_VERSION "\n");
} // namespace Texts

CommandLine print(const QString& text)
{
    return {CommandLine::Action::Print, {}, text, 0};
}

CommandLine fail(const QString& reason)
{
    return {CommandLine::Action::Fail, {}, usageErrorText(reason), 2};
}

} // namespace

QString programUsageText()
{
    const PullUsage& pull = pullUsage();
    // No separators are added between the pieces: usageHead ends in spaces so that the synopsis
    // continues its last line.
    return Texts::usageHead + pull.synopsis + Texts::usageOwnWays + pull.options + Texts::ownOptions + pull.notes +
           Texts::ownStatus;
}

QString programVersionText()
{
    return Texts::version;
}

CommandLine decideCommandLine(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return {};
    // The pull's own parser words its errors and knows its --help.
    if (isPullCommandLine(arguments)) {
        Result<PullOptions> parsed = parsePullOptions(arguments);
        // A parse error is answered before help is looked at.
        if (!parsed)
            return fail(parsed.error());
        if (parsed->help)
            return print(programUsageText());
        return {CommandLine::Action::Pull, std::move(*parsed), {}, 0};
    }
    // As in the pull: every argument must be known, and the help wins over the rest.
    bool help = false;
    // The whole list is checked before answering: "--version --help" gives the usage, but "--help
    // --bad" fails with status 2.
    for (const QString& arg : arguments) {
        if (arg == u"-h" || arg == u"--help")
            help = true;
        else if (arg != u"--version")
            return fail(unknownOptionText(arg));
    }
    // Without help, at least one --version was given, as the empty list returned earlier.
    return print(help ? programUsageText() : programVersionText());
}

QStringList commandLineArguments(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
