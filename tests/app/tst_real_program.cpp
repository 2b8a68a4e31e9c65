#include "tests/support/fake_controller.h"
#include "tests/support/raw_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

// The built program as a person runs it: under a private X server, and offscreen.
class TestRealProgram : public QObject {
    Q_OBJECT

    QProcess xvfb_;
    QString display_;
    QTemporaryDir work_;

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove(QStringLiteral("QT_QPA_PLATFORM"));
        e.insert(QStringLiteral("DISPLAY"), display_);
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), work_.path() + QStringLiteral("/xdg"));
        return e;
    }

    QString xdotool(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(15000))
            return QString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Starts the program and waits for its window; returns the window id.
    QString startProgram(QProcess& program)
    {
        program.setProcessEnvironment(env());
        program.setWorkingDirectory(work_.path());
        program.start(QStringLiteral(VEKTAND_BINARY), {});
        if (!program.waitForStarted(10000))
            return QString();
        return xdotool({"search", "--sync", "--onlyvisible", "--pid", QString::number(program.processId())})
            .section(u'\n', 0, 0);
    }

    static QString settingsTextIn(const QString& root)
    {
        QFile f(root + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString settingsText() const { return settingsTextIn(work_.path()); }

    // A configurations directory and a settings file of their own, under `root`.
    static void prepare(const QString& root, const QByteArray& settingsValues)
    {
        QDir(root).mkpath(QStringLiteral("configs"));
        QDir(root).mkpath(QStringLiteral("xdg/Orvex"));
        QFile settings(root + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n"
            "\"ConfigsDir\"=\"" +
            QFile::encodeName(root) + "/configs\"\n" + settingsValues);
    }

    // Starts the program under the private X server with its own settings under `root`.
    QStringList startIn(QProcess& program, const QString& root)
    {
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/xdg"));
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(root);
        program.start(QStringLiteral(VEKTAND_BINARY), {});
        if (!program.waitForStarted(10000))
            return {};
        return windowsOf(program, {});
    }

    // The program's visible windows once one that is not in `known` shows.
    QStringList windowsOf(QProcess& program, const QStringList& known, int looks = 600)
    {
        for (int look = 0; look < looks; ++look) {
            const QStringList shown =
                xdotool({"search", "--onlyvisible", "--pid", QString::number(program.processId())})
                    .split(u'\n', Qt::SkipEmptyParts);
            for (const QString& window : shown) {
                if (!known.contains(window))
                    return shown;
            }
            if (look == looks - 1)
                return shown;
            if (program.state() == QProcess::NotRunning)
                return {};
            QTest::qWait(50);
        }
        return {};
    }

    // Repeats `act` until a window beyond `known` shows and gives the windows then shown. A busy
    // machine may lay a window out or take its input late, so the limit is a generous time, not
    // a count of tries.
    QStringList actUntilShown(QProcess& program, const QStringList& known, const std::function<void()>& act)
    {
        QElapsedTimer waited;
        waited.start();
        QStringList windows = known;
        while (windows.size() <= known.size() && waited.elapsed() < 120000 && program.state() == QProcess::Running) {
            act();
            windows = windowsOf(program, known, 40);
        }
        return windows;
    }

    // What a window manager sends when the person clicks a window's close button.
    bool askToClose(const QString& window) const
    {
        xcb_connection_t* x = xcb_connect(display_.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(x)) {
            xcb_disconnect(x);
            return false;
        }
        const auto atom = [x](const char* name) {
            xcb_intern_atom_reply_t* reply =
                xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
            const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            return value;
        };
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window.toUInt();
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // A round trip before the close: a connection closed right after an unchecked send can
        // be reset before the server reads the message, and the close request is lost unseen.
        xcb_generic_error_t* error =
            xcb_request_check(x, xcb_send_event_checked(x, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&event)));
        const bool sent = error == nullptr && !xcb_connection_has_error(x);
        std::free(error);
        xcb_disconnect(x);
        return sent;
    }

    // The raw data of one of the window's properties, as the window manager reads it.
    QByteArray xcbProperty(const QString& window, const char* name) const
    {
        xcb_connection_t* x = xcb_connect(display_.toLatin1().constData(), nullptr);
        QByteArray data;
        if (!xcb_connection_has_error(x)) {
            xcb_intern_atom_reply_t* atom =
                xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, uint16_t(std::strlen(name)), name), nullptr);
            if (atom && atom->atom != XCB_ATOM_NONE) {
                xcb_get_property_reply_t* reply = xcb_get_property_reply(
                    x, xcb_get_property(x, 0, window.toUInt(), atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
                    nullptr);
                if (reply)
                    data = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                                      xcb_get_property_value_length(reply));
                std::free(reply);
            }
            std::free(atom);
        }
        xcb_disconnect(x);
        return data;
    }

    QString property(const QString& window, const QString& name)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral("xprop"), {"-id", window, name});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    void closeProgram(QProcess& program)
    {
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, program.readAllStandardError().right(4000).constData());
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("Xvfb and xdotool are needed (scripts/install-deps.sh installs them)");
        // -noreset: by default the server resets when its last client goes, and a program
        // started during the reset cannot connect.
        xvfb_.start(QStringLiteral("Xvfb"),
                    {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
        QVERIFY(xvfb_.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(xvfb_.canReadLine(), 15000);
        display_ = u':' + QString::fromLatin1(xvfb_.readLine()).trimmed();
        QVERIFY(QDir(work_.path()).mkpath(QStringLiteral("configs")));
    }

    // Each test starts with no key or button held in the X server. A key left down there repeats
    // into whatever window has the focus: a held Return closes each input box as it opens.
    void init()
    {
        if (!display_.isEmpty()) {
            xdotool({"keyup", "Control_L", "Control_R", "Shift_L", "Shift_R", "Alt_L", "Alt_R", "Return", "Escape"});
            xdotool({"mouseup", "1"});
        }
    }

    void cleanupTestCase()
    {
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.terminate();
            xvfb_.waitForFinished(5000);
        }
    }

    // Started with a session's low soft limit of open files, the program raises it to the hard
    // limit for itself before it opens anything.
    void raisesItsOpenFileLimit()
    {
        rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 256)
            QSKIP("the hard limit of open files is too low here to lower the soft one");
        QProcess program;
        program.setChildProcessModifier([] {
            rlimit low{};
            ::getrlimit(RLIMIT_NOFILE, &low);
            low.rlim_cur = 256;
            ::setrlimit(RLIMIT_NOFILE, &low);
        });
        const QString window = startProgram(program);
        QVERIFY2(!window.isEmpty(), "the window did not show");
        QFile limits(QStringLiteral("/proc/%1/limits").arg(program.processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        QByteArray openFiles;
        for (const QByteArray& line : limits.readAll().split('\n'))
            if (line.startsWith("Max open files"))
                openFiles = line.simplified();
        closeProgram(program);
        QFile most(QStringLiteral("/proc/sys/fs/nr_open"));
        const QByteArray hard =
            limit.rlim_max == RLIM_INFINITY ? QByteArray("unlimited") : QByteArray::number(qulonglong(limit.rlim_max));
        const QByteArray soft = limit.rlim_max != RLIM_INFINITY  ? hard
                                : most.open(QIODevice::ReadOnly) ? most.readAll().trimmed()
                                                                 : QByteArray("?");
        QCOMPARE(openFiles, "Max open files " + soft + ' ' + hard + " files");
    }

    void fieldsSurviveARestart()
    {
        QProcess first;
        const QString window = startProgram(first);
        QVERIFY2(!window.isEmpty(), "the window did not show");
        // The web port field and the backups box, at their places in the window.
        xdotool({"mousemove", "--window", window, "372", "114", "click", "--repeat", "3", "1"});
        xdotool({"key", "--window", window, "ctrl+a"});
        xdotool({"type", "--window", window, "8091"});
        xdotool({"mousemove", "--window", window, "528", "64", "click", "1"});
        closeProgram(first);

        const QString saved = settingsText();
        QVERIFY2(saved.contains(QStringLiteral("\"WebPort\"=\"8091\"")), qPrintable(saved));
        QVERIFY(saved.contains(QStringLiteral("\"MakeBackups\"=dword:00000001")));
        QVERIFY(saved.contains(QStringLiteral("\"ConfigsDir\"=\"") + work_.path() + QStringLiteral("/configs\"")));

        // The second run loads what the first stored; its close stores the same again.
        QProcess second;
        QVERIFY(!startProgram(second).isEmpty());
        QFile::remove(work_.path() + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        closeProgram(second);
        QCOMPARE(settingsText(), saved);
    }

    // The menu entry finds its window by the class the entry names, and the window shows the
    // entry's icon, pixel for pixel, at every rendered size.
    void windowMatchesItsMenuEntry()
    {
        QProcess program;
        const QString window = startProgram(program);
        QVERIFY2(!window.isEmpty(), "the window did not show");

        QSettings entry(QStringLiteral(VEKTAND_DESKTOP_ENTRY), QSettings::IniFormat);
        const QString wmClass = entry.value(QStringLiteral("Desktop Entry/StartupWMClass")).toString();
        QVERIFY(!wmClass.isEmpty());
        // WM_CLASS holds the instance name, then the class name, each ended by a NUL.
        const QList<QByteArray> names = xcbProperty(window, "WM_CLASS").split('\0');
        QVERIFY2(names.size() >= 2, "no WM_CLASS");
        QCOMPARE(QString::fromUtf8(names.first()), wmClass);

        // _NET_WM_ICON: width, height, then the ARGB pixels, for each size in turn.
        const QByteArray icon = xcbProperty(window, "_NET_WM_ICON");
        const auto* words = reinterpret_cast<const quint32*>(icon.constData());
        const qsizetype count = icon.size() / qsizetype(sizeof(quint32));
        QStringList sizes;
        for (qsizetype at = 0; at + 2 <= count;) {
            const int width = int(words[at]);
            const int height = int(words[at + 1]);
            at += 2;
            QVERIFY(width > 0 && height > 0 && at + qsizetype(width) * height <= count);
            const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
            sizes << size;
            // Compared premultiplied, within the rounding of the window system's conversions.
            const QImage rendered = QImage(QStringLiteral(VEKTAND_ICON_DIR "/%1/vektand-confhelper.png").arg(size))
                                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QImage shown(width, height, QImage::Format_ARGB32);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x, ++at)
                    shown.setPixel(x, y, words[at]);
            }
            shown.convertTo(QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(rendered.size(), shown.size());
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const QRgb a = rendered.pixel(x, y);
                    const QRgb b = shown.pixel(x, y);
                    const int most = std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                               std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                    if (most > 1)
                        QFAIL(qPrintable(QStringLiteral("%1: pixel %2,%3 is %4, drawn %5")
                                             .arg(size)
                                             .arg(x)
                                             .arg(y)
                                             .arg(b, 8, 16)
                                             .arg(a, 8, 16)));
                }
            }
        }
        sizes.sort();
        QCOMPARE(sizes,
                 QDir(QStringLiteral(VEKTAND_ICON_DIR)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name));
        closeProgram(program);
    }

    void answersTheBrowserWhenStartedWithThePortOpen()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is needed (scripts/install-deps.sh installs it)");
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("xdg/Orvex"));
        QDir(dir.path()).mkpath(QStringLiteral("lib"));
        QFile conf(dir.path() + QStringLiteral("/lib/Офис.txt"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("{\"ip\":\"10.0.0.5\"}");
        conf.close();

        // A free port: bind, read it, let it go.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QFile settings(dir.path() + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n"
            "\"ConfigsDir\"=\"" +
            QFile::encodeName(dir.path()) + "/lib\"\n\"WebPort\"=\"" + QByteArray::number(port) +
            "\"\n\"MakeBackups\"=dword:00000000\n\"StartWebServer\"=dword:00000001\n");
        settings.close();

        QProcess program;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/xdg"));
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(dir.path());
        program.start(QStringLiteral(VEKTAND_BINARY), {});
        QVERIFY(program.waitForStarted(10000));

        QByteArray body;
        for (int attempt = 0; attempt < 100 && body.isEmpty(); ++attempt) {
            QProcess curl;
            curl.start(
                QStringLiteral("curl"),
                {"-s", "-f", QStringLiteral("http://localhost:%1/?OFFgetcon=%D0%9E%D1%84%D0%B8%D1%81").arg(port)});
            QVERIFY(curl.waitForFinished(10000));
            body = curl.readAllStandardOutput();
            if (body.isEmpty())
                QThread::msleep(100);
        }
        QCOMPARE(body, QByteArray("{\"ip\":\"10.0.0.5\"}\r\n"));
        closeProgram(program);
        QVERIFY(settingsTextIn(dir.path()).contains(QStringLiteral("\"StartWebServer\"=dword:00000001")));
    }

    // A store into a FIFO fails at once; the program still ends when asked.
    void storeIntoAPipeFailsAtOnce()
    {
        QTemporaryDir dir;
        const quint16 port = freeLoopbackPort();
        prepare(dir.path(), "\"WebPort\"=\"" + QByteArray::number(port) +
                                "\"\n\"MakeBackups\"=dword:00000001\n\"StartWebServer\"=dword:00000001\n");
        QVERIFY(::mkfifo(QFile::encodeName(dir.path() + QStringLiteral("/configs/p.txt")).constData(), 0600) == 0);
        QProcess program;
        QVERIFY(!startIn(program, dir.path()).isEmpty());

        const QByteArray answer = RawClient::exchange(port, "GET /?OFFsendcon=p&%7B%7D HTTP/1.1\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        closeProgram(program);
        // The FIFO is still there, alone: nothing was put in its place or beside it.
        QVERIFY(!QFileInfo(dir.path() + QStringLiteral("/configs/p.txt")).isFile());
        QCOMPARE(QDir(dir.path() + QStringLiteral("/configs"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{"p.txt"});
    }

    void quitSignalsEndTheProgram_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("situation");
        QTest::newRow("SIGTERM, start-up box for a wrong web port") << int(SIGTERM) << "wrong port";
        QTest::newRow("SIGINT, start-up box for a wrong web port") << int(SIGINT) << "wrong port";
        QTest::newRow("SIGHUP, start-up box for a wrong web port") << int(SIGHUP) << "wrong port";
        QTest::newRow("SIGTERM, directory chooser open") << int(SIGTERM) << "chooser";
        QTest::newRow("SIGTERM, settings cannot be written") << int(SIGTERM) << "unwritable";
        QTest::newRow("SIGHUP, settings cannot be written") << int(SIGHUP) << "unwritable";
        QTest::newRow("SIGTERM, box of a close that could not store the settings") << int(SIGTERM) << "failed close";
    }

    // Whatever is open, the program ends, stores its settings once and never shows a box on the way.
    void quitSignalsEndTheProgram()
    {
        QFETCH(int, signal);
        QFETCH(QString, situation);
        QTemporaryDir dir;
        prepare(
            dir.path(),
            situation == u"wrong port"
                ? QByteArray("\"WebPort\"=\"x\"\n\"MakeBackups\"=dword:00000000\n\"StartWebServer\"=dword:00000001\n")
                : QByteArray(
                      "\"WebPort\"=\"8080\"\n\"MakeBackups\"=dword:00000001\n\"StartWebServer\"=dword:00000000\n"));
        const QString settingsDir = dir.path() + QStringLiteral("/xdg/Orvex");
        if (situation == u"unwritable" || situation == u"failed close") {
            // A plain file where the settings directory goes: the settings are read from nowhere
            // and cannot be written.
            QVERIFY(QDir(settingsDir).removeRecursively());
            QFile blocker(settingsDir);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        QProcess program;
        QStringList windows = startIn(program, dir.path());
        QVERIFY2(!windows.isEmpty(), "nothing showed");
        if (situation == u"chooser") {
            // A click into the directory field opens the chooser (clicked again should the
            // first click come before the window takes input).
            const QStringList window = windows;
            windows = actUntilShown(program, window, [&] {
                xdotool({"mousemove", "--window", window.first(), "300", "66", "click", "1"});
            });
            QVERIFY2(windows.size() == 2, "the chooser did not show");
        } else if (situation == u"failed close") {
            // A close asked for at once after the window maps may go unseen; ask until the box shows.
            const QStringList window = windows;
            bool asked = true;
            windows = actUntilShown(program, window, [&] { asked = asked && askToClose(window.first()); });
            QVERIFY(asked);
            QVERIFY2(windows.size() == 2, "the error box of the close did not show");
        }
        const int shown = int(windows.size());

        ::kill(pid_t(program.processId()), signal);
        QVERIFY2(program.waitForFinished(10000), "the program did not end");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        if (situation == u"unwritable" || situation == u"failed close") {
            QVERIFY2(errors.contains(QStringLiteral("Failed to set data for 'ConfigsDir'")), qPrintable(errors));
            QCOMPARE(shown, situation == u"unwritable" ? 1 : 2); // no box of its own on the way
        } else {
            const QString saved = settingsTextIn(dir.path());
            QVERIFY2(saved.contains(QStringLiteral("\"StartWebServer\"=dword:00000000")), qPrintable(saved));
            QVERIFY2(
                saved.contains(QStringLiteral("\"WebPort\"=\"") + (situation == u"wrong port" ? "x" : "8080") + u'"'),
                qPrintable(saved));
        }
    }

    void quitSignalWhileTheControllerWaits_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // A read waits for a controller that never answers; the signal ends the request, and the
    // program ends in order: the settings changed in the window are stored, the file is as it was.
    void quitSignalWhileTheControllerWaits()
    {
        QFETCH(int, signal);
        FakeController controller;
        QVERIFY(controller.listening());
        controller.answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", FakeController::End::Silent);
        QTemporaryDir dir;
        prepare(dir.path(),
                "\"WebPort\"=\"8080\"\n\"MakeBackups\"=dword:00000000\n\"StartWebServer\"=dword:00000000\n");
        QFile conf(dir.path() + QStringLiteral("/configs/a.txt"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("old");
        conf.close();

        QProcess program;
        const QStringList windows = startIn(program, dir.path());
        QVERIFY2(!windows.isEmpty(), "the window did not show");
        const QString window = windows.first();
        // The web port field changed, the configuration selected, the controller's address typed.
        xdotool({"mousemove", "--window", window, "372", "114", "click", "--repeat", "3", "1"});
        xdotool({"key", "--window", window, "ctrl+a"});
        xdotool({"type", "--window", window, "8093"});
        xdotool({"mousemove", "--window", window, "60", "47", "click", "1"});
        xdotool({"mousemove", "--window", window, "320", "370", "click", "1"});
        xdotool({"type", "--window", window, "127.0.0.1"});
        xdotool({"mousemove", "--window", window, "436", "370", "click", "--repeat", "3", "1"});
        xdotool({"key", "--window", window, "ctrl+a"});
        xdotool({"type", "--window", window, QString::number(controller.port())});
        // The read button, then "Да" in its question (clicked again should a click come early).
        for (int attempt = 0; attempt < 15 && controller.requests().isEmpty(); ++attempt) {
            const QStringList shown = windowsOf(program, {window}, 40);
            if (shown.size() < 2) {
                xdotool({"mousemove", "--window", window, "356", "416", "click", "1"});
                continue;
            }
            for (const QString& box : shown) {
                if (box != window) {
                    // The box closes on the press, and xdotool then sends the release to a window
                    // that has gone: the server would keep Return held and repeat it into the
                    // next test's windows.
                    xdotool({"key", "--window", box, "Return"});
                    xdotool({"keyup", "Return"});
                }
            }
            for (int look = 0; look < 100 && controller.requests().isEmpty(); ++look)
                QTest::qWait(50);
        }
        QVERIFY2(controller.requests().size() == 1, "the read did not reach the controller");
        QVERIFY(controller.requests().first().startsWith("GET /?GTA_G HTTP/1.1\r\n"));

        // Without the request cancelled, the program would end only through its 2 s alarm,
        // which stores nothing.
        ::kill(pid_t(program.processId()), signal);
        QVERIFY2(program.waitForFinished(20000), "the program did not end");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString saved = settingsTextIn(dir.path());
        QVERIFY2(saved.contains(QStringLiteral("\"WebPort\"=\"8093\"")), qPrintable(saved));
        QFile after(dir.path() + QStringLiteral("/configs/a.txt"));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("old"));
    }

    // An information box has a blank title bar, not the application's name.
    void informationBoxTitleIsBlank()
    {
        QTemporaryDir dir;
        prepare(dir.path(), "\"WebPort\"=\"80\"\n\"MakeBackups\"=dword:00000000\n\"StartWebServer\"=dword:00000000\n");
        const QString configs = dir.path() + QStringLiteral("/configs");
        QFile conf(configs + QStringLiteral("/a.txt"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.close();
        QProcess program;
        const QStringList started = startIn(program, dir.path());
        QVERIFY(!started.isEmpty());
        const QString window = started.first();
        // The rename's information box is reached through the list entry, the rename button and a
        // name typed into the input box. A busy machine loses clicks and keys (a box that has not
        // taken the focus yet, a Return that finds an empty name), so each step is redone from
        // whatever the program shows, within a generous time, until the file has a new name and
        // a box beyond the input box shows.
        QElapsedTimer waited;
        waited.start();
        QStringList inputs;
        QString box;
        QStringList shown;
        while (box.isEmpty() && waited.elapsed() < 180000 && program.state() == QProcess::Running) {
            const bool renamed = !QFileInfo::exists(configs + QStringLiteral("/a.txt"));
            shown = windowsOf(program, QStringList{window} + inputs, 40);
            QStringList others;
            for (const QString& w : shown) {
                if (w != window && !inputs.contains(w))
                    others << w;
            }
            if (renamed) {
                // The input box has gone; the next new window is the information box.
                if (!others.isEmpty())
                    box = others.first();
                continue;
            }
            if (shown.size() < 2) {
                xdotool({"mousemove", "--window", window, "60", "47", "click", "1"});
                xdotool({"mousemove", "--window", window, "356", "224", "click", "1"});
                continue;
            }
            const QString input = others.isEmpty() ? inputs.last() : others.first();
            if (!inputs.contains(input))
                inputs << input;
            // A click inside the box makes it the window Qt gives keys to; the keys then go
            // through the X server as typed keys to the window holding the focus.
            xdotool({"mousemove", "--window", input, "8", "8", "click", "1"});
            xdotool({"windowfocus", "--sync", input});
            xdotool({"key", "ctrl+a"});
            xdotool({"type", "b"});
            xdotool({"key", "Return"});
            for (int look = 0; look < 40 && QFileInfo::exists(configs + QStringLiteral("/a.txt")); ++look)
                QTest::qWait(50);
        }
        QVERIFY2(!box.isEmpty(),
                 qPrintable(QStringLiteral("no information box; windows: ") + shown.join(u' ') +
                            QStringLiteral("; files: ") + QDir(configs).entryList(QDir::Files).join(u' ')));
        QVERIFY2(!QFileInfo::exists(configs + QStringLiteral("/a.txt")), "the file kept its name");

        const QString title = property(box, QStringLiteral("_NET_WM_NAME"));
        QVERIFY2(title.startsWith(QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"")), qPrintable(title));
        QVERIFY2(title.section(u'"', 1, 1).trimmed().isEmpty(), qPrintable(title));
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestRealProgram)
#include "tst_real_program.moc"
