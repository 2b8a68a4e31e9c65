/*
 * Checks the directory dialog and the function that creates the chosen directory. The dialog
 * decides where to start and asks before accepting a path that does not exist, but creates nothing
 * itself; forceDirectories does that afterwards and reports failure by throwing.
 */
#include "app/directory_dialog.h"
#include "common/app_error.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

class TestDirectoryChooser : public QObject {
    Q_OBJECT
private slots:
    void startDirectory()
    {
        QTemporaryDir tmp;
        QCOMPARE(DirectoryDialog::startDirectory(tmp.path()), tmp.path());
        // An empty or missing start directory falls back to the current one.
        QCOMPARE(DirectoryDialog::startDirectory(QString()), QDir::currentPath());
        QCOMPARE(DirectoryDialog::startDirectory(tmp.path() + QStringLiteral("/missing")), QDir::currentPath());
    }

    void okOnMissingDirectoryAsksFirst()
    {
        QTemporaryDir tmp;
        QStringList asked;
        bool answer = false;
        // The callback reads answer by reference, so the test can switch from No to Yes between
        // two calls of accept.
        DirectoryDialog dialog(tmp.path(), [&](const QString& q) {
            asked << q;
            return answer;
        });
        QCOMPARE(dialog.path(), tmp.path());

        dialog.show();
        dialog.accept(); // an existing directory needs no question
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(asked.isEmpty());

        // Clears the Accepted left by the first round; otherwise the check for Rejected below
        // could not pass after a No.
        dialog.setResult(QDialog::Rejected);
        dialog.show();
        const QString missing = tmp.path() + QStringLiteral("/a/b");
        dialog.nameEdit()->setText(missing);
        dialog.accept(); // No: back to the dialog
        QCOMPARE(asked, QStringList{QStringLiteral("The specified directory does not exist. Create it?")});
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        answer = true;
        dialog.accept();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.path(), missing);
        QVERIFY(!QFileInfo::exists(missing)); // created by the caller after acceptance
    }

    void forceDirectories_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("created");
        // The temporary directory does not exist yet when rows are built, so "ABS:" marks where
        // the test puts its path.
        QTest::newRow("nested absolute") << "ABS:x/y/z" << false << true;
        QTest::newRow("trailing slash") << "ABS:t/" << false << true;
        QTest::newRow("existing") << "ABS:" << false << true;
        QTest::newRow("empty") << "" << true << false;
        QTest::newRow("bare missing name") << "nosuchdir_here" << true << false;
        // Neither an exception nor a directory: the one row where success creates nothing.
        QTest::newRow("short name taken as is") << "q" << false << false;
    }

    void forceDirectories()
    {
        QFETCH(QString, relative);
        QFETCH(bool, fails);
        QFETCH(bool, created);
        QTemporaryDir tmp;
        QString path = relative;
        if (path.startsWith(QStringLiteral("ABS:")))
            path = tmp.path() + u'/' + path.mid(4);
        bool threw = false;
        try {
            ::forceDirectories(path);
        } catch (const AppError& e) {
            threw = true;
            QCOMPARE(e.message(), QStringLiteral("Unable to create directory"));
        }
        QCOMPARE(threw, fails);
        // An empty path names no directory to look at, so the exception is the whole check there.
        if (!path.isEmpty())
            QCOMPARE(QFileInfo(path).isDir(), created);
    }
};

QTEST_MAIN(TestDirectoryChooser)
#include "tst_directory_chooser.moc"
