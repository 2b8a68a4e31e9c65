/*
 * Drives a real window through its port field and start button and checks that the web server
 * opens and closes as the widgets say. Results are read in three places: the boxes recorded in
 * fx.ui.calls, the state of ChStartWebServer and BEditConfig, and the port itself as a raw client
 * sees it. Each test builds its own WindowFixture, but the stored settings sit under one temporary
 * XDG_CONFIG_HOME shared by the class, so they are deleted before each run. The last two tests go
 * further and read and store configurations over HTTP, then look at the files and the status
 * label.
 */
#include "tests/support/raw_client.h"
#include "tests/support/window_fixture.h"
#include "web_configurator/web_server.h"

#include <QTest>

namespace {
// The "error: " prefix records which kind of box was shown, so one comparison checks both the kind
// and the wording.
const QString kWrongPort = QStringLiteral("error: Ошибочный Web-порт, нужно указать число от 1 до 65535");

// Proves that requests are handled, not just that the port accepts connections. No test that calls
// this has a configuration named none, so a working server replies with a 404 status line, while a
// closed port yields no status line at all.
bool answers(quint16 port)
{
    return RawClient::exchange(port, "GET /?OFFgetcon=none HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 404");
}
} // namespace

class TestWebLifecycle : public QObject {
    Q_OBJECT

    QTemporaryDir xdg_;

private slots:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg_.path())); }
    // Runs before every test function and every data row. Without it the file written by
    // startUpOpensThePortOnce could decide the port and the start of a later test.
    void init() { QFile::remove(xdg_.path() + QStringLiteral("/Orvex/VektanD_ConfHelper.reg")); }

    void wrongPortTexts_data()
    {
        QTest::addColumn<QString>("text");
        // 0 and 65536 lie just outside the range 1 to 65535, and " 80 " pins down that blanks
        // around a good number are refused, not trimmed.
        for (const char* text : {"abc", "0", "65536", "-1", "80x", "", " 80 "})
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    void wrongPortTexts()
    {
        QFETCH(QString, text);
        WindowFixture fx;
        fx.form().EWebPort->setText(text);
        fx.form().ChStartWebServer->click();
        QCOMPARE(fx.ui.calls, QStringList{kWrongPort});
        // click() has already checked the button by the time the port is judged, so the refusal
        // has to uncheck it again.
        QVERIFY(!fx.form().ChStartWebServer->isChecked());
        QVERIFY(!fx.form().BEditConfig->isEnabled());
        QVERIFY(!fx.webServer.isListening());
    }

    void checkAndUncheck()
    {
        WindowFixture fx;
        const quint16 port = freeLoopbackPort();
        // Port 8080, for example, is typed as $1f90.
        fx.form().EWebPort->setText(QStringLiteral("$%1").arg(port, 0, 16)); // hexadecimal is a number too
        fx.form().ChStartWebServer->click();
        QVERIFY(fx.ui.calls.isEmpty());
        QVERIFY(fx.form().ChStartWebServer->isChecked());
        QVERIFY(fx.form().BEditConfig->isEnabled());
        QVERIFY(answers(port));

        fx.form().ChStartWebServer->click();
        QVERIFY(!fx.form().ChStartWebServer->isChecked());
        QVERIFY(!fx.form().BEditConfig->isEnabled());
        // A refused connection, unlike a 404, shows that the listening socket itself is gone.
        QVERIFY(!RawClient(port).connected());
        QVERIFY(fx.ui.calls.isEmpty());
    }

    void portTakenThenAnotherPort()
    {
        WindowFixture fx;
        StoreFixture other;
        WebServer occupant(other.store, other.selection, QString());
        // Port 0 lets the system pick a free port, which the occupant then holds until the test
        // ends; port() tells which one it became.
        const Result<void> started = occupant.start(0);
        QVERIFY2(started.ok(), qPrintable(started.error()));
        const QString taken = QString::number(occupant.port());

        fx.form().EWebPort->setText(taken);
        fx.form().ChStartWebServer->click();
        // The box names the port, then gives the reason from the socket layer after an empty line.
        QCOMPARE(fx.ui.calls,
                 QStringList{QStringLiteral("error: Ошибка при попытке запуска Web-сервера на порту ") + taken +
                             QStringLiteral("\rВозможно порт занят другим приложением.\r\r"
                                            "Could not bind socket. Address and port are already in use.")});
        QVERIFY(!fx.form().ChStartWebServer->isChecked());
        QVERIFY(!fx.form().BEditConfig->isEnabled());

        const quint16 free = freeLoopbackPort();
        fx.form().EWebPort->setText(QString::number(free));
        // The failed start left the button unchecked, so this click checks it and is a new start,
        // not a stop.
        fx.form().ChStartWebServer->click();
        // The one entry is still the earlier error; the successful start adds no box.
        QCOMPARE(fx.ui.calls.size(), 1);
        QVERIFY(fx.form().BEditConfig->isEnabled());
        QCOMPARE(fx.webServer.port(), free);
    }

    void restartOnAnotherPortAndStartTwice()
    {
        WindowFixture fx;
        const quint16 first = freeLoopbackPort();
        fx.form().EWebPort->setText(QString::number(first));
        fx.form().ChStartWebServer->click();
        QVERIFY(answers(first));

        // Starting again while listening keeps the port, whatever the field says now.
        const quint16 second = freeLoopbackPort();
        fx.form().EWebPort->setText(QString::number(second));
        fx.window.startWebServer();
        QCOMPARE(fx.webServer.port(), first);
        QVERIFY(fx.form().BEditConfig->isEnabled());

        // The first click stops the server and the second starts it. Only this new start takes up
        // the changed field, which moves the server from first to second.
        fx.form().ChStartWebServer->click();
        fx.form().ChStartWebServer->click();
        QVERIFY(answers(second));
        QVERIFY(!RawClient(first).connected());
        QVERIFY(fx.ui.calls.isEmpty());

        // Stopping a stopped server changes nothing but the button.
        fx.window.stopWebServer();
        fx.window.stopWebServer();
        QVERIFY(!fx.form().ChStartWebServer->isChecked());
        QVERIFY(!fx.form().BEditConfig->isEnabled());
    }

    void startUpOpensThePortOnce()
    {
        WindowFixture fx;
        const quint16 port = freeLoopbackPort();
        QDir().mkpath(xdg_.path() + QStringLiteral("/Orvex"));
        QFile f(xdg_.path() + QStringLiteral("/Orvex/VektanD_ConfHelper.reg"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n\"ConfigsDir\"=\"" +
                QFile::encodeName(fx.tmp.path()) + "\"\n\"WebPort\"=\"" + QByteArray::number(port) +
                "\"\n\"MakeBackups\"=dword:0\n\"StartWebServer\"=dword:1\n");
        // Writes out the buffered text, so that FormCreate reads a complete file.
        f.close();
        fx.window.FormCreate();
        // If start-up tried the port twice and the second bind failed, the error box would show up
        // here.
        QVERIFY(fx.ui.calls.isEmpty());
        QVERIFY(fx.form().ChStartWebServer->isChecked());
        QVERIFY(fx.form().BEditConfig->isEnabled());
        QVERIFY(answers(port));

        // Program end closes the port but leaves the box as the settings will store it.
        fx.webServer.stop();
        QVERIFY(fx.form().ChStartWebServer->isChecked());
        QVERIFY(!RawClient(port).connected());
    }

    void startUpWithoutStoredPort()
    {
        WindowFixture fx;
        QDir().mkpath(xdg_.path() + QStringLiteral("/Orvex"));
        QFile f(xdg_.path() + QStringLiteral("/Orvex/VektanD_ConfHelper.reg"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // StartWebServer is on but WebPort is absent, so the field stays empty and the automatic
        // start is refused like any wrong port.
        f.write("[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n\"ConfigsDir\"=\"/c\"\n"
                "\"MakeBackups\"=dword:0\n\"StartWebServer\"=dword:1\n");
        f.close();
        fx.window.FormCreate();
        QCOMPARE(fx.ui.calls, QStringList{kWrongPort}); // one message, not two
        QVERIFY(!fx.form().ChStartWebServer->isChecked());
        QVERIFY(fx.form().EWebPort->text().isEmpty());
    }

    // The page reads and stores the very file the window lists, also for a name that is not
    // UTF-8 ("caf\xE9.txt" from a Windows machine, listed as "cafй").
    void browserWorksOnTheFileOfANameThatIsNotUtf8()
    {
        WindowFixture fx;
        // The page on disk is only <p>, so the script variable looked for below must have been
        // added by the server.
        fx.writeBytes(QStringLiteral("VektanD_offline.html"), "<p>");
        fx.writeNative("caf\xE9.txt", "{\"v\":1}");
        // The files were written after the window was built, so the list has to be read again
        // before the name can be selected.
        fx.window.reloadConfigsList();
        fx.window.selectConfigInList(QStringLiteral("cafй"));
        const quint16 port = freeLoopbackPort();
        fx.form().EWebPort->setText(QString::number(port));
        fx.form().ChStartWebServer->click();
        QVERIFY(fx.webServer.isListening());

        const QByteArray page = RawClient::exchange(port, "GET / HTTP/1.1\r\n\r\n");
        // In the page the letter й is sent as UTF-8, D0 B9, although the file name on disk holds
        // the single byte E9.
        QVERIFY2(page.contains("var OFFLINE_CONFIG_NAME = \"caf\xD0\xB9\";"), page.right(200).constData());
        const QByteArray read = RawClient::exchange(port, "GET /?OFFgetcon=caf%D0%B9 HTTP/1.1\r\n\r\n");
        // The served text gains a line end: the file holds {"v":1} without one, and the body is
        // {"v":1} followed by CR LF.
        QVERIFY2(read.startsWith("HTTP/1.1 200 OK") && read.endsWith("\r\n\r\n{\"v\":1}\r\n"), read.constData());
        // Name and new content share one query, parted by &. The second part decodes to {"v":2}.
        const QByteArray stored =
            RawClient::exchange(port, "GET /?OFFsendcon=caf%D0%B9&%7B%22v%22%3A2%7D HTTP/1.1\r\n\r\n");
        QVERIFY2(stored.startsWith("HTTP/1.1 200 OK"), stored.constData());
        QCOMPARE(fx.readNative("caf\xE9.txt"), QByteArray("{\"v\":2}\r\n"));
        QCOMPARE(fx.nativeEntries(), QByteArrayList({"VektanD_offline.html", "caf\xE9.txt"})); // no second file
        // Polls with the event loop running, because the label may change only after the reply has
        // gone out.
        QTRY_COMPARE(fx.form().LConfigFileFound->text(),
                     QStringLiteral("Файл конфигурации \"cafй\" найден и корректен"));
    }

    void browserSeesTheSelectionAndStoresRefreshTheStatus()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("VektanD_offline.html"), "<p>");
        fx.writeBytes(QStringLiteral("a.txt"), QByteArray());
        fx.window.reloadConfigsList();
        fx.window.selectConfigInList(QStringLiteral("a"));
        // The file starts out empty, so the label has to change visibly once the browser has
        // stored something.
        QVERIFY(fx.form().LConfigFileFound->text().endsWith(QStringLiteral("является пустым")));
        const quint16 port = freeLoopbackPort();
        fx.form().EWebPort->setText(QString::number(port));
        fx.form().ChStartWebServer->click();

        // The content decodes to {} with a blank after it, which is still valid JSON.
        QVERIFY(
            RawClient::exchange(port, "GET /?OFFsendcon=a&%7B%7D%20 HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
        QTRY_VERIFY(fx.form().LConfigFileFound->text().endsWith(QStringLiteral("найден и корректен")));
    }
};

QTEST_MAIN(TestWebLifecycle)
#include "tst_web_lifecycle.moc"
