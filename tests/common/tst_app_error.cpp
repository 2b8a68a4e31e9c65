/*
 * Checks how an error message is finished for display and how runGuarded turns escaping exceptions
 * into such messages. The data rows fix when a full stop is added; the guard test then expects the
 * same ending on what the scripted UI records.
 */
#include "common/app_error.h"
#include "tests/support/scripted_ui.h"

#include <QTest>
#include <stdexcept>

class TestAppError : public QObject {
    Q_OBJECT
private slots:
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");

        QTest::newRow("ends in a letter") << "Unable to create directory"
                                          << "Unable to create directory.";
        QTest::newRow("ends in Cyrillic") << "Ошибка"
                                          << "Ошибка.";
        QTest::newRow("ends in a digit") << "I/O error 5"
                                         << "I/O error 5.";
        QTest::newRow("ends in apostrophe") << "Failed to get data for 'MakeBackups'"
                                            << "Failed to get data for 'MakeBackups'";
        QTest::newRow("ends in full stop") << "Done."
                                           << "Done.";
        QTest::newRow("ends in exclamation") << "Stop!"
                                             << "Stop!";
        QTest::newRow("ends in bracket") << "(x)"
                                         << "(x)";
        QTest::newRow("ends in blank") << "text "
                                       << "text ";
        // The slash, 2F, directly follows the full stop, 2E, in the character table. The rows
        // ending in a character up to 2E stay as they are, and those ending above it gain a full
        // stop.
        QTest::newRow("ends in slash") << "a/"
                                       << "a/.";
        QTest::newRow("empty") << ""
                               << "";
    }

    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(applicationErrorText(message), shown);
    }

    void guardShowsEscapingErrorsAndReportsThem()
    {
        ScriptedUi ui;
        bool after = false;
        QVERIFY(!runGuarded(ui, [&] {
            throw AppError(QStringLiteral("Unable to create directory"));
            after = true;
        }));
        QVERIFY(!after);
        // An exception of a foreign type is reported in the same way as an AppError, through its
        // what() text.
        QVERIFY(!runGuarded(ui, [] { throw std::runtime_error("boom"); }));
        // A body that ends normally gives true and adds no message, so two entries are expected
        // after three calls.
        QVERIFY(runGuarded(ui, [] {}));
        QCOMPARE(ui.calls, QStringList({"application error: Unable to create directory.", "application error: boom."}));
    }
};

// Nothing here needs an application object or an event loop.
QTEST_APPLESS_MAIN(TestAppError)
#include "tst_app_error.moc"
