/*
 * Runs the main window against settings files prepared in a temporary configuration directory and
 * checks what reaches the form, the settings store and the disk. The load test is table driven: a
 * row supplies raw file bytes plus the expected directory, port, flags and error, and the window
 * is then started on those bytes. Further tests cover a UTF-16 file, saving on close, and a save
 * that cannot succeed. The tests share one directory tree, which is emptied before each run, so no
 * test may count on a file left by another.
 */
#include "app/start_up.h"
#include "commands/settings_file.h"
#include "tests/support/window_fixture.h"

#include <QStringEncoder>
#include <QTest>

namespace {
// Ends right after the section line, so a row only appends its value lines. The rows mix \r\n and
// \n endings, and both have to load.
const QByteArray kHeader = "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\r\n";
}

class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir xdg_;

    QString file() const { return xdg_.path() + QStringLiteral("/Orvex/VektanD_ConfHelper.reg"); }
    // The local QFile closes when the helper returns, so the bytes are on disk before a window
    // reads them.
    void writeSettings(const QByteArray& bytes)
    {
        QDir().mkpath(xdg_.path() + QStringLiteral("/Orvex"));
        QFile f(file());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    // Runs once, before the tests, so that the path lookup lands in the temporary directory and
    // the user's own settings are neither read nor overwritten.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg_.path())); }
    // Qt Test calls this before each test function and also before each data row.
    void init()
    {
        QFile::remove(file());
        QDir(xdg_.path() + QStringLiteral("/Orvex")).removeRecursively();
        // The same path can be a plain file instead of a directory: failedSaveKeepsTheWindowOpen
        // creates one and leaves it behind if it stops early. It would then block mkpath in later
        // tests.
        QFile::remove(xdg_.path() + QStringLiteral("/Orvex"));
    }

    // The other tests write to file() and expect the program to look there, so they mean something
    // only while these two paths agree.
    void path() { QCOMPARE(settingsFilePath(), file()); }

    // The rows fix the reading order: ConfigsDir, WebPort, MakeBackups, StartWebServer. Loading
    // stops at the first error, so values already read stay in the form and later ones keep their
    // initial state.
    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("backups");
        QTest::addColumn<bool>("webServer");
        QTest::addColumn<QString>("error");

        // A marker, not a path: load() replaces it with defaultConfigsDir() when comparing.
        const QString def = QStringLiteral("<default>");
        QTest::newRow("all four") << kHeader + "\"ConfigsDir\"=\"/srv/conf\"\r\n\"WebPort\"=\"8080\"\r\n"
                                               "\"MakeBackups\"=dword:00000001\r\n\"StartWebServer\"=dword:00000000\r\n"
                                  << "/srv/conf"
                                  << "8080" << true << false << "";
        // A missing WebPort is no error and gives an empty port, not 80. The short form dword:0 is
        // accepted as well.
        QTest::newRow("WebPort absent")
            << kHeader + "\"ConfigsDir\"=\"/c\"\n\"MakeBackups\"=dword:0\n\"StartWebServer\"=dword:0\n"
            << "/c"
            << "" << false << false << "";
        // StartWebServer is 1 in the file but is expected to be off, because loading stops at
        // MakeBackups before reaching it.
        QTest::newRow("MakeBackups absent")
            << kHeader + "\"ConfigsDir\"=\"/c\"\n\"WebPort\"=\"81\"\n\"StartWebServer\"=dword:1\n"
            << "/c"
            << "81" << false << false << "Failed to get data for 'MakeBackups'";
        // An empty directory is replaced by the default once the load succeeds. Compare "section
        // only", where the load fails and the directory stays empty.
        QTest::newRow("empty ConfigsDir")
            << kHeader +
                   "\"ConfigsDir\"=\"\"\n\"WebPort\"=\"80\"\n\"MakeBackups\"=dword:0\n\"StartWebServer\"=dword:0\n"
            << def << "80" << false << false << "";
        QTest::newRow("MakeBackups 2")
            << kHeader + "\"ConfigsDir\"=\"/"
                         "c\"\n\"WebPort\"=\"80\"\n\"MakeBackups\"=dword:00000002\n\"StartWebServer\"=dword:0\n"
            << "/c"
            << "80" << true << false << "";
        // 0x50 is 80, the same as the port the form shows when none is loaded, so here the error
        // text is what shows that the number was refused.
        QTest::newRow("WebPort as dword")
            << kHeader + "\"ConfigsDir\"=\"/"
                         "c\"\n\"WebPort\"=dword:00000050\n\"MakeBackups\"=dword:0\n\"StartWebServer\"=dword:0\n"
            << "/c"
            << "80" << false << false << "Invalid data type for 'WebPort'";
        // The text "1" takes 2 bytes with its terminator, which fits into 4, so the type is what
        // gets reported and not the size.
        QTest::newRow("MakeBackups as string")
            << kHeader + "\"ConfigsDir\"=\"/c\"\n\"WebPort\"=\"1\"\n\"MakeBackups\"=\"1\"\n"
            << "/c"
            << "1" << false << false << "Invalid data type for 'MakeBackups'";
        QTest::newRow("dword too long")
            << kHeader + "\"ConfigsDir\"=\"/c\"\n\"WebPort\"=\"1\"\n\"MakeBackups\"=hex(4):01,00,00,00,00\n"
            << "/c"
            << "1" << false << false << "Failed to get data for 'MakeBackups'";
        // A number is read into 4 bytes before its kind is looked at: longer data of any kind
        // fails to be got, shorter data of another kind has the wrong type.
        const QByteArray head = kHeader + "\"ConfigsDir\"=\"/c\"\n\"WebPort\"=\"1\"\n\"MakeBackups\"=";
        // Text counts as one byte per character plus a terminator: "abc" makes 4 bytes and fits,
        // so its type is wrong, while "true" makes 5 and cannot be got. The expandable text holds
        // four characters, so it also makes 5, although it is written as 10 bytes of UTF-16.
        const struct {
            const char* row;
            const char* value;
            const char* error;
        } numbers[] = {
            {"MakeBackups as the text true", "\"true\"", "Failed to get data for 'MakeBackups'"},
            {"MakeBackups as a text of 3 characters", "\"abc\"", "Invalid data type for 'MakeBackups'"},
            {"MakeBackups as an empty text", "\"\"", "Invalid data type for 'MakeBackups'"},
            {"MakeBackups as an 8-byte number", "hex(b):01,00,00,00,00,00,00,00",
             "Failed to get data for 'MakeBackups'"},
            {"MakeBackups as a 4-byte big-endian number", "hex(5):00,00,00,01", "Invalid data type for 'MakeBackups'"},
            {"MakeBackups as 5 bytes of binary data", "hex:01,02,03,04,05", "Failed to get data for 'MakeBackups'"},
            {"MakeBackups as 2 bytes of binary data", "hex:01,00", "Invalid data type for 'MakeBackups'"},
            {"MakeBackups as an expandable text", "hex(2):31,00,32,00,33,00,34,00,00,00",
             "Failed to get data for 'MakeBackups'"},
        };
        for (const auto& n : numbers)
            QTest::newRow(n.row) << head + n.value + "\n"
                                 << "/c"
                                 << "1" << false << false << n.error;
        // "%HOME%/conf" as UTF-16, continued over two lines as a registry editor writes it.
        QTest::newRow("expand string literal")
            << kHeader +
                   "\"ConfigsDir\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,\\\r\n"
                   "  2f,00,63,00,00,00\r\n\"WebPort\"=\"80\"\n\"MakeBackups\"=dword:0\n\"StartWebServer\"=dword:0\n"
            << "%HOME%/c"
            << "80" << false << false << "";
        QTest::newRow("escapes")
            << kHeader + "\"ConfigsDir\"=\"/a\\\\b "
                         "\\\"q\\\"\"\n\"WebPort\"=\"80\"\n\"MakeBackups\"=dword:0\n\"StartWebServer\"=dword:0\n"
            << "/a\\b \"q\""
            << "80" << false << false << "";
        // A value deleted by a later line ("name"=-, its name in any letters) is absent.
        QTest::newRow("MakeBackups deleted")
            << kHeader + "\"ConfigsDir\"=\"/c\"\n\"WebPort\"=\"80\"\n\"MakeBackups\"=dword:1\n\"makebackups\"=-\n"
            << "/c"
            << "80" << false << false << "Failed to get data for 'MakeBackups'";
        // Without the expected section the file counts as no settings at all: defaults and no
        // message, just as when the file is missing.
        QTest::newRow("garbage") << QByteArray("\x01\x02 not a settings file\n[[[\n\"=\"\n") << def << "80" << false
                                 << false << "";
        QTest::newRow("wrong section") << QByteArray("[HKEY_CURRENT_USER\\Software\\Other]\n\"ConfigsDir\"=\"/x\"\n")
                                       << def << "80" << false << false << "";
        // The name is complete, so the value exists but has no usable type. In the next row the
        // name itself is cut off, so MakeBackups counts as absent and the other error appears.
        QTest::newRow("truncated value") << kHeader + "\"ConfigsDir\"=\"/c\"\n\"WebPort\"=\"80\"\n\"MakeBackups\"=dwo"
                                         << "/c"
                                         << "80" << false << false << "Invalid data type for 'MakeBackups'";
        QTest::newRow("truncated name") << kHeader + "\"ConfigsDir\"=\"/c\"\n\"WebPort\"=\"80\"\n\"MakeBa"
                                        << "/c"
                                        << "80" << false << false << "Failed to get data for 'MakeBackups'";
        // An unclosed string is an error, not the text "/c". As ConfigsDir is read first, the port
        // keeps its initial 80.
        QTest::newRow("truncated string") << kHeader + "\"ConfigsDir\"=\"/c"
                                          << ""
                                          << "80" << false << false << "Invalid data type for 'ConfigsDir'";
        // Once the section exists, absent texts read as empty without complaint, and the first
        // absent number ends the load.
        QTest::newRow("section only") << kHeader << ""
                                      << "" << false << false << "Failed to get data for 'MakeBackups'";
    }

    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, dir);
        QFETCH(QString, port);
        QFETCH(bool, backups);
        QFETCH(bool, webServer);
        QFETCH(QString, error);
        writeSettings(content);

        WindowFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        // Emptied first, so that any text found afterwards was put there by FormCreate().
        fx.form().EConfigsDir->clear();
        fx.window.FormCreate();
        auto& f = fx.form();
        if (error.isEmpty()) {
            QVERIFY2(fx.ui.calls.isEmpty(), qPrintable(fx.ui.calls.join(u'\n')));
        } else {
            QCOMPARE(fx.ui.calls, QStringList{QStringLiteral("application error: ") + error});
            QCOMPARE(f.LBConfigs->model()->rowCount(), 0); // the list is not filled after a failed load
        }
        QCOMPARE(f.EConfigsDir->text(), dir == QStringLiteral("<default>") ? defaultConfigsDir() : dir);
        // The store and the form must agree after a failed load too, hence no check of error here.
        QCOMPARE(fx.store.settings().configsDir(), f.EConfigsDir->text());
        // The directory listed ahead at start-up is the one a successful load settles on.
        if (error.isEmpty())
            QCOMPARE(configsDirInSettings(), f.EConfigsDir->text());
        QCOMPARE(f.EWebPort->text(), port);
        QCOMPARE(f.ChMakeBackups->isChecked(), backups);
        QCOMPARE(fx.store.settings().makeBackups(), backups);
        QCOMPARE(f.ChStartWebServer->isChecked(), webServer);
    }

    void utf16FileFromARegistryEditor()
    {
        const QString text = QString::fromUtf8(kHeader) +
                             QStringLiteral("\"ConfigsDir\"=\"/home/оператор\"\r\n\"WebPort\"=\"8088\"\r\n"
                                            "\"MakeBackups\"=dword:00000001\r\n\"StartWebServer\"=dword:00000000\r\n");
        // The byte order mark is added by hand because QStringEncoder writes none by default.
        QByteArray bytes("\xFF\xFE");
        bytes += QStringEncoder(QStringEncoder::Utf16LE).encode(text);
        writeSettings(bytes);
        WindowFixture fx;
        fx.window.FormCreate();
        QVERIFY(fx.ui.calls.isEmpty());
        QCOMPARE(fx.form().EConfigsDir->text(), QStringLiteral("/home/оператор"));
        QCOMPARE(fx.form().EWebPort->text(), QStringLiteral("8088"));
        QVERIFY(fx.form().ChMakeBackups->isChecked());
    }

    // The inner block destroys the first window before the file is examined and a second window
    // loads it, so the values can only have travelled through the file.
    void noFileThenCloseWritesAllFour()
    {
        {
            WindowFixture fx;
            fx.form().EConfigsDir->clear();
            fx.window.FormCreate();
            QCOMPARE(fx.form().EConfigsDir->text(), defaultConfigsDir());
            QCOMPARE(fx.form().EWebPort->text(), QStringLiteral("80"));
            // Loading with no file must not create one; the file appears on close.
            QVERIFY(!QFileInfo::exists(file()));
            // The port is kept as plain text, so even this must be saved and read back unchanged.
            fx.form().EWebPort->setText(QStringLiteral("not a port"));
            fx.form().ChMakeBackups->setChecked(true);
            fx.form().EConfigsDir->setText(QStringLiteral("/путь/с \"кавычками\" и \\"));
            fx.window.show();
            QVERIFY(fx.window.close());
            QVERIFY(fx.ui.calls.isEmpty());
        }
        QFile f(file());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.contains(QStringLiteral("[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n")));
        QVERIFY(text.contains(QStringLiteral("\"WebPort\"=\"not a port\"\n")));
        QVERIFY(text.contains(QStringLiteral("\"MakeBackups\"=dword:00000001\n")));
        QVERIFY(text.contains(QStringLiteral("\"StartWebServer\"=dword:00000000\n")));
        QVERIFY(text.contains(QStringLiteral("\"ConfigsDir\"=\"/путь/с \\\"кавычками\\\" и \\\\\"\n")));

        WindowFixture again;
        again.window.FormCreate();
        QVERIFY(again.ui.calls.isEmpty());
        QCOMPARE(again.form().EConfigsDir->text(), QStringLiteral("/путь/с \"кавычками\" и \\"));
        QCOMPARE(again.form().EWebPort->text(), QStringLiteral("not a port"));
        QVERIFY(again.form().ChMakeBackups->isChecked());
    }

    // StartWebServer is missing, so the load fails on the last value. Closing still saves what the
    // form holds, which supplies the missing value and keeps the three that were read.
    void failedLoadIsMendedByTheNextClose()
    {
        writeSettings(kHeader + "\"ConfigsDir\"=\"/c\"\n\"WebPort\"=\"81\"\n\"MakeBackups\"=dword:00000002\n");
        {
            WindowFixture fx;
            fx.window.FormCreate();
            QCOMPARE(fx.ui.calls.size(), 1);
            fx.window.show();
            QVERIFY(fx.window.close());
        }
        SettingsReader key;
        QVERIFY(key.open(file()));
        // Each fallback here and below differs from the expected value, so a value missing from
        // the file cannot pass as a correct one.
        QCOMPARE(key.readString(QStringLiteral("ConfigsDir")).valueOr(QString()), QStringLiteral("/c"));
        QCOMPARE(key.readString(QStringLiteral("WebPort")).valueOr(QString()), QStringLiteral("81"));
        QCOMPARE(key.readBool(QStringLiteral("MakeBackups")).valueOr(false), true);
        QCOMPARE(key.readBool(QStringLiteral("StartWebServer")).valueOr(true), false);
    }

    void failedSaveKeepsTheWindowOpen()
    {
        // A plain file where the settings directory should be: nothing can be written.
        QFile blocker(xdg_.path() + QStringLiteral("/Orvex"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        WindowFixture fx;
        fx.window.show();
        QVERIFY(!fx.window.close());
        QVERIFY(fx.window.isVisible());
        // Exactly one message, naming the first value: saving stops at the first failure instead
        // of reporting all four.
        QCOMPARE(fx.ui.calls, QStringList{"application error: Failed to set data for 'ConfigsDir'"});
        // A refused close can be repeated; it tries to save again and reports again.
        QVERIFY(!fx.window.close());
        QCOMPARE(fx.ui.calls.size(), 2);

        // With the obstacle gone the same window closes, and the save has to create the directory
        // itself, since nothing is left at that path.
        QVERIFY(blocker.remove());
        QVERIFY(fx.window.close());
        QVERIFY(QFileInfo(file()).isFile());
    }
};

// Generates main() with the application object the windows need. The .moc include must follow
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
