/*
 * Checks what the program decides to do from its arguments, first by calling decideCommandLine()
 * directly and then by running the built binary. The first table covers the action, exit status,
 * text and pull list for lines with and without the pull; two more tests look at the usage and
 * version texts themselves. The last table starts the program with almost no environment and
 * compares its exit status and both output streams.
 */
#include "app/command_line.h"

#include <QProcess>
#include <QTest>

// Test columns find their type through the metatype system, so the enum is declared to it. The
// macro specialises a Qt template and has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(CommandLine::Action)

namespace {

using Action = CommandLine::Action;

// The whole refusal expected for an argument the program does not know, final line break included.
// The argument is quoted as given: for --version=2 the text shows the value as well as the name.
QString unknown(const QString& argument)
{
    return QStringLiteral("vektand-confhelper: неизвестный параметр «%1»\nПодробнее: vektand-confhelper --help\n")
        .arg(argument);
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void decision_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("listFile"); // the pull's list, for Action::Pull

        // Both texts come from the program's own functions, so these rows prove which text is
        // chosen; the wording is checked in the tests further down.
        const QString usage = programUsageText();
        const QString version = programVersionText();
        QTest::newRow("nothing: the window") << QStringList() << Action::Window << 0 << QString() << QString();
        QTest::newRow("-h") << QStringList{"-h"} << Action::Print << 0 << usage << QString();
        QTest::newRow("--help") << QStringList{"--help"} << Action::Print << 0 << usage << QString();
        QTest::newRow("--version") << QStringList{"--version"} << Action::Print << 0 << version << QString();
        QTest::newRow("the help wins over the version, wherever it stands")
            << QStringList{"--version", "-h"} << Action::Print << 0 << usage << QString();
        QTest::newRow("--version twice") << QStringList{"--version", "--version"} << Action::Print << 0 << version
                                         << QString();
        QTest::newRow("an unknown long option")
            << QStringList{"--frobnicate"} << Action::Fail << 2 << unknown("--frobnicate") << QString();
        QTest::newRow("an unknown short option")
            << QStringList{"-x"} << Action::Fail << 2 << unknown("-x") << QString();
        QTest::newRow("a stray word") << QStringList{"Склад"} << Action::Fail << 2 << unknown("Склад") << QString();
        QTest::newRow("an empty argument") << QStringList{""} << Action::Fail << 2 << unknown("") << QString();
        // Neither argument is known here and the refusal names the first, so the order of reading
        // shows in the text.
        QTest::newRow("a Qt option: the window takes none")
            << QStringList{"-platform", "offscreen"} << Action::Fail << 2 << unknown("-platform") << QString();
        // A help request does not end the reading: what follows it is still checked, and an
        // unknown argument turns status 0 into 2.
        QTest::newRow("an unknown option after the help")
            << QStringList{"--help", "--frobnicate"} << Action::Fail << 2 << unknown("--frobnicate") << QString();
        QTest::newRow("the version with a value")
            << QStringList{"--version=2"} << Action::Fail << 2 << unknown("--version=2") << QString();
        QTest::newRow("the help with a value")
            << QStringList{"--help=yes"} << Action::Fail << 2 << unknown("--help=yes") << QString();

        // The pull's command lines, decided by its own rules.
        QTest::newRow("the pull") << QStringList{"--pull", "список", "--jobs", "3"} << Action::Pull << 0 << QString()
                                  << "список";
        QTest::newRow("the pull, options with =")
            << QStringList{"--pull=a.list", "--timeout=5"} << Action::Pull << 0 << QString() << "a.list";
        QTest::newRow("the pull's help is the program's")
            << QStringList{"--pull", "a.list", "--help"} << Action::Print << 0 << usage << QString();
        // A missing list gives way to the help, while a bad value, as in the next row, does not.
        QTest::newRow("the help wins over a missing list")
            << QStringList{"--jobs", "4", "--help"} << Action::Print << 0 << usage << QString();
        QTest::newRow("a wrong pull option before the help wins")
            << QStringList{"--help", "--jobs", "0"} << Action::Fail << 2
            << "vektand-confhelper: неверное значение «0» для --jobs\nПодробнее: vektand-confhelper --help\n"
            << QString();
        // The text is the pull's own complaint and not the one about an unknown parameter: one of
        // its options is enough to bring its rules into force.
        QTest::newRow("a pull option without --pull")
            << QStringList{"--no-backups"} << Action::Fail << 2
            << "vektand-confhelper: не указан список контроллеров: --pull СПИСОК\nПодробнее: vektand-confhelper "
               "--help\n"
            << QString();
        QTest::newRow("--pull without its value")
            << QStringList{"--pull"} << Action::Fail << 2
            << "vektand-confhelper: после --pull нужно значение\nПодробнее: vektand-confhelper --help\n"
            << QString();
        // Alone, -h prints the usage; beside --pull it is refused, though --help is still taken
        // there.
        QTest::newRow("-h is none of the pull's options")
            << QStringList{"--pull", "a.list", "-h"} << Action::Fail << 2 << unknown("-h") << QString();
        QTest::newRow("--version is none of the pull's options")
            << QStringList{"--version", "--pull", "a.list"} << Action::Fail << 2 << unknown("--version") << QString();
    }

    void decision()
    {
        // QFETCH finds a column by the variable's name, so these names must match those in
        // decision_data().
        QFETCH(QStringList, arguments);
        QFETCH(Action, action);
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QString, listFile);
        const CommandLine command = decideCommandLine(arguments);
        QCOMPARE(command.action, action);
        QCOMPARE(command.status, status);
        QCOMPARE(command.text, text);
        // Compared for every row: a line that prints, fails or opens the window must leave the
        // pull's list empty.
        QCOMPARE(command.pull.listFile, listFile);
    }

    // One usage for both ways to run: the window, the pull with each of its options, and the
    // program's own options, each said once; lines a terminal shows whole.
    void usageCoversBothWaysToRun()
    {
        const QString usage = programUsageText();
        QVERIFY2(usage.startsWith(QStringLiteral("Использование: vektand-confhelper\n")), qPrintable(usage));
        QVERIFY(usage.contains(QStringLiteral("Без параметров открывает окно программы.")));
        QVERIFY(usage.contains(QStringLiteral("\n               vektand-confhelper -h | --help | --version\n")));
        const PullUsage& pull = pullUsage();
        // Exactly one hit for each piece means that the usage holds the pull's own text whole and
        // does not repeat it.
        for (const QString& piece : {pull.synopsis, pull.options, pull.notes})
            QCOMPARE(usage.count(piece), 1);
        QVERIFY(usage.contains(QStringLiteral("\n               ") + pull.synopsis));
        for (const char* option : {"--pull СПИСОК", "--jobs N", "--timeout СЕКУНДЫ", "--configs КАТАЛОГ", "--backups",
                                   "--no-backups", "--json ФАЙЛ", "-h, --help", "--version"}) {
            // The line break and two spaces before the option, and the space after it, tie the
            // match to the option's own line, so a mention within a sentence is not counted.
            const QString line = QStringLiteral("\n  ") + QString::fromUtf8(option) + u' ';
            QVERIFY2(usage.count(line) == 1, option);
        }
        QVERIFY(usage.endsWith(u'\n'));
        // size() counts UTF-16 units, one for each Latin or Cyrillic letter. As the text ends with
        // a line break, split() also gives a last empty piece, which passes.
        for (const QString& line : usage.split(u'\n'))
            QVERIFY2(line.size() <= 100, qPrintable(line));
    }

    void versionIsTheProjects()
    {
        // The compiler joins adjacent literals, so PROJECT_VERSION must be defined as a quoted
        // string.
        QCOMPARE(programVersionText(), QStringLiteral("vektand-confhelper " PROJECT_VERSION "\n"));
    }

    // The real program, with nothing in its environment but PATH: no display, no platform
    // plug-in named. Starting the window there would end it with an abort.
    void realProgramAnswersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString usage = programUsageText();
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QStringLiteral("vektand-confhelper " PROJECT_VERSION "\n") << QString();
        // A refusal goes to standard error and leaves standard output empty; the help and version
        // rows are the other way round.
        QTest::newRow("--frobnicate") << QStringList{"--frobnicate"} << 2 << QString() << unknown("--frobnicate");
        QTest::newRow("-x") << QStringList{"-x"} << 2 << QString() << unknown("-x");
        QTest::newRow("a stray word") << QStringList{"окно"} << 2 << QString() << unknown("окно");
        QTest::newRow("the pull's help") << QStringList{"--pull", "a.list", "--help"} << 0 << usage << QString();
        QTest::newRow("the pull's wrong option")
            << QStringList{"--pull", "a.list", "--fast"} << 2 << QString() << unknown("--fast");
    }

    void realProgramAnswersWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess program;
        // Starts out empty and copies none of this process's variables, so the child is given PATH
        // alone even when the tests themselves run with a display set.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VEKTAND_BINARY), arguments);
        QVERIFY(program.waitForStarted(30000));
        QVERIFY(program.waitForFinished(120000));
        // Read before the checks so that a wrong exit status is reported along with what the
        // program complained of.
        const QByteArray errors = program.readAllStandardError();
        // Comes before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == status, errors.constData());
        // Bytes are compared, not decoded text: with no locale variables set for it, the program
        // must still write its Cyrillic as UTF-8.
        QCOMPARE(program.readAllStandardOutput(), out.toUtf8());
        QCOMPARE(errors, err.toUtf8());
    }
};

// A QCoreApplication is enough here, so the tests themselves need no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
