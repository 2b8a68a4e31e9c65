/*
 * Runs the check, read and write commands against a FakeController on loopback, so real HTTP
 * passes through a real ControllerClient. A test queues the controller's replies and the user's
 * confirmations before it calls a command, then compares the recorded boxes, the requests received
 * and the files on disk. Replies are used up in the order queued, and a confirmation that was not
 * queued counts as no. The fixture is itself the ControllerView, so assigning to address, port or
 * selected changes what the next command reads.
 */
#include "commands/controller_commands.h"
#include "config_store/store_failures.h"
#include "tests/support/fake_controller.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/store_fixture.h"

#include <QTest>

namespace {
// The length is counted from the body, so the client can tell where the reply ends although the
// connection stays open.
QByteArray okReply(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
} // namespace

struct CommandsFixture : StoreFixture, ControllerView {
    FakeController fake;
    ScriptedUi ui;
    ControllerClient client;
    // Built from *this while the fixture is still under construction: address, port and selected
    // come later in the order, so the view can be read only once the fixture is complete. store,
    // ui and client already exist at this point.
    ControllerCommands commands{store, ui, *this, client};
    QString address = QStringLiteral("127.0.0.1");
    QString port;
    QString selected = QStringLiteral("office");

    // Taken from the fake instead of a fixed number, so the commands reach it whatever port it
    // listens on.
    CommandsFixture() { port = QString::number(fake.port()); }
    QString controllerAddressText() const override { return address; }
    QString controllerPortText() const override { return port; }
    QString selectedConfigName() const override { return selected; }
    // Joins the two texts as typed, which is how the messages name the controller; a port text of
    // x stays x.
    QString where() const { return address + u':' + port; }
};

class TestControllerCommands : public QObject {
    Q_OBJECT
private slots:
    void checkShowsTheIdentity_data()
    {
        QTest::addColumn<QByteArray>("body");
        // <address> marks the place of address and port, which are known only once a fixture
        // exists; the test function fills it in.
        QTest::addColumn<QString>("shown");
        QTest::newRow("four") << QByteArray("SN-0042;3.1.7;2.0;1.4")
                              << "info: Серийный номер: SN-0042\rВерсия программы: 3.1.7\rВерсия web-интерфейса: "
                                 "2.0\rВерсия загрузчика: 1.4";
        // Line ends part the fields just as semicolons do, CR LF leaves no empty field in between,
        // and a fifth field is ignored.
        QTest::newRow("more than four")
            << QByteArray("a\r\nb\r\nc\r\nd\r\ne")
            << "info: Серийный номер: a\rВерсия программы: b\rВерсия web-интерфейса: c\rВерсия загрузчика: d";
        QTest::newRow("three")
            << QByteArray("a;b;c")
            << "error: Некорректный формат ответа контроллера <address>\rПроверьтет корректность адреса";
        // Each field is read as UTF-8 when it is valid UTF-8, else as Windows-1251.
        QTest::newRow("UTF-8") << QByteArray("СН-0042;3.1 бета;2.0;1.4")
                               << "info: Серийный номер: СН-0042\rВерсия программы: 3.1 бета\rВерсия web-интерфейса: "
                                  "2.0\rВерсия загрузчика: 1.4";
        // The bytes B9, AB, C1 and BB are №, «, Б and » in Windows-1251, so the row goes beyond
        // plain letters.
        QTest::newRow("Windows-1251") << QByteArray("\xd1\xcd-0042;3.1 \xe1\xe5\xf2\xe0;\xb9 2;\xab\xc1\xbb")
                                      << "info: Серийный номер: СН-0042\rВерсия программы: 3.1 бета\rВерсия "
                                         "web-интерфейса: № 2\rВерсия загрузчика: «Б»";
        // The first field is UTF-8 and the second Windows-1251. Decoding the whole body in one go
        // would garble one of them.
        QTest::newRow("each field on its own") << QByteArray("СН-0042;3.1 \xe1\xe5\xf2\xe0;2.0;1.4")
                                               << "info: Серийный номер: СН-0042\rВерсия программы: 3.1 бета\rВерсия "
                                                  "web-интерфейса: 2.0\rВерсия загрузчика: 1.4";
        // Text from the controller may look like a placeholder. A message put together by chained
        // QString::arg calls would fill %1 and %2 inside the reply with later fields.
        QTest::newRow("percent in a field")
            << QByteArray("%1;%2;x;y")
            << "info: Серийный номер: %1\rВерсия программы: %2\rВерсия web-интерфейса: x\rВерсия загрузчика: y";
    }

    void checkShowsTheIdentity()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        CommandsFixture fx;
        fx.fake.answer(okReply(body));
        fx.commands.BCheckVektanClick();
        QCOMPARE(fx.ui.calls,
                 QStringList({QStringLiteral("progress: Обмен данными с контроллером ") + fx.where() + u'…',
                              shown.replace(QStringLiteral("<address>"), fx.where())}));
        // Matching Host up to its line end shows that it carries the address without the port.
        QVERIFY(fx.fake.requests().first().startsWith("GET /?GTA_V HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }

    void unreachableIsAWarningWithTheAddressAsTyped()
    {
        CommandsFixture fx;
        fx.port = QStringLiteral(" 1");
        {
            FakeController closed(1);
        } // nothing listens on port 1 here
        fx.commands.BCheckVektanClick();
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("warning: Устройство \"127.0.0.1: 1\" недоступно\r\r"
                                                    "Socket Error # 10061\r\nConnection refused."));
    }

    // A reply refused by the client is reported like an unreachable controller, with the reason.
    void checkOfACodedReplyIsAWarningWithTheReason()
    {
        CommandsFixture fx;
        // The length is right and the body would split into four good fields, so the
        // Content-Encoding header alone causes the refusal.
        fx.fake.answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 7\r\n\r\na;b;c;d");
        fx.commands.BCheckVektanClick();
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("warning: Устройство \"") + fx.where() +
                                         QStringLiteral("\" недоступно\r\rКонтроллер прислал ответ в кодировке «gzip» "
                                                        "(Content-Encoding), а принимается только ответ без сжатия и "
                                                        "преобразований."));
    }

    void portFieldWithoutNumberUsesPort80()
    {
        FakeController on80(80);
        // Port 80 may be held by another program or need extra rights; the test is then skipped,
        // not failed.
        if (!on80.listening())
            QSKIP("port 80 is taken on this machine");
        on80.answer(okReply("a;b;c;d"));
        CommandsFixture fx;
        fx.address = QStringLiteral("127.0.0.1:99");
        fx.port = QStringLiteral("x");
        fx.commands.BCheckVektanClick();
        QCOMPARE(on80.requests().size(), 1);
        QVERIFY(fx.ui.calls.last().startsWith(QStringLiteral("info: Серийный номер: a")));
        QVERIFY(fx.ui.calls.first().contains(QStringLiteral("127.0.0.1:99:x")));
    }

    void readStoresTheBodyAsReceived_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("onDisk");
        // The file is the body plus one CR LF, so a two-byte body such as {} takes four bytes on
        // disk.
        QTest::newRow("json") << okReply("{\"net\":{\"ip\":\"10.0.0.5\"}}")
                              << QByteArray("{\"net\":{\"ip\":\"10.0.0.5\"}}\r\n");
        // A read does not ask for JSON: a body that arrives complete is stored even if it is
        // something else.
        QTest::newRow("not json") << okReply("<html>") << QByteArray("<html>\r\n");
        // Legal replies of other servers: the whole text all the same.
        const QByteArray tail(0x1000, 'x');
        // Chunk sizes are hexadecimal: 2 covers the first two characters and 1000 the 4096 bytes
        // of tail. What follows the semicolon is an extension and not part of the size. Read as a
        // decimal number, 1000 would cut the text short.
        QTest::newRow("chunk extensions") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{\"\r\n"
                                             "1000;name=value\r\n" +
                                                 tail + "\r\n0\r\n\r\n"
                                          << "{\"" + tail + "\r\n";
        // The 100 reply has no body and only announces the real one, which follows on the same
        // connection. The blank after the length is permitted white space and must not spoil the
        // number.
        QTest::newRow("interim reply, length with a blank after it")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2 \r\n\r\n{}")
            << QByteArray("{}\r\n");
    }

    void readStoresTheBodyAsReceived()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, onDisk);
        CommandsFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("office.txt"), "old");
        fx.fake.answer(reply);
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BFetchConfigVektanClick();
        QCOMPARE(
            fx.ui.calls.first(),
            QStringLiteral("confirm: Вы уверены, что хотите загрузить файл конфигурации \"office\" с контроллера ") +
                fx.where() + QStringLiteral(" ?"));
        QCOMPARE(fx.ui.calls.last(),
                 QStringLiteral("info: Конфигурация успешно загружена с контроллера и записана в файл"));
        QCOMPARE(fx.readBytes(QStringLiteral("office.txt")), onDisk);
        // The old file is copied once before the new text replaces it.
        QCOMPARE(fx.entries(QStringLiteral("backup")).size(), 1);
        QVERIFY(fx.fake.requests().first().startsWith("GET /?GTA_G HTTP/1.1\r\n"));
    }

    // A read ends with the whole configuration stored or with the file as it was and a
    // box that says why: a reply that carries no configuration, or not all of it, or not
    // its bytes as they are, stores nothing.
    void readStoresNoPartOfAConfiguration_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The enum travels as an int, which a test column takes without registering a type, and is
        // cast back in the test function.
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("why");
        // With KeepOpen the client has to find the end of the reply, or the error in it, from the
        // bytes alone; waiting for the connection to close would not help.
        const int keep = int(FakeController::End::KeepOpen);
        const int close = int(FakeController::End::Close);
        const QString none = QStringLiteral("Контроллер не прислал конфигурацию: его ответ пуст.");
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("Content-Length 0") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << keep << none;
        // Without a length the body runs until the connection closes. Closing at once therefore
        // means an empty body, not one that was cut off.
        QTest::newRow("body ends at once") << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << close << none;
        QTest::newRow("no chunk") << chunked + "0\r\n\r\n" << keep << none;
        // A 204 reply has no body by definition, so the client must not wait for one although no
        // length is given.
        QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << keep << none;
        // The first chunk, {}, is valid JSON by itself, but the next size line is not a plain
        // hexadecimal number. Storing what had arrived so far would pass off a damaged reply as a
        // complete one.
        QTest::newRow("size line no number")
            << chunked + "2\r\n{}\r\n0x3\r\n\r\n"
            << keep << "Ответ контроллера искажён: строка «0x3» не является размером части ответа.";
        QTest::newRow("gzip") << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}")
                              << keep
                              << "Контроллер прислал ответ в кодировке «gzip» (Content-Encoding), а принимается "
                                 "только ответ без сжатия и преобразований.";
        // The four announced bytes do arrive, but the closing chunk of size 0 does not, and only
        // that marks the text as complete.
        QTest::newRow("chunked cut off") << chunked + "4\r\n{\"a\"" << close << "Connection Closed Gracefully.";
        // Nine bytes are announced and four arrive before the connection closes.
        QTest::newRow("Content-Length short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"a\"")
                                              << close << "Connection Closed Gracefully.";
    }

    void readStoresNoPartOfAConfiguration()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, end);
        QFETCH(QString, why);
        CommandsFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("office.txt"), "old");
        fx.fake.answer(bytes, FakeController::End(end));
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BFetchConfigVektanClick();
        QCOMPARE(fx.ui.calls.last(),
                 QStringLiteral("error: Ошибка при попытке загрузки конфигурации с контроллера ") + fx.where() +
                     QStringLiteral("\rПроверьте доступность контроллера с указанным адресом.\r\r") + why);
        QCOMPARE(fx.readBytes(QStringLiteral("office.txt")), QByteArray("old"));
        // No backup folder either: a copy is due only when there is something to store, otherwise
        // each failed read would add a copy of an unchanged file.
        QCOMPARE(fx.entries(), QStringList{"office.txt"});
    }

    void readFailureLeavesFileAndBackups()
    {
        CommandsFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("office.txt"), "old");
        // The body is empty here too, but the status is judged first: the box says 404 Not Found
        // and not that the reply was empty.
        fx.fake.answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BFetchConfigVektanClick();
        QCOMPARE(fx.ui.calls.last(),
                 QStringLiteral("error: Ошибка при попытке загрузки конфигурации с контроллера ") + fx.where() +
                     QStringLiteral("\rПроверьте доступность контроллера с указанным адресом.\r\r404 Not Found"));
        QCOMPARE(fx.readBytes(QStringLiteral("office.txt")), QByteArray("old"));
        QCOMPARE(fx.entries(), QStringList{"office.txt"});
    }

    void readButNotStored()
    {
        CommandsFixture fx;
        fx.writeBytes(QStringLiteral("office.txt"), "old");
        // While this object lives, office.txt is in use and the store cannot replace it. It needs
        // a name because a temporary would be gone before the command runs.
        HeldFile reader(fx.path(QStringLiteral("office.txt")), false);
        fx.fake.answer(okReply("{}"));
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BFetchConfigVektanClick();
        // Not the box of a failed exchange: the controller did answer, so the message blames the
        // storing alone and gives the store's reason.
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("error: Конфигурация загружена, но не записана в файл\n\n") +
                                         asSentence(heldFailure().message));
        QCOMPARE(fx.readBytes(QStringLiteral("office.txt")), QByteArray("old"));
    }

    void answeringNoSendsNothing()
    {
        CommandsFixture fx;
        fx.writeBytes(QStringLiteral("office.txt"), "{}");
        fx.commands.BFetchConfigVektanClick();
        fx.commands.BSendConfigVektanClick();
        QCOMPARE(fx.ui.calls.size(), 2);
        QVERIFY(fx.ui.calls[1].startsWith(
            QStringLiteral("confirm: Вы уверены, что хотите отправить файл конфигурации \"office\" в контроллер ")));
        // The question comes before any contact, so a refusal leaves the controller without even a
        // connection.
        QCOMPARE(fx.fake.connectionCount(), 0);
        QCOMPARE(fx.readBytes(QStringLiteral("office.txt")), QByteArray("{}"));
    }

    void writeSendsTheFileAndLeavesTheContentTypeSet()
    {
        CommandsFixture fx;
        fx.writeBytes(QStringLiteral("office.txt"), "{\"a\":1}\n");
        // This reply is for the write and the next one for the check, in the order in which the
        // commands run below.
        fx.fake.answer(okReply("ok"));
        fx.fake.answer(okReply("a;b;c;d"));
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BSendConfigVektanClick();
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("info: Конфигурация успешно отправлена на контроллер"));
        fx.commands.BCheckVektanClick();
        const QByteArrayList r = fx.fake.requests();
        QCOMPARE(r.size(), 2);
        QVERIFY(r[0].startsWith("POST / HTTP/1.0\r\n"));
        // The 16 bytes are 5 for conf=, 7 for {"a":1} and 4 for two CR LF pairs. The single LF at
        // the end of the file is not sent as it stands.
        QVERIFY(r[0].endsWith(
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 16\r\n\r\nconf={\"a\":1}\r\n\r\n"));
        // Both commands share one client, which keeps the content type set for the write, so even
        // the later GET carries it.
        QVERIFY(r[1].contains("\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    }

    void writeOfAMissingFile()
    {
        CommandsFixture fx;
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BSendConfigVektanClick();
        QCOMPARE(fx.ui.calls.last(),
                 QStringLiteral("error: Ошибка! Файл конфигурации не найден или недоступен для чтения"));
        // The file is read after the question but before the controller is contacted, so a missing
        // file opens no connection.
        QCOMPARE(fx.fake.connectionCount(), 0);
    }

    void writeFailure()
    {
        CommandsFixture fx;
        fx.writeBytes(QStringLiteral("office.txt"), "{}");
        // The reply has no length, so closing the connection marks its end.
        fx.fake.answer("HTTP/1.0 500 Internal Error\r\n\r\n", FakeController::End::Close);
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BSendConfigVektanClick();
        // The box ends with the status code and the controller's own words for it, taken from the
        // status line.
        QCOMPARE(fx.ui.calls.last(),
                 QStringLiteral("error: Ошибка при попытке отправки конфигурации на контроллер ") + fx.where() +
                     QStringLiteral("\rПроверьте доступность контроллера с указанным адресом.\r\r500 Internal Error"));
    }

    void cancelEndsSilentlyAndStoresNothing()
    {
        CommandsFixture fx;
        fx.writeBytes(QStringLiteral("office.txt"), "old");
        // Announces 100 bytes, sends 7 and then falls silent, so the read is still waiting when
        // the cancel comes.
        fx.fake.answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", FakeController::End::Silent);
        fx.ui.confirmAnswers.enqueue(true);
        // Pressed while the read waits for the rest of the reply.
        fx.ui.cancelProgressWhen = [&fx] { return !fx.fake.requests().isEmpty(); };
        fx.commands.BFetchConfigVektanClick();
        QCOMPARE(fx.ui.calls.size(), 2); // the question and the progress box, no message
        QVERIFY(fx.ui.calls.last().startsWith(QStringLiteral("progress: ")));
        QCOMPARE(fx.readBytes(QStringLiteral("office.txt")), QByteArray("old"));
        // The connection must not be kept for later use, because the unread rest of this reply
        // could then be taken for the start of the next one.
        QVERIFY(!fx.client.hasOpenConnection());
    }
};

QTEST_GUILESS_MAIN(TestControllerCommands)
#include "tst_controller_commands.moc"
