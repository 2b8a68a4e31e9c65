/*
 * Runs the configuration store against real files and checks both what the store returns and what
 * lies on disk afterwards. A typical test puts raw bytes into the fixture's directory, calls the
 * store to read, save, list or clean up, then compares the text or failure with the bytes and
 * entries left there. Reading turns line breaks into CR LF and ends at a NUL; saving writes under
 * a temporary name and puts the file in place on commit. Several tests hold locks, streams or save
 * objects open across later calls, so the order of their steps is part of what they check. Tables
 * of rows feed the tests that have a matching data function.
 */
#include "common/text_lines.h"
#include "config_store/store_failures.h"
#include "config_store/text_file.h"
#include "tests/support/store_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

// The class has no fields, and the tests that touch the disk each build their own StoreFixture, so
// nothing carries over from one test or row to the next. Qt Test calls a slot ending in _data
// first and then runs its partner once per row.
class TestConfigFiles : public QObject {
    Q_OBJECT
private slots:
    // Plain string building, with paths that need not exist. The directory is joined to the name
    // by adding a slash without looking at what is already there.
    void paths()
    {
        ConfigStore store;
        StoreSettings& state = store.settings();
        state.setConfigsDir(QStringLiteral("/home/op/configs"));
        QCOMPARE(store.getConfigFileName(QStringLiteral("office")), QStringLiteral("/home/op/configs/office.txt"));
        // A directory that already ends in a slash therefore comes back with two.
        state.setConfigsDir(QStringLiteral("/home/op/configs/"));
        QCOMPARE(store.getConfigsDir(), QStringLiteral("/home/op/configs//"));
        // With an empty directory the added slash is all that is left, so the name lands in the
        // root: "a" becomes "/a.txt".
        state.setConfigsDir(QString());
        QCOMPARE(store.getConfigFileName(QStringLiteral("a")), QStringLiteral("/a.txt"));
    }

    // Each row pairs the bytes on disk with the text a read must give. CR LF, a lone CR and a lone
    // LF each count as one break and come out as CR LF, a last line without a break gains one, the
    // first NUL ends the text, and a file without text reads as "{}".
    void readingRules_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("zero bytes") << QByteArray() << QByteArray("{}");
        // The length is passed because a constructor given just the literal would stop at the NUL
        // and leave an empty array.
        QTest::newRow("NUL first") << QByteArray("\0abc", 4) << QByteArray("{}");
        // A file that really holds "{}" gains a break like other text, which tells it apart from
        // the bare "{}" returned for a file without text.
        QTest::newRow("braces without break") << QByteArray("{}") << QByteArray("{}\r\n");
        QTest::newRow("LF breaks") << QByteArray("a\nb") << QByteArray("a\r\nb\r\n");
        QTest::newRow("CR breaks") << QByteArray("a\rb\r") << QByteArray("a\r\nb\r\n");
        QTest::newRow("CR LF kept") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
        // LF followed by CR is no pair: the LF ends the line "a" and the CR ends an empty line
        // after it.
        QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb\r\n");
        // The first CR stands alone and the second pairs with the LF, so three bytes make two
        // breaks, not three.
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\r\n\r\nb\r\n");
        QTest::newRow("NUL cuts the text") << QByteArray("ab\0cd\nef", 8) << QByteArray("ab\r\n");
        // The text before the NUL already ends in a break, so none is added; in the row above,
        // "ab" had none and gained one.
        QTest::newRow("NUL after a break") << QByteArray("ab\n\0x", 5) << QByteArray("ab\r\n");
        QTest::newRow("single LF") << QByteArray("\n") << QByteArray("\r\n");
        QTest::newRow("empty lines") << QByteArray("\r\n\r\n") << QByteArray("\r\n\r\n");
        QTest::newRow("CR LF, then a lone LF") << QByteArray("a\r\nb\nc") << QByteArray("a\r\nb\r\nc\r\n");
        QTest::newRow("CR LF, then a lone CR") << QByteArray("a\r\nb\rc\r\n") << QByteArray("a\r\nb\r\nc\r\n");
        QTest::newRow("NUL after CR LF lines") << QByteArray("a\r\nb\r\n\0z\r\n", 9) << QByteArray("a\r\nb\r\n");
        // A line is 102 bytes, so 3000 of them make 306000 bytes, far more than the short rows.
        const QByteArray line = QByteArray(100, 'x') + "\r\n";
        QTest::newRow("300 KiB of CR LF lines") << line.repeated(3000) << line.repeated(3000);
        // Dropping the last two bytes removes exactly the final CR LF, which the read must put
        // back.
        QTest::newRow("300 KiB, no last break") << line.repeated(3000).chopped(2) << line.repeated(3000);
        QTest::newRow("300 KiB of LF lines") << QByteArray(100, 'x').append('\n').repeated(3000) << line.repeated(3000);
        // These bytes are not valid UTF-8. They must pass through as they are, with nothing but
        // the breaks changed, so the conversion may not decode the text.
        QTest::newRow("high bytes untouched")
            << QByteArray("\xCF\xF0\xE8\n\xFF") << QByteArray("\xCF\xF0\xE8\r\n\xFF\r\n");
    }

    // The bytes are written raw, not through a save, so the conversion seen here is the read's
    // own.
    void readingRules()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), bytes);
        const Result<QByteArray> read = fx.store.fetchConfigTextFromFile(QStringLiteral("c"));
        QVERIFY(read.ok());
        QCOMPARE(read.value(), text);
    }

    // Bytes read from a file come in pieces: every cut, a CR ending one piece and its LF
    // beginning the next among them, gives the text of the whole.
    void readingRulesInPieces_data() { readingRules_data(); }

    // Works in memory: the same pieces go to CrLfLines, which produces the text, and to
    // TextMeasure, which must reach the same size without producing it. Both are held against the
    // conversion of the whole input.
    void readingRulesInPieces()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        const QByteArray expected = text == "{}" ? QByteArray() : text; // "{}" stands for no text
        QCOMPARE(configTextFromBytes(bytes), expected);
        QList<qsizetype> cuts;
        // Short inputs are cut at each position, so a row such as "a\r\r\nb" is split before,
        // between and after its break bytes.
        for (qsizetype at = 1; at < bytes.size() && at < 64; ++at)
            cuts << at;
        // Long inputs get two more cuts. For 306000 bytes these are 153000, exactly between two
        // lines, and 305999, between the last CR and its LF.
        if (bytes.size() > 64)
            cuts << bytes.size() / 2 << bytes.size() - 1;
        QList<QList<qsizetype>> splits{{}}; // none, each single cut, one byte a piece, random
        for (const qsizetype cut : cuts)
            splits << QList<qsizetype>{cut};
        // One byte a piece separates each CR from its LF. For an empty input the list stays empty
        // and merely repeats the uncut run.
        QList<qsizetype> everyByte;
        for (qsizetype at = 1; at < bytes.size(); ++at)
            everyByte << at;
        splits << everyByte;
        // The seed is the input's size, so a row gets the same cuts on each run and a failure can
        // be repeated.
        QRandomGenerator random(quint32(bytes.size()));
        QList<qsizetype> randomCuts;
        // Steps are 1 to 5000 bytes; the added 1 keeps two cuts from falling on the same place.
        for (qsizetype at = 1 + random.bounded(5000); at < bytes.size(); at += 1 + random.bounded(5000))
            randomCuts << at;
        splits << randomCuts;
        for (const QList<qsizetype>& split : splits) {
            // Both objects carry state from piece to piece, such as whether a CR came last, so
            // each split needs fresh ones.
            CrLfLines lines;
            TextMeasure measure;
            QByteArray converted;
            const auto append = [&converted](QByteArrayView run) { converted.append(run); };
            qsizetype from = 0;
            // The loop runs once more than there are cuts, the last round taking what is left.
            // Cuts 1 and 3 in four bytes give pieces of 1, 2 and 1 bytes; with no cuts the whole
            // input is one piece, even an empty one.
            for (qsizetype i = 0; i <= split.size(); ++i) {
                const qsizetype to = i < split.size() ? split[i] : bytes.size();
                const QByteArrayView piece = QByteArrayView(bytes).sliced(from, to - from);
                lines.feed(piece, append);
                measure.feed(piece);
                from = to;
            }
            // The end has to be announced: until then a last line without a break might still go
            // on in another piece, so its missing CR LF cannot be added.
            lines.finish(append);
            measure.finish();
            QCOMPARE(converted, expected);
            QCOMPARE(measure.size(), qint64(expected.size()));
            // As stored exactly when the text is the bytes, perhaps with the last CR LF added.
            const QByteArray stored = bytes.left(measure.storedBytes()) + (measure.addsLastBreak() ? "\r\n" : "");
            // For "ab" the two stored bytes plus an added CR LF are the text, so it is as stored.
            // For "a\nb" no beginning of the bytes can match "a\r\nb\r\n", so it must be reported
            // as needing conversion.
            QCOMPARE(measure.isAsStored(), stored == expected);
        }
    }

    // The asStored column says whether the file's own bytes, up to a NUL or the end, can be sent
    // unchanged with at most a last CR LF added.
    void largeTextsAreReadFromTheirFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asStored");
        const QByteArray line = QByteArray(62, 'x') + "\r\n"; // 64 bytes: breaks fall on piece edges
        const QByteArray lines = line.repeated(8192);         // 512 KiB
        QTest::newRow("CR LF lines") << lines << true;
        QTest::newRow("no last break") << lines.chopped(2) << true;
        // Without a single break in 600 KiB, a reader that waits for line ends would have to hold
        // the whole text; it still counts as stored because the last break is the sole addition.
        QTest::newRow("one long line") << QByteArray(600 * 1024, 'l') << true;
        QTest::newRow("LF lines") << QByteArray(lines).replace("\r\n", "\n") << false;
        QTest::newRow("CR lines") << QByteArray(lines).replace("\r\n", "\r") << false;
        QByteArray crAtEdge = lines;
        crAtEdge[64 * 1024 - 1] = '\r'; // a lone CR ending the first piece read
        QTest::newRow("lone CR at a piece's end") << crAtEdge << false;
        QByteArray lfAtEdge = lines;
        lfAtEdge[64 * 1024] = '\n'; // after the CR LF that ends the first piece
        QTest::newRow("lone LF at a piece's start") << lfAtEdge << false;
        QByteArray nul = lines;
        nul[300 * 1024 + 5] = '\0';
        QTest::newRow("NUL in the middle") << nul << true;
        // Here the text ends with a complete line just before the NUL, so neither the tail nor a
        // further break belongs to it.
        QTest::newRow("NUL right after a line") << lines.left(300 * 1024) + QByteArray(1, '\0') + "tail" << true;
    }

    // A text too large to be held is measured, then read again from its file as it goes out:
    // as it lies when its bytes are the text, converted piece by piece when they are not.
    void largeTextsAreReadFromTheirFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asStored);
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), bytes);
        // The expected text comes from the in-memory conversion, which readingRulesInPieces checks
        // against the table of rules.
        const QByteArray text = configTextFromBytes(bytes);
        const std::unique_ptr<TextFile> file = fx.store.openConfigText(QStringLiteral("c"));
        QCOMPARE(file->status(), TextFile::Status::Read);
        // Without this the test could pass on a text kept in memory and never exercise the second
        // read of the file.
        QVERIFY(!file->isHeld());
        // The size is that of the text, not of the file, and is known before any text is read out.
        // In the LF row 8192 lines of 63 bytes lie on disk as 516096 bytes, while the text has
        // 524288.
        QCOMPARE(file->size(), qint64(text.size()));
        QCOMPARE(file->isAsStored(), asStored);
        if (asStored)
            QCOMPARE(bytes.left(file->storedBytes()) + (file->addsLastBreak() ? "\r\n" : ""), text);
        QByteArray read;
        int pieces = 0;
        QVERIFY(file->readText([&](QByteArrayView piece) {
            read += piece;
            ++pieces;
            return true;
        }));
        QVERIFY(read == text);
        QVERIFY(pieces > 1); // never the whole text at once
    }

    // Both ways of keeping a text are covered: a small one held in memory and a 512 KiB one read
    // again from its file.
    void textBeingSentDoesNotHoldOffSaves_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("small, held") << QByteArray("{\"a\":1}\n");
        QTest::newRow("large, read again") << QByteArray(62, 'x').append("\r\n").repeated(8192);
    }

    // Once measured, the text is the open file's: a save replaces the file by another and
    // never writes into it, so a slow answer needs no lock.
    void textBeingSentDoesNotHoldOffSaves()
    {
        QFETCH(QByteArray, bytes);
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), bytes);
        const std::unique_ptr<TextFile> file = fx.store.openConfigText(QStringLiteral("c"));
        QCOMPARE(file->status(), TextFile::Status::Read);
        // The TextFile is still open here. A lock left on the file, even a shared one, would make
        // this save fail as busy, as saveFailsAtOnceWhileFileIsInUse shows.
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "new"));
        QByteArray read;
        // The read begins after the replacement. The open descriptor still leads to the old file,
        // whose contents stay until it is closed, although its name now belongs to the new one.
        QVERIFY(file->readText([&](QByteArrayView piece) {
            read += piece;
            return true;
        }));
        QVERIFY(read == configTextFromBytes(bytes)); // the text it had when measured
        // A fresh open goes by name and so finds the new file.
        const Result<QByteArray> fetched = fx.store.fetchConfigTextFromFile(QStringLiteral("c"));
        QVERIFY(fetched.ok());
        QCOMPARE(fetched.value(), QByteArray("new\r\n"));
    }

    // The rows come from a JSON file named by the TEXT_RULES_FILE macro. Each gives the text
    // handed to the save, the bytes it must leave and the text a read then returns; two more tests
    // below reuse the table.
    void saveRoundTrips_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<QByteArray>("readBack");

        // One table for the server and the page, so the two cannot drift apart unnoticed.
        QFile file(QStringLiteral(TEXT_RULES_FILE));
        QVERIFY2(file.open(QIODevice::ReadOnly), TEXT_RULES_FILE);
        QJsonParseError error{};
        const QJsonDocument rules = QJsonDocument::fromJson(file.readAll(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QJsonArray rows = rules.object().value(QStringLiteral("storeAndReadBack")).toArray();
        // A missing or misspelt key yields an empty array rather than an error, so the count is
        // what keeps the tests from running on no rows.
        QVERIFY(rows.size() >= 10);
        for (const QJsonValue& row : rows) {
            // JSON strings hold Unicode text, so bytes that are not UTF-8 cannot appear in this
            // table; readingRules covers those with a row of its own.
            const QJsonObject r = row.toObject();
            QTest::newRow(qPrintable(r.value(QStringLiteral("name")).toString()))
                << r.value(QStringLiteral("text")).toString().toUtf8()
                << r.value(QStringLiteral("onDisk")).toString().toUtf8()
                << r.value(QStringLiteral("readBack")).toString().toUtf8();
        }
    }

    void saveRoundTrips()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, onDisk);
        QFETCH(QByteArray, readBack);
        StoreFixture fx;
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), text));
        // The disk is checked before reading back, because a read repairs line breaks and would
        // hide a save that wrote the wrong ones.
        QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), onDisk);
        const Result<QByteArray> read = fx.store.fetchConfigTextFromFile(QStringLiteral("c"));
        QVERIFY(read.ok());
        QCOMPARE(read.value(), readBack);

        // Saving what was read changes nothing any more: no break is added per round trip.
        // ("{}" stands for no text; stored, it is a text of its own and gains its break.)
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), read.value()));
        const Result<QByteArray> again = fx.store.fetchConfigTextFromFile(QStringLiteral("c"));
        QVERIFY(again.ok());
        // An empty file reads as "{}"; saving that writes "{}\r\n", which is then read unchanged.
        // Other rows must come back exactly as before.
        QCOMPARE(again.value(), readBack == "{}" ? QByteArray("{}\r\n") : readBack);
        QCOMPARE(fx.entries(), QStringList{QStringLiteral("c.txt")});
    }

    // A store writes its text as it arrives: the file must not depend on the pieces.
    void saveInPieces_data() { saveRoundTrips_data(); }

    // Drives ConfigSave directly: write takes pieces of any length, and commit completes the text
    // and puts it in place of the old file.
    void saveInPieces()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, onDisk);
        // One byte a piece splits each CR LF, while two and three bytes move the cuts to other
        // places in the text.
        for (const qsizetype pieceSize : {1, 2, 3}) {
            StoreFixture fx;
            // The earlier content is there so that a save touching the file before commit would
            // show.
            fx.writeBytes(QStringLiteral("c.txt"), "old");
            ConfigSave save(fx.store, QStringLiteral("c"));
            // An empty text makes no write call at all, so commit alone must leave the right file.
            for (qsizetype at = 0; at < text.size(); at += pieceSize)
                QVERIFY(save.write(QByteArrayView(text).sliced(at, std::min(pieceSize, text.size() - at))));
            QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), QByteArray("old")); // nothing in place yet
            QVERIFY(save.commit());
            QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), onDisk);
            QCOMPARE(fx.entries(), QStringList{QStringLiteral("c.txt")});
        }
    }

    // A file holds what a save of the text leaves: the pull then writes nothing.
    void savedTextComparesSame_data() { saveRoundTrips_data(); }

    void savedTextComparesSame()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, onDisk);
        StoreFixture fx;
        // Asked first, while the directory is empty: a missing file has an answer of its own,
        // apart from a differing one.
        QCOMPARE(fx.store.compareWithSavedText(QStringLiteral("c"), text), ConfigStore::SavedText::NoFile);
        // The expected bytes are laid down by hand, so this comparison does not lean on the save;
        // the real save below then ties the two together.
        fx.writeBytes(QStringLiteral("c.txt"), onDisk);
        QCOMPARE(fx.store.compareWithSavedText(QStringLiteral("c"), text), ConfigStore::SavedText::Same);
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), text));
        QCOMPARE(fx.store.compareWithSavedText(QStringLiteral("c"), text), ConfigStore::SavedText::Same);
    }

    // The comparison is between the bytes on disk and the bytes a save would write. Two files that
    // read as the same text can therefore still differ, as the first and third rows do.
    void savedTextComparesDifferent_data()
    {
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no line end on disk") << QByteArray("{}") << QByteArray("{}");
        QTest::newRow("one more line end on disk") << QByteArray("{}\r\n\r\n") << QByteArray("{}");
        QTest::newRow("LF where the save writes CR LF") << QByteArray("{}\n") << QByteArray("{}\r\n");
        // Both sides come to 9 bytes once the save's CR LF is counted, so comparing sizes is not
        // enough.
        QTest::newRow("one byte differs, same length") << QByteArray("{\"a\":1}\r\n") << QByteArray("{\"a\":2}");
        // A save of an empty text does not leave a file of zero bytes, so the two are not the
        // same.
        QTest::newRow("empty file, empty text") << QByteArray() << QByteArray();
        // The four bytes on disk match the beginning of the text; a comparison that ended with the
        // file would wrongly find them equal.
        QTest::newRow("the text is longer") << QByteArray("{}\r\n") << QByteArray("{}\r\n{}");
    }

    void savedTextComparesDifferent()
    {
        QFETCH(QByteArray, onDisk);
        QFETCH(QByteArray, text);
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), onDisk);
        QCOMPARE(fx.store.compareWithSavedText(QStringLiteral("c"), text), ConfigStore::SavedText::Different);
    }

    // Something that is no file can never hold the text; nor can a file nobody may read.
    void savedTextAgainstNoPlainFile()
    {
        StoreFixture fx;
        QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("d.txt")));
        // The name is taken, so the answer is Different and not NoFile.
        QCOMPARE(fx.store.compareWithSavedText(QStringLiteral("d"), QByteArray()), ConfigStore::SavedText::Different);
        // These are exactly the bytes a save of "{}" leaves, so the missing read permission is the
        // one thing that can make the answer Different.
        fx.writeBytes(QStringLiteral("c.txt"), "{}\r\n");
        QVERIFY(QFile::setPermissions(fx.path(QStringLiteral("c.txt")), QFileDevice::WriteOwner));
        if (::geteuid() != 0) // root reads it all the same
            QCOMPARE(fx.store.compareWithSavedText(QStringLiteral("c"), "{}"), ConfigStore::SavedText::Different);
    }

    void saveNotCommittedLeavesNothing()
    {
        StoreFixture fx;
        // Backups are on so that one made before commit would show among the entries.
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("c.txt"), "old");
        {
            // The inner block ends the save object's life without a commit, and its destructor has
            // to take the temporary file away.
            ConfigSave save(fx.store, QStringLiteral("c"));
            QVERIFY(save.write(QByteArray(100000, 'n')));
            QCOMPARE(fx.entries().size(), 2); // the text so far, under a temporary name
        }
        QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), QByteArray("old"));
        QCOMPARE(fx.entries(), QStringList{QStringLiteral("c.txt")}); // no backup, no temporary file
    }

    void readOutcomes()
    {
        StoreFixture fx;
        const Result<QByteArray> none = fx.store.fetchConfigTextFromFile(QStringLiteral("none"));
        QVERIFY(!none.ok());
        QCOMPARE(none.error(), kConfigFileMissing);

        // A directory with a configuration's name gives the same error as no entry at all.
        QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("dir.txt")));
        const Result<QByteArray> dir = fx.store.fetchConfigTextFromFile(QStringLiteral("dir"));
        QVERIFY(!dir.ok());
        QCOMPARE(dir.error(), kConfigFileMissing);

        // A file a save holds is read all the same: saves replace a file, never write into it.
        fx.writeBytes(QStringLiteral("held.txt"), "{\"a\":1}");
        HeldFile writer(fx.path(QStringLiteral("held.txt")), true);
        // If the lock had not been taken, the read below would succeed without proving anything.
        QVERIFY(writer.locked());
        const Result<QByteArray> held = fx.store.fetchConfigTextFromFile(QStringLiteral("held"));
        QVERIFY(held.ok());
        QCOMPARE(held.value(), QByteArray("{\"a\":1}\r\n"));
        QCOMPARE(fx.store.configFileStatus(QStringLiteral("held")), ConfigFileStatus::Found);

        // Readers do not shut out other readers.
        fx.writeBytes(QStringLiteral("shared.txt"), "1");
        HeldFile reader(fx.path(QStringLiteral("shared.txt")), false);
        QVERIFY(reader.locked());
        const Result<QByteArray> shared = fx.store.fetchConfigTextFromFile(QStringLiteral("shared"));
        QVERIFY(shared.ok());
        QCOMPARE(shared.value(), QByteArray("1\r\n"));
    }

    void saveFailsAtOnceWhileFileIsInUse_data()
    {
        QTest::addColumn<bool>("exclusive");
        QTest::newRow("held by a reader") << false;
        QTest::newRow("held by a writer") << true;
    }

    // A save wants the file to itself, so even a reader's shared lock refuses it. It must report
    // Busy at once instead of waiting, and leave neither a changed file nor a temporary one.
    void saveFailsAtOnceWhileFileIsInUse()
    {
        QFETCH(bool, exclusive);
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), "old");
        HeldFile other(fx.path(QStringLiteral("c.txt")), exclusive);
        QVERIFY(other.locked());
        const Result<void> saved = fx.store.saveConfigTextToFile(QStringLiteral("c"), "new");
        QVERIFY(!saved);
        QCOMPARE(saved.kind(), FailureKind::Busy);
        QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), QByteArray("old"));
        QCOMPARE(fx.entries(), QStringList{QStringLiteral("c.txt")});
    }

    // A save's hold on the file ends when its text is in place, not when the save object goes.
    void saveLetsGoOfTheFileOnceItIsInPlace()
    {
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("c.txt"), "v0");
        ConfigSave first(fx.store, QStringLiteral("c"));
        // The pieces are written and committed while `first` stays in scope to the end of the
        // test; a lock kept until its destructor would make the next save fail as busy.
        QVERIFY(first.write("v1"));
        QVERIFY(first.commit());
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v2")); // `first` is still alive
        QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), QByteArray("v2\r\n"));
    }

    // Readers never fail while saves replace the file, and every save that succeeds has its
    // backup; two saves at once may refuse one another, never lose a text or mix two.
    void readsAndSavesAtTheSameTime()
    {
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        const QByteArray large = QByteArray(500 * 1024, 'L'); // read again as it is sent
        const QByteArrayList texts{"small", large, "other"};
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), texts[0]));
        // A read is whole when it equals one of the three texts with its added break. A mixture of
        // two texts, or a part of one, matches none.
        const auto isWhole = [&texts](const QByteArray& read) {
            return std::any_of(texts.begin(), texts.end(), [&](const QByteArray& t) { return read == t + "\r\n"; });
        };

        constexpr int kSavesEach = 150;
        std::atomic<int> saved{0};
        std::atomic<int> refusedWrongly{0};
        std::atomic<int> writersLeft{2};
        // The offsets make the writers start on different texts: one begins small, large, other
        // and the second large, other, small. Results are counted in atomics and checked on the
        // test's own thread, since a QVERIFY in here would merely return from the lambda.
        const auto writer = [&](int offset) {
            for (int i = 0; i < kSavesEach; ++i) {
                const Result<void> result =
                    fx.store.saveConfigTextToFile(QStringLiteral("c"), texts[(i + offset) % texts.size()]);
                // A refusal is accepted in two forms, held by another or replaced meanwhile, and
                // the message and the kind must belong together. Anything else is counted as
                // wrong.
                if (result)
                    ++saved;
                else if ((result.error() != heldFailure().message || result.kind() != FailureKind::Busy) &&
                         (result.error() != replacedMeanwhileFailure().message ||
                          result.kind() != FailureKind::ReplacedMeanwhile))
                    ++refusedWrongly;
            }
            // Counted down after the last save, so the reading loop covers the whole time of
            // writing.
            --writersLeft;
        };
        std::thread a(writer, 0);
        std::thread b(writer, 1);
        int reads = 0;
        int failedReads = 0;
        int mixedReads = 0;
        // At least 50 reads are made even if both writers finish early.
        while (writersLeft > 0 || reads < 50) {
            const Result<QByteArray> text = fx.store.fetchConfigTextFromFile(QStringLiteral("c"));
            ++reads;
            if (!text)
                ++failedReads;
            else if (!isWhole(text.value()))
                ++mixedReads;
        }
        a.join();
        b.join();
        QCOMPARE(failedReads, 0);
        QCOMPARE(mixedReads, 0);
        QCOMPARE(refusedWrongly.load(), 0);
        // If no save had got through, the other counts would say nothing.
        QVERIFY(saved > 0);
        QVERIFY(isWhole(fx.readBytes(QStringLiteral("c.txt"))));
        // One backup for every text replaced: the first save made the file.
        QCOMPARE(fx.entries(QStringLiteral("backup")).size(), qsizetype(saved.load()));
        QCOMPARE(fx.entries(), QStringList({"backup", "c.txt"})); // no temporary file left
    }

    void failedWriteKeepsTheOldFileWhole()
    {
        StoreFixture fx;
        const QByteArray old(1000, 'o');
        fx.writeBytes(QStringLiteral("c.txt"), old);

        // The new text of 100000 bytes is meant to exceed the limit in force while the lambda
        // runs, so the write fails part way.
        const Result<void> saved = whileTheDiskIsFull(
            [&fx] { return fx.store.saveConfigTextToFile(QStringLiteral("c"), QByteArray(100000, 'n')); });

        QVERIFY(!saved);
        // EFBIG is what a write past the process's file size limit returns when the signal that
        // goes with it does not end the program.
        QCOMPARE(saved.failure().error, EFBIG); // the file size limit stands in for the full disk
        QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), old);
        QCOMPARE(fx.entries(), QStringList{QStringLiteral("c.txt")});
        // No half-written file may turn up as a configuration either.
        QCOMPARE(fx.store.listConfigNames(), QStringList{QStringLiteral("c")});
    }

    // A save makes the configurations directory itself when it is missing, but not its parents:
    // "new" appears, while "missing/deeper" fails and leaves no "missing" behind.
    void saveCreatesOneDirectoryLevel()
    {
        StoreFixture fx;
        fx.store.settings().setConfigsDir(fx.path(QStringLiteral("new")));
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("a"), "{}"));
        QCOMPARE(fx.readBytes(QStringLiteral("new/a.txt")), QByteArray("{}\r\n"));

        fx.store.settings().setConfigsDir(fx.path(QStringLiteral("missing/deeper")));
        QVERIFY(!fx.store.saveConfigTextToFile(QStringLiteral("a"), "{}"));
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("missing"))));
    }

    // None of these entries may be replaced, written into or backed up.
    void saveOverWhatIsNoPlainFileFailsAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("directory") << "directory";
        // Nobody reads this FIFO, so opening it for writing would wait for ever.
        QTest::newRow("FIFO without a reader") << "fifo";
        // With a reader present an open for writing would succeed, so waiting or failing in the
        // open cannot be what stops this save.
        QTest::newRow("FIFO with a reader") << "fifo read";
        QTest::newRow("character device") << "device";
    }

    void saveOverWhatIsNoPlainFileFailsAtOnce()
    {
        QFETCH(QString, kind);
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        // The calls below are plain POSIX ones and need the path in the file system's own
        // encoding.
        const QByteArray path = QFile::encodeName(fx.path(QStringLiteral("x.txt")));
        int reader = -1;
        if (kind == u"directory") {
            QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("x.txt")));
        } else if (kind == u"device") {
            if (::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) // /dev/null's numbers
                QSKIP("making a device node needs the right to do so");
        } else {
            QVERIFY(::mkfifo(path.constData(), 0600) == 0);
            // O_NONBLOCK lets the reading end open at once although nobody has the writing end.
            if (kind == u"fifo read")
                reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        // Taken before the save, so that a replacement under the same name shows as another inode,
        // or as another type in the mode.
        struct stat before {};
        QVERIFY(::stat(path.constData(), &before) == 0);

        const Result<void> saved = fx.store.saveConfigTextToFile(QStringLiteral("x"), "{}");
        QVERIFY(!saved);
        QCOMPARE(saved.kind(), FailureKind::NotPlainFile);

        struct stat after {};
        QVERIFY(::stat(path.constData(), &after) == 0);
        QCOMPARE(after.st_ino, before.st_ino); // still the same entry, nothing put in its place
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(fx.entries(), QStringList{QStringLiteral("x.txt")}); // no backup, no temporary file
        if (reader >= 0) {
            char byte;
            // Zero means the FIFO is empty and has no writer. A byte written by the save would
            // give 1, and a writing end still open would give -1.
            QCOMPARE(::read(reader, &byte, 1), ssize_t(0)); // nothing was written into it
            ::close(reader);
        }
    }

    void leftoversOfCutShortSavesAreRemoved_data()
    {
        // Names treated as leftovers end in ".txt", the store's own marker and six letters or
        // digits. The near misses have five or seven characters, a dash among the six, another
        // case or no ".txt", or a marker without its last dash.
        QTest::addColumn<QString>("when");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // Files of the user's, named like copies and like temporary files, and near misses of
        // our own temporary names: none of them is ever removed.
        const QStringList others{"c.txt",
                                 "c.txt.backup",
                                 "c.txt.123456",
                                 "c.txt.Ab3dE9",
                                 "c.txt.bak001",
                                 "c.txt.old123",
                                 "c.txt.v2Copy",
                                 "report.txt.Q1data",
                                 "c.txt.vektand-tmp-Ab3dE",
                                 "c.txt.vektand-tmp-Ab3dE9x",
                                 "c.txt.vektand-tmp-Ab3-E9",
                                 "c.TXT.vektand-tmp-Ab3dE9",
                                 "notes.vektand-tmp-Ab3dE9",
                                 "c.txt.vektand-tmpAb3dE9",
                                 "backup"};
        // A save clears the leftovers of its own configuration; the one belonging to "d" stays.
        QTest::newRow("next save of that configuration")
            << "save c"
            << others + QStringList{"c.txt.vektand-tmp-Ab3dE9", "c.txt.vektand-tmp-zzzzzz", "d.txt.vektand-tmp-Ab3dE9"}
            << others + QStringList{"d.txt.vektand-tmp-Ab3dE9"};
        // At start-up the leftovers of all configurations go, including that of the one whose name
        // is empty.
        QTest::newRow("start-up") << "start-up"
                                  << others + QStringList{"c.txt.vektand-tmp-Ab3dE9", "d.txt.vektand-tmp-x7Y8z9",
                                                          ".txt.vektand-tmp-Qq1Qq1"}
                                  << others;
        // Finished backups and names merely resembling temporary ones; the clean-up looks into
        // this directory too and must leave them.
        const QStringList backups{"backup/c_2024-03-05_14-07-09.txt", "backup/.backup-Zx81aQ",
                                  "backup/office_2024-03-05_14-07-09.txt.keep01",
                                  "backup/c_2024-03-05_14-07-09.txt.Ab3dE9"};
        QTest::newRow("backups cut short, at start-up")
            << "start-up" << others + backups + QStringList{"backup/c_2024-03-05_14-07-09.txt.vektand-tmp-Ab3dE9"}
            << others + backups;
    }

    // A program stopped during a save leaves its temporary file; it goes once nobody writes it.
    void leftoversOfCutShortSavesAreRemoved()
    {
        QFETCH(QString, when);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        StoreFixture fx;
        QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("backup")));
        // "backup" stands in the lists as an entry of the directory but was already made above, so
        // it gets no file.
        for (const QString& name : before) {
            if (name != u"backup")
                fx.writeBytes(name, "{}");
        }
        if (when == u"save c")
            QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "{}"));
        else
            fx.store.removeLeftoverTempFiles();

        // Entries of both directories go into one list, those of the inner one with their prefix,
        // to be compared with the row's names.
        QStringList left = fx.entries();
        for (const QString& name : fx.entries(QStringLiteral("backup")))
            left << QStringLiteral("backup/") + name;
        // Sorting both sides leaves the order in which names were collected or written in the
        // table without effect.
        left.sort();
        after.sort();
        QCOMPARE(left, after);
    }

    void temporaryFilesBeingWrittenStay_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("locked by its writer") << "write";
        QTest::newRow("locked by a reader") << "read";
        QTest::newRow("a directory") << "directory";
        QTest::newRow("a link") << "link";
    }

    // The name has the exact form of a leftover, so a lock, or being no plain file, is what has to
    // keep it.
    void temporaryFilesBeingWrittenStay()
    {
        QFETCH(QString, how);
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), "{}");
        const QString name = QStringLiteral("c.txt.vektand-tmp-Ab3dE9");
        const QByteArray path = QFile::encodeName(fx.path(name));
        int fd = -1;
        if (how == u"directory") {
            QVERIFY(QDir(fx.tmp.path()).mkdir(name));
        } else if (how == u"link") {
            QVERIFY(QFile::link(fx.path(QStringLiteral("c.txt")), fx.path(name)));
        } else {
            fx.writeBytes(name, "{\"half");
            fd = ::open(path.constData(), (how == u"write" ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
            QVERIFY(fd >= 0);
            // flock locks belong to the open file, not to the process, so this one also stands
            // against another descriptor the store opens in the same program.
            QVERIFY(::flock(fd, how == u"write" ? LOCK_EX : LOCK_SH) == 0);
        }
        // Both ways of cleaning are tried while the entry is protected: the start-up one and the
        // one that goes with a save of "c".
        fx.store.removeLeftoverTempFiles();
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "{}"));
        // Closing gives up the lock, so it must wait until both clean-ups have run.
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fx.entries(), QStringList({QStringLiteral("c.txt"), name}));
        QVERIFY(fx.store.listConfigNames() == QStringList{QStringLiteral("c")});
    }

    void status_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("status");

        // The `exists` column separates this row from the next, as both have empty bytes.
        QTest::newRow("no file") << QByteArray() << false << int(ConfigFileStatus::NotFound);
        QTest::newRow("zero bytes") << QByteArray() << true << int(ConfigFileStatus::Empty);
        // Empty is judged by the text, not by the file's size: these two bytes hold no text before
        // the NUL.
        QTest::newRow("NUL first") << QByteArray("\0x", 2) << true << int(ConfigFileStatus::Empty);
        QTest::newRow("braces without break are found") << QByteArray("{}") << true << int(ConfigFileStatus::Found);
        QTest::newRow("a lone break is found") << QByteArray("\r\n") << true << int(ConfigFileStatus::Found);
        QTest::newRow("content") << QByteArray("{\"a\":1}") << true << int(ConfigFileStatus::Found);
    }

    void status()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        QFETCH(int, status);
        StoreFixture fx;
        if (exists)
            fx.writeBytes(QStringLiteral("c.txt"), bytes);
        QCOMPARE(int(fx.store.configFileStatus(QStringLiteral("c"))), status);
    }

    // Whatever cannot be read as a plain file counts as missing, both for the status and for the
    // read, and neither call may block on it.
    void entriesOtherThanFilesAreNotFound()
    {
        StoreFixture fx;
        QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("x.txt")));
        // A FIFO nobody writes to would hold a blocking open forever.
        QVERIFY(::mkfifo(QFile::encodeName(fx.path(QStringLiteral("pipe.txt"))).constData(), 0600) == 0);
        // Named without ".txt", so it is reached as a configuration through the link alone.
        fx.writeBytes(QStringLiteral("real"), "{\"a\":1}");
        QVERIFY(QFile::link(fx.path(QStringLiteral("real")), fx.path(QStringLiteral("link.txt"))));
        // The link's target does not exist.
        QVERIFY(QFile::link(fx.path(QStringLiteral("gone")), fx.path(QStringLiteral("broken.txt"))));

        for (const char* name : {"x", "pipe", "broken"}) {
            QCOMPARE(fx.store.configFileStatus(QString::fromUtf8(name)), ConfigFileStatus::NotFound);
            const Result<QByteArray> text = fx.store.fetchConfigTextFromFile(QString::fromUtf8(name));
            QVERIFY(!text.ok());
            QCOMPARE(text.error(), kConfigFileMissing);
        }
        // A link to a plain file is read through.
        const Result<QByteArray> text = fx.store.fetchConfigTextFromFile(QStringLiteral("link"));
        QVERIFY(text.ok());
        QCOMPARE(text.value(), QByteArray("{\"a\":1}\r\n"));
    }

    // Listing goes by names alone: what ends in exactly ".txt" counts, whatever kind of entry it
    // is.
    void listingTrickyNames()
    {
        StoreFixture fx;
        for (const char* name :
             {"a.b.txt", ".txt", ".hidden.txt", "B.txt", "a.txt", "c.TXT", "notes.md", "d.txt.bak", "Ёлка.txt"})
            fx.writeBytes(QString::fromUtf8(name), "{}");
        QDir dir(fx.tmp.path());
        QVERIFY(dir.mkdir(QStringLiteral("x.txt")));
        QVERIFY(dir.mkdir(QStringLiteral("backup")));
        // Files in subdirectories are not listed; "backup" itself lacks the ending.
        fx.writeBytes(QStringLiteral("backup/inner.txt"), "{}");

        // Other kinds of entries count by their names too.
        QVERIFY(QFile::link(fx.path(QStringLiteral("gone")), fx.path(QStringLiteral("link.txt"))));
        QVERIFY(::mkfifo(QFile::encodeName(fx.path(QStringLiteral("pipe.txt"))).constData(), 0600) == 0);

        // ".txt" gives the empty name, and "a.b.txt" loses just its last ending. "x", "pipe" and
        // "link" are listed although reading such entries reports them as missing.
        QCOMPARE(fx.store.listConfigNames(),
                 QStringList({"", ".hidden", "a", "a.b", "B", "link", "pipe", "x", QStringLiteral("Ёлка")}));
    }

    // Names are ordered by the UTF-16 units of their upper-cased form, and by the original
    // spelling where those are equal. By units U+10400 begins with 0xD801 and so comes before the
    // full-width Z at U+FF3A, although its code point is higher.
    void listingOrderIsThatOfUpperCasedNames_data()
    {
        QTest::addColumn<QStringList>("listed");
        // "B" is 0x42 and "_" is 0x5F, so "ab" comes first; compared in lower case, with "b" at
        // 0x62, the order would be reversed.
        QTest::newRow("underscore after letters") << QStringList{"ab", "a_b"};
        QTest::newRow("digit before underscore") << QStringList{"a1", "a_1"};
        QTest::newRow("bracket after every letter") << QStringList{"a", "Z", "z1", "[x]", "_"};
        QTest::newRow("case alone: capital first") << QStringList{"B", "b", "c"};
        // Numbers are not read as numbers: "1" comes before "9".
        QTest::newRow("digits as characters") << QStringList{"10", "9"};
        // Yo is U+0401, ahead of the other capitals, which begin at U+0410, so it does not stand
        // in its alphabetical place.
        QTest::newRow("Cyrillic, Yo first") << QStringList{"ё", "Ёж", "а", "Ж", "я"};
        QTest::newRow("sharp s is not SS") << QStringList{"SS", "ß"};
        QTest::newRow("micro sign as Greek Mu") << QStringList{"µ", "Ν"};
        // Characters outside the BMP keep their case and sort by their UTF-16 units.
        QTest::newRow("outside the BMP") << QStringList{QStringLiteral("\U00010400x"), QStringLiteral("\U00010428y"),
                                                        "Ｚ"};
        // Names alike over their first characters, then told apart late, by case alone, or by length.
        QTest::newRow("long shared beginning")
            << QStringList{"controller-site-north-1", "Controller-site-north-10", "controller-site-north-2",
                           "CONTROLLER-SITE-NORTH-A", "controller-site-north-a",  "controller-site-north_"};
        QTest::newRow("long Cyrillic beginning")
            << QStringList{"Контроллер склада 1", "контроллер склада 1", "Контроллер склада 2", "Контроллер склада Я"};
        // Names of 16, 17 and 18 characters, each beginning with the one before when case is
        // ignored; the shorter comes first.
        QTest::newRow("prefix of another")
            << QStringList{"abcdefghijklmnop", "abcdefghijklmnopq", "ABCDEFGHIJKLMNOPQ1"};
    }

    void listingOrderIsThatOfUpperCasedNames()
    {
        QFETCH(QStringList, listed);
        StoreFixture fx;
        // Made in reverse, so the directory's own order does not help.
        for (auto it = listed.crbegin(); it != listed.crend(); ++it)
            fx.writeBytes(*it + QStringLiteral(".txt"), "{}");
        QCOMPARE(fx.store.listConfigNames(), listed);
    }

    void namesThatAreNotUtf8_data()
    {
        QTest::addColumn<QByteArray>("fileName"); // without ".txt"
        QTest::addColumn<QString>("shown");
        QTest::newRow("one letter") << QByteArray("caf\xE9") << QStringLiteral("cafй");
        // The literal is split before the "2" because a hex escape takes in each hex digit that
        // follows and would read it as part of the number.
        QTest::newRow("a Russian word") << QByteArray("\xCE\xF4\xE8\xF1 \xB9"
                                                      "2")
                                        << QStringLiteral("Офис №2");
    }

    // A configuration copied from a Windows machine: listed decoded as Windows-1251, and
    // every operation on the listed name reaches that file, byte for byte.
    void namesThatAreNotUtf8()
    {
        QFETCH(QByteArray, fileName);
        QFETCH(QString, shown);
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        const QByteArray file = fileName + ".txt";
        fx.writeNative(file, "{\"a\":1}");
        // A plainly named neighbour, to show that finding the other file does not disturb it.
        fx.writeBytes(QStringLiteral("plain.txt"), "{}");

        const QStringList listed = fx.store.listConfigNames();
        QCOMPARE(listed.size(), 2);
        QVERIFY2(listed.contains(shown), qPrintable(listed.join(u'|')));
        // The listed name must lead back to the bytes of the real file name; encoding it as UTF-8
        // would point to a file that does not exist.
        QCOMPARE(fx.store.configFilePath(shown), fx.nativePath(file));
        QCOMPARE(fx.store.configFileStatus(shown), ConfigFileStatus::Found);
        const Result<QByteArray> text = fx.store.fetchConfigTextFromFile(shown);
        QVERIFY(text.ok());
        QCOMPARE(text.value(), QByteArray("{\"a\":1}\r\n"));

        QVERIFY(fx.store.saveConfigTextToFile(shown, "{\"a\":2}"));
        QCOMPARE(fx.readNative(file), QByteArray("{\"a\":2}\r\n"));
        QByteArrayList expected{"backup", file, "plain.txt"};
        // Where the file sorts depends on the row: "caf..." falls between the other two, the
        // Russian word after them.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(fx.nativeEntries(), expected); // no second file
        const QByteArrayList backups = fx.nativeEntries("backup");
        QCOMPARE(backups.size(), 1);
        // The backup's name keeps the original bytes of the file name, not their UTF-8 form.
        QVERIFY2(backups.first().startsWith(fileName + '_'), backups.first().constData());
        QCOMPARE(fx.readNative("backup/" + backups.first()), QByteArray("{\"a\":1}"));

        // The history shows the backup under the listed name and reads that same file.
        const std::vector<ConfigBackup> history = fx.store.backups().listConfigBackups(shown).value();
        QCOMPARE(history.size(), size_t(1));
        // The 7 bytes on disk of {"a":1}, without the break a read adds.
        QCOMPARE(history.front().size, qint64(7));
        // The name a client would see is built from the shown name in UTF-8, so it differs in
        // bytes from the backup on disk; backupFilePath has to find the one from the other.
        const QString listedBackup =
            QString::fromUtf8(backupFileName(shown.toUtf8(), history.front().stamp(), history.front().seq));
        const Result<QByteArray> backupPath = fx.store.backups().backupFilePath(shown, listedBackup);
        QVERIFY(backupPath.ok());
        QCOMPARE(backupPath.value(), fx.nativePath("backup/" + backups.first()));
        // A backup is read by the same rules as a configuration, so its text gains a last break.
        const Result<QByteArray> backupText = ConfigStore::fetchConfigTextFromPath(backupPath.value());
        QVERIFY(backupText.ok());
        QCOMPARE(backupText.value(), QByteArray("{\"a\":1}\r\n"));
    }

    // Two files may show the same name, one in Windows-1251 and one in UTF-8. Both are listed, so
    // the name appears twice, but reading it gives the UTF-8 one.
    void aNameSpeltInUtf8TooMeansThatFile()
    {
        StoreFixture fx;
        fx.writeNative("caf\xE9.txt", "legacy");
        fx.writeNative("caf\xD0\xB9.txt", "utf-8"); // "cafй" in UTF-8
        QCOMPARE(fx.store.listConfigNames(), QStringList({QStringLiteral("cafй"), QStringLiteral("cafй")}));
        const Result<QByteArray> text = fx.store.fetchConfigTextFromFile(QStringLiteral("cafй"));
        QVERIFY(text.ok());
        QCOMPARE(text.value(), QByteArray("utf-8\r\n"));

        // A configuration that does not exist yet is made with a UTF-8 name.
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("новый"), "{}"));
        QCOMPARE(fx.readBytes(QStringLiteral("новый.txt")), QByteArray("{}\r\n"));
    }

    // A directory that is missing, or is in fact a plain file, gives an empty list and no failure.
    void listingOfUnusableDirectories()
    {
        StoreFixture fx;
        fx.store.settings().setConfigsDir(fx.path(QStringLiteral("missing")));
        QVERIFY(fx.store.listConfigNames().isEmpty());
        fx.writeBytes(QStringLiteral("plain"), "x");
        fx.store.settings().setConfigsDir(fx.path(QStringLiteral("plain")));
        QVERIFY(fx.store.listConfigNames().isEmpty());
    }

    // The calls report nothing, so the directory afterwards is what shows the outcome.
    void ensureDirectoryIsOneLevelAndSilent()
    {
        StoreFixture fx;
        ensureDirectory(QFile::encodeName(fx.path(QStringLiteral("one"))));
        QVERIFY(QFileInfo(fx.path(QStringLiteral("one"))).isDir());
        // Repeating the call for a directory that exists does no harm.
        ensureDirectory(QFile::encodeName(fx.path(QStringLiteral("one"))));
        // The parent "two" is missing, so nothing is made, not even the parent.
        ensureDirectory(QFile::encodeName(fx.path(QStringLiteral("two/three"))));
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("two"))));
        fx.writeBytes(QStringLiteral("file"), "x");
        // A plain file in the way stays as it is.
        ensureDirectory(QFile::encodeName(fx.path(QStringLiteral("file"))));
        QVERIFY(QFileInfo(fx.path(QStringLiteral("file"))).isFile());
    }
};

// Makes a main function with a QCoreApplication, so the tests run without a display. The moc
// output is included below because the Q_OBJECT class is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestConfigFiles)
#include "tst_config_files.moc"
