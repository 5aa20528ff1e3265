/*
 * Checks the helpers around mail storage: trimming text, choosing the sentence shown for an error,
 * keeping a JSON value in a file, and reordering a list in place. The file tests each work in a
 * temporary directory of their own and use Note as the stored type. The reordering tests compare
 * the in-place results, on one thread and on several, with a list built by plain copying.
 */
#include "core/store/EmailJSONFileStore.h"
#include "core/store/EmailStorageHelpers.h"
#include "json/JsonDecodingError.h"

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <numeric>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The least that the file store tests need from a stored type: toJson, fromJson and equality.
struct Note
{
    QString path;
    Date savedAt;

    bool operator==(const Note &) const = default;
    QJsonObject toJson() const { return {{u"path"_s, path}, {u"savedAt"_s, json::fromDate(savedAt)}}; }
    static Note fromJson(const QJsonValue &value)
    {
        json::ObjectReader reader(value);
        // Braced initialisers run from left to right, so path is read before savedAt.
        return Note{reader.string(u"path"_s), reader.date(u"savedAt"_s)};
    }
};

// Returns its text unchanged, even when empty, so a test can tell the error's own sentence from a
// substitute.
class SentenceError : public UserFacingError
{
public:
    explicit SentenceError(QString text)
        : m_text(std::move(text))
    {
    }
    QString displayMessage() const override { return m_text; }

private:
    QString m_text;
};

// A file that cannot be opened gives the same empty result as an empty file, so compare only with
// text that is not empty.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstEmailStorageHelpers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void blankTextCountsAsAbsent_data();
    void blankTextCountsAsAbsent();
    void displayMessagePrefersTheErrorsOwnSentence();
    void fileStoreRoundTripsInTheDefaultForm();
    void fileStoreReportsMissingAndDamagedFiles();
    void removingAMissingFileSucceeds();
    void permutingInPlaceMatchesACopyInOrder_data();
    void permutingInPlaceMatchesACopyInOrder();
};

void TstEmailStorageHelpers::blankTextCountsAsAbsent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::newRow("empty") << u""_s << std::optional<QString>();
    QTest::newRow("spaces, tabs, line feeds") << u" \t\n \r\n"_s << std::optional<QString>();
    QTest::newRow("no-break spaces") << u"\u00a0\u00a0"_s << std::optional<QString>();
    QTest::newRow("line and paragraph separators") << u"\u2028\u2029\u0085"_s << std::optional<QString>();
    // Only the ends are trimmed; the tab and spaces between the words stay.
    QTest::newRow("inner blanks kept") << u"  two \t words \n"_s << std::optional<QString>(u"two \t words"_s);
}

void TstEmailStorageHelpers::blankTextCountsAsAbsent()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(trimmedNonEmpty(text), expected);
}

void TstEmailStorageHelpers::displayMessagePrefersTheErrorsOwnSentence()
{
    // An empty sentence from the error itself is kept and not replaced by the general one.
    QCOMPARE(emailDisplayMessage(SentenceError(u""_s)), u""_s);
    QCOMPARE(emailDisplayMessage(std::make_exception_ptr(SentenceError(u"Kept as it was."_s))), u"Kept as it was."_s);
    QCOMPARE(emailDisplayMessage(std::make_exception_ptr(std::runtime_error("disk full"))), u"disk full"_s);
    // An int is not a std::exception and has no text to show, so the general sentence is used.
    QCOMPARE(emailDisplayMessage(std::make_exception_ptr(42)), u"The operation couldn't be completed."_s);
}

void TstEmailStorageHelpers::fileStoreRoundTripsInTheDefaultForm()
{
    QTemporaryDir dir;
    // None of the directories a, b and c exists yet, so save has to create them.
    const QString path = dir.filePath(u"a/b/c/feed-rules.json"_s);
    EmailJSONFileStore<QList<Note>> store(QUrl::fromLocalFile(path));
    // A fractional and a negative date, so rounding or dropping the sign would break the
    // comparison.
    const QList<Note> notes{{u"inbox/today"_s, Date(12.5)}, {u"x"_s, Date(-1)}};
    store.save(notes);
    QCOMPARE(store.load(), notes);
    const QByteArray written = contents(path);
    QVERIFY2(written.contains(R"("inbox\/today")") && written.contains(R"("savedAt":12.5)"), written.constData());
    // No value here contains a space, so one in the file could only come from formatting.
    QVERIFY(!written.contains(' '));
    // Masks out everything but reading by the group and by others, neither of which may be
    // allowed.
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // Takes raw bytes without encoding. The new content is shorter than the old, so the exact
    // comparison also shows that nothing of the old file is left at the end.
    store.write("[]");
    QCOMPARE(contents(path), "[]"_ba);
    QCOMPARE(store.load(), QList<Note>());
}

void TstEmailStorageHelpers::fileStoreReportsMissingAndDamagedFiles()
{
    QTemporaryDir dir;
    EmailJSONFileStore<Note> store(QUrl::fromLocalFile(dir.filePath(u"note.json"_s)));
    QVERIFY_THROWS_EXCEPTION(EmailFileSystemError, store.load());
    store.write("{\"path\":");
    QVERIFY_THROWS_EXCEPTION(JsonDecodingError, store.load());
    // Valid JSON this time, but without savedAt; it has to fail with the same error type as the
    // truncated text above.
    store.write("{\"path\":\"p\"}");
    QVERIFY_THROWS_EXCEPTION(JsonDecodingError, store.load());
}

void TstEmailStorageHelpers::removingAMissingFileSucceeds()
{
    QTemporaryDir dir;
    EmailJSONFileStore<Note> store(QUrl::fromLocalFile(dir.filePath(u"note.json"_s)));
    store.save(Note{u"p"_s, Date(1)});
    store.remove();
    QVERIFY(!QFile::exists(dir.filePath(u"note.json"_s)));
    store.remove();
    store.remove();
    // Hidden files are listed too, so anything that saving or removing left beside the note would
    // show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Entry i names the old position of the element that moves to position i. With 1, 0, 2 the result
// is record 1, record 0, record 2.
void TstEmailStorageHelpers::permutingInPlaceMatchesACopyInOrder_data()
{
    QTest::addColumn<QList<qsizetype>>("order");
    QTest::newRow("empty") << QList<qsizetype>{};
    QTest::newRow("identity") << QList<qsizetype>{0, 1, 2, 3};
    QTest::newRow("one swap") << QList<qsizetype>{1, 0, 2};
    QTest::newRow("one cycle through all") << QList<qsizetype>{1, 2, 3, 4, 0};
    QTest::newRow("reversed") << QList<qsizetype>{5, 4, 3, 2, 1, 0};
    // Positions 0 and 2 swap, 4, 6 and 5 form a cycle of three, and 1, 3 and 7 stay.
    QTest::newRow("cycles and fixed points") << QList<qsizetype>{2, 1, 0, 3, 6, 4, 5, 7};
    // Flipping the lowest bit pairs 0 with 1, 2 with 3 and so on. The size is even, so the last
    // pair, 62 and 63, stays in range.
    QList<qsizetype> swappedPairs(64);
    for (qsizetype i = 0; i < swappedPairs.size(); ++i)
        swappedPairs[i] = i ^ 1;
    QTest::newRow("swapped pairs") << swappedPairs;
    // 61 is prime, so steps of 7 pass through every position before returning to 0: one cycle of
    // 61.
    QList<qsizetype> rotated(61);
    for (qsizetype i = 0; i < rotated.size(); ++i)
        rotated[i] = (i + 7) % rotated.size();
    QTest::newRow("one long cycle") << rotated;
    QList<qsizetype> shuffled(5000);
    std::iota(shuffled.begin(), shuffled.end(), 0);
    // A fixed seed gives the same random numbers on each run, so a failure can be repeated.
    QRandomGenerator random(1729);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    QTest::newRow("shuffled") << shuffled;
}

void TstEmailStorageHelpers::permutingInPlaceMatchesACopyInOrder()
{
    QFETCH(QList<qsizetype>, order);
    QStringList elements;
    for (qsizetype i = 0; i < order.size(); ++i)
        elements.append(u"record %1"_s.arg(i));
    QStringList expected;
    for (qsizetype source : std::as_const(order))
        expected.append(elements.at(source));

    // The call uses the order as its working space and leaves entry i equal to i, so it gets a
    // copy and the original stays usable below.
    std::vector<qsizetype> consumed(order.cbegin(), order.cend());
    QStringList inOneThread = elements;
    storage::permuteInPlace(inOneThread, consumed);
    QCOMPARE(inOneThread, expected);
    for (size_t i = 0; i < consumed.size(); ++i)
        QCOMPARE(consumed[i], qsizetype(i));

    // Stretches of a few moves: long cycles are cut into many, each ending with the element
    // the next one starts from, and whole short cycles run beside them.
    QThreadPool threads;
    threads.setMaxThreadCount(4);
    for (const qsizetype stretch : {qsizetype(1), qsizetype(3), qsizetype(16)}) {
        // Both lists are copied afresh for each stretch, since the round before left them
        // reordered and used up.
        std::vector<qsizetype> used(order.cbegin(), order.cend());
        QStringList inParallel = elements;
        storage::permuteInPlaceInParallel(inParallel, used, stretch, &threads);
        QCOMPARE(inParallel, expected);
        for (size_t i = 0; i < used.size(); ++i)
            QCOMPARE(used[i], qsizetype(i));
    }
}

QTEST_GUILESS_MAIN(TstEmailStorageHelpers)
#include "tst_EmailStorageHelpers.moc"
