// The thread filter, overlays, account keys and the rows of a derivation.
#include "ListFixtures.h"

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/model/EmailAccountAccent.h"

#include <QtCore/QTemporaryFile>
#include <QtTest/QTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

using Configure = std::function<void(EmailAllMailDerivationInput &)>;
// Lets a data table carry a callable, since addColumn and QFETCH pass values through Qt's
// meta-type system. Each row then states only how it changes the input.
Q_DECLARE_METATYPE(Configure)

namespace {

// Keeps list order, so a comparison with the expected identifiers checks the sort as well as the
// selection.
QStringList ids(const ChunkedList<EmailThreadProjection> &threads)
{
    QStringList result;
    for (const EmailThreadProjection &t : threads)
        result.append(t.id);
    return result;
}

/// What `work` writes to standard output.
template<typename F>
QByteArray capturedStdout(F &&work)
{
    // Redirection works on file descriptors, so the capture needs a real file with a handle. The
    // temporary file is removed when it goes out of scope.
    QTemporaryFile file;
    // The text returned on failure equals none of the expected lines. An empty array would pass
    // for the case that expects no output.
    if (!file.open())
        return "capture failed";
    // Output buffered before this point would otherwise be flushed into the file later and be
    // taken for output of `work`.
    std::fflush(stdout);
    // Keeps a second descriptor to the real output, because the dup2 below closes the original
    // one.
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    work();
    // Must come before the descriptor is restored: text still in the stdio buffer would go to the
    // real output and be missing from the capture.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // The duplicated descriptor shares its offset with the file, so the writes leave it at the end
    // and reading has to start from the beginning again.
    file.seek(0);
    return file.readAll();
}

} // namespace

// Each slot with the suffix _data fills a table, and Qt Test runs the slot of the same name once
// per row. The filter, overlay and key steps are called directly as static functions, while the
// row and lookup tests go through derive(), which takes the time zone used for dates as a separate
// argument.
class TstEmailAllMailDerivation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filtersThreads_data();
    void filtersThreads();
    void failsOpenOnAKeyShapeMismatch_data();
    void failsOpenOnAKeyShapeMismatch();
    void appliesOverlaysInOrder();
    void accountKeysOfASelection();
    void buildsRowsFromTheLatestMessage();
    void rowAccountTextsAndColours_data();
    void rowAccountTextsAndColours();
    void duplicateThreadIdentifiers();
    void emptyInputGivesTheEmptyResult();
    void searchMatchesTheJoinedLowerCasedText_data();
    void searchMatchesTheJoinedLowerCasedText();
};

void TstEmailAllMailDerivation::filtersThreads_data()
{
    QTest::addColumn<QList<EmailThreadProjection>>("threads");
    QTest::addColumn<Configure>("configure");
    QTest::addColumn<QStringList>("expected");

    const Date noon = at(2024, 3, 10);
    // The Gmail thread is a minute older than the Outlook one, so wherever both survive the
    // expected order is o, g, although the input lists g first.
    const auto gmail = makeThread(u"g"_s, noon.addingSeconds(-60));
    const auto outlook = makeThread(u"o"_s, noon, MailProvider::outlook);

    QTest::newRow("no connections: every thread, newest first")
        << QList{gmail, outlook} << Configure([](auto &) {}) << QStringList{u"o"_s, u"g"_s};
    // The doubled prefix is reduced to the single key gmail:abc, as accountKeysOfASelection also
    // expects. So g matches, and the Outlook thread o is dropped for want of a connection of its
    // own.
    QTest::newRow("a connection with a doubled prefix matches the plain gmail identifier only")
        << QList{gmail, outlook} << Configure([](auto &in) { in.connections = {makeConnection(u"gmail:gmail:abc"_s)}; })
        << QStringList{u"g"_s};
    QTest::newRow("account filter with the outlook prefix keeps outlook only")
        << QList{gmail, outlook} << Configure([](auto &in) {
               // Both connections use the raw identifier abc and differ only by provider, so only
               // the prefix in the selection can tell them apart.
               in.connections = {makeConnection(u"abc"_s), makeConnection(u"abc"_s, MailProvider::outlook)};
               in.selectedAccountFilterIDs = {u"outlook:abc"_s};
           })
        << QStringList{u"o"_s};
    QTest::newRow("account filter with the plain identifier keeps every provider")
        << QList{gmail, outlook} << Configure([](auto &in) {
               in.connections = {makeConnection(u"abc"_s), makeConnection(u"abc"_s, MailProvider::outlook)};
               // Without a prefix, abc stands for both gmail:abc and outlook:abc, so the selection
               // removes nothing.
               in.selectedAccountFilterIDs = {u"abc"_s};
           })
        << QStringList{u"o"_s, u"g"_s};

    // These three threads share one date, so survivors appear in input order. A folder is matched
    // by the label "folder:" followed by the selected identifier, case included: Projects keeps f
    // and refuses fc.
    const auto folder = makeThread(u"f"_s, noon, MailProvider::gmail, u"abc"_s, {u"folder:Projects"_s});
    const auto folderCase = makeThread(u"fc"_s, noon, MailProvider::gmail, u"abc"_s, {u"folder:projects"_s});
    const auto folderTrash =
        makeThread(u"ft"_s, noon, MailProvider::gmail, u"abc"_s, {u"folder:Projects"_s, u"trash"_s});
    QTest::newRow("folder: exact label, trash left out")
        << QList{folder, folderCase, folderTrash} << Configure([](auto &in) { in.selectedFolderID = u"Projects"_s; })
        << QStringList{u"f"_s};
    QTest::newRow("trash folder keeps trashed threads")
        << QList{folder, folderCase, folderTrash} << Configure([](auto &in) {
               in.selectedFolderID = u"Projects"_s;
               // With this flag a trash label no longer excludes a thread, so ft joins f. The
               // label must still match exactly, which keeps fc out.
               in.selectedFolderIsTrash = true;
           })
        << QStringList{u"f"_s, u"ft"_s};

    const auto trashed = makeThread(u"t"_s, noon, MailProvider::gmail, u"abc"_s, {u"trash"_s});
    const auto trashCapital = makeThread(u"T"_s, noon, MailProvider::gmail, u"abc"_s, {u"Trash"_s});
    const auto archived = makeThread(u"a"_s, noon, MailProvider::gmail, u"abc"_s, {u"archive"_s});
    QTest::newRow("inbox: the thread's inbox flag decides")
        << QList{gmail, trashed, archived} << Configure([](auto &) {}) << QStringList{u"g"_s};
    // The capital in "Trash" makes it an ordinary label here, so T stays and t goes. T and a share
    // a date and keep their input order; g is a minute older and comes last.
    QTest::newRow("all: everything but an exact trash label")
        << QList{gmail, trashed, trashCapital, archived}
        << Configure([](auto &in) { in.mailboxFilter = EmailMailboxFilter::all; })
        << QStringList{u"T"_s, u"a"_s, u"g"_s};
    QTest::newRow("trash: exact trash label only")
        << QList{gmail, trashed, trashCapital}
        << Configure([](auto &in) { in.mailboxFilter = EmailMailboxFilter::trash; }) << QStringList{u"t"_s};

    // The sent label has spaces and capitals on purpose: it is normalised before comparison,
    // unlike the trash label, which has to match exactly.
    auto sentHidden = makeThread(u"s"_s, noon, MailProvider::gmail, u"abc"_s, {u" SENT "_s, u"inbox"_s});
    // Carries the inbox, trash and folder:X labels together, so that the same thread can be tried
    // against the inbox, the trash and a folder.
    auto plainHidden = makeThread(u"h"_s, noon, MailProvider::gmail, u"abc"_s, {u"inbox"_s, u"trash"_s, u"folder:X"_s});
    // Builds the change for a row that hides both s and h. The folder variant also marks the
    // folder as trash, because h has a trash label and an ordinary folder would leave it out.
    const auto hide = [](EmailMailboxFilter filter, bool folder) {
        return Configure([=](auto &in) {
            in.mailboxFilter = filter;
            in.hiddenArchivedThreadIDs = {u"s"_s, u"h"_s};
            if (folder) {
                in.selectedFolderID = u"X"_s;
                in.selectedFolderIsTrash = true;
            }
        });
    };
    QTest::newRow("hidden: dropped from the inbox, sent label or not")
        << QList{sentHidden, plainHidden} << hide(EmailMailboxFilter::combinedInbox, false) << QStringList{};
    // Outside the inbox a sent label protects a hidden thread: s is kept because " SENT "
    // normalises to sent.
    QTest::newRow("hidden: all keeps a normalised sent label")
        << QList{sentHidden, plainHidden} << hide(EmailMailboxFilter::all, false) << QStringList{u"s"_s};
    // The hidden set has no effect in the trash. Only h is listed because s has no trash label.
    QTest::newRow("hidden: trash keeps everything")
        << QList{sentHidden, plainHidden} << hide(EmailMailboxFilter::trash, false) << QStringList{u"h"_s};
    QTest::newRow("hidden: a folder keeps everything")
        << QList{sentHidden, plainHidden} << hide(EmailMailboxFilter::combinedInbox, true) << QStringList{u"h"_s};

    // Each search word sits in one field only: "Quarterly" in the labels, "Zed Quux" in the
    // participants. A match therefore shows that this field was searched.
    auto searched = makeThread(u"q"_s, noon, MailProvider::gmail, u"abc"_s, {u"inbox"_s, u"Quarterly"_s});
    searched.subject = u"Lunch"_s;
    searched.sender = u"Bob"_s;
    searched.snippet = u"see you"_s;
    searched.participants = {u"Zed Quux"_s};
    const auto search = [](QString text) { return Configure([=](auto &in) { in.searchText = text; }); };
    // The query becomes "zed q" after trimming and lower-casing. Its inner space is kept and has
    // to match the one inside the participant's name.
    QTest::newRow("search: trimmed, lowercased, in participants")
        << QList{gmail, searched} << search(u"  ZED q\n"_s) << QStringList{u"q"_s};
    QTest::newRow("search: in labels") << QList{gmail, searched} << search(u"quarterly"_s) << QStringList{u"q"_s};
    // "bob" ends the sender and "zed" begins the participants, so this matches only because the
    // fields are joined with a space, sender directly before participants.
    QTest::newRow("search: across joined fields")
        << QList{gmail, searched} << search(u"bob zed"_s) << QStringList{u"q"_s};
    QTest::newRow("search: no match") << QList{gmail, searched} << search(u"dinner"_s) << QStringList{};

    const auto first = makeThread(u"1"_s, noon), second = makeThread(u"2"_s, noon), third = makeThread(u"3"_s, noon);
    // The input order 2, 1, 3 is neither ascending nor descending, so a sort that broke ties by
    // identifier would be noticed.
    QTest::newRow("equal dates keep their input order")
        << QList{second, first, third} << Configure([](auto &) {}) << QStringList{u"2"_s, u"1"_s, u"3"_s};
}

void TstEmailAllMailDerivation::filtersThreads()
{
    QFETCH(QList<EmailThreadProjection>, threads);
    QFETCH(Configure, configure);
    QFETCH(QStringList, expected);
    EmailAllMailDerivationInput input;
    input.threads = threads;
    // Runs after the threads are set, so a row's change applies to a filled input.
    configure(input);
    QCOMPARE(ids(EmailAllMailDerivationResult::filteredThreads(input)), expected);
    // The full derivation must list the same threads in the same order as the filter alone; each
    // row of the table checks both.
    QCOMPARE(EmailAllMailDerivationResult::derive(input, zone()).threadIDs(), expected);
}

void TstEmailAllMailDerivation::failsOpenOnAKeyShapeMismatch_data()
{
    QTest::addColumn<QList<EmailBackendAccount>>("connections");
    QTest::addColumn<QByteArray>("line");
    // No thread has the key gmail:zzz, so filtering by connection would leave an empty list. The
    // line is compared byte for byte, the three escaped bytes being the dash in UTF-8.
    QTest::newRow("one connection") << QList{makeConnection(u"zzz"_s)}
                                    << QByteArray("[AllMailDerivation] account-key shape mismatch: 0 of 3 threads "
                                                  "matched 1 connections \xE2\x80\x94 failing open\n");
    // "zzz" and "gmail:zzz" both reduce to gmail:zzz. The number in the line counts distinct keys,
    // so it is 1 although two connections are given.
    QTest::newRow("two connections with one key count once")
        << QList{makeConnection(u"zzz"_s), makeConnection(u"gmail:zzz"_s)}
        << QByteArray("[AllMailDerivation] account-key shape mismatch: 0 of 3 threads matched 1 connections "
                      "\xE2\x80\x94 failing open\n");
    // With no connections there is nothing to compare keys with. That is the normal unfiltered
    // case, so nothing may be printed.
    QTest::newRow("no connections: no line") << QList<EmailBackendAccount>{} << QByteArray();
}

void TstEmailAllMailDerivation::failsOpenOnAKeyShapeMismatch()
{
    QFETCH(QList<EmailBackendAccount>, connections);
    QFETCH(QByteArray, line);
    EmailAllMailDerivationInput input;
    input.threads = {makeThread(u"1"_s, at(2024, 3, 1)), makeThread(u"2"_s, at(2024, 3, 2)),
                     makeThread(u"3"_s, at(2024, 3, 3))};
    input.connections = connections;
    // Chosen to single out one of the three threads, so a list that came through without the later
    // filters would show up as 1 and 3 being present.
    input.searchText = u"subject 2"_s;
    // Declared outside the lambda because capturedStdout returns only the printed text; the
    // filtered list leaves through the captured reference.
    ChunkedList<EmailThreadProjection> shown;
    QCOMPARE(capturedStdout([&] { shown = EmailAllMailDerivationResult::filteredThreads(input); }), line);
    // Every thread went on to the later filters: the search still applies.
    QCOMPARE(ids(shown), QStringList{u"2"_s});
}

void TstEmailAllMailDerivation::appliesOverlaysInOrder()
{
    const Date noon = at(2024, 3, 10);
    // Threads are rebuilt by the projection builder, which names a thread by provider, account
    // and provider thread, as every stored thread is named.
    const QString tid = u"gmail:abc:t"_s;
    const auto m1 = makeMessage(u"m1"_s, u"t"_s, noon);
    const auto m2 = makeMessage(u"m2"_s, u"t"_s, noon.addingSeconds(-60));
    const auto t = makeThread(tid, noon, MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m1"_s, u"m2"_s});
    // Names a message that is left out of the message list passed below, so an overlay aimed at
    // this thread has nothing to rebuild it from.
    const auto other = makeThread(u"x"_s, noon, MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"absent"_s});

    const EmailLocalActionTarget target{tid, {m1, m2}};
    const EmailLocalActionTarget ghost{u"x"_s, {makeMessage(u"absent"_s, u"x"_s, noon)}};
    // The order of this list matters. The first two entries act on the same messages, and the
    // second replaces the first as a whole instead of adding to it: flag followed by markRead
    // leaves the thread read and not flagged.
    const QList<EmailLocalActionOverlayEntry> entries{
        {QUuid::createUuid(), MailMessageAction::flag, {target}, noon},
        {QUuid::createUuid(), MailMessageAction::markRead, {target}, noon},
        {QUuid::createUuid(), MailMessageAction::flag, {ghost}, noon},
    };
    const auto result = EmailAllMailDerivationResult::applyingLocalActionOverlays(entries, {t, other}, {m1, m2});
    QCOMPARE(result.size(), 2);
    // The later entry's read wins over the flag for both messages; the rebuilt thread is read.
    QCOMPARE(result.at(0).id, tid);
    QVERIFY(!result.at(0).isUnread);
    QVERIFY(!result.at(0).isFlagged);
    // A thread none of whose messages is in the input keeps its own values.
    QCOMPARE(result.at(1), other);
    // Without entries the threads come back as they were given, with no rebuilding from the
    // messages.
    QCOMPARE(EmailAllMailDerivationResult::applyingLocalActionOverlays({}, {t}, {m1, m2}), QList{t});
}

void TstEmailAllMailDerivation::accountKeysOfASelection()
{
    // These connections give the keys gmail:abc, outlook:abc and gmail:other. The third is never
    // selected and must not appear in a result.
    const QList connections{makeConnection(u"gmail:gmail:abc"_s), makeConnection(u"abc"_s, MailProvider::outlook),
                            makeConnection(u"other"_s)};
    // An empty set here means that no account was chosen, not that nothing matches: rows of
    // filtersThreads that select no account still list threads.
    QCOMPARE(EmailAllMailDerivationResult::accountKeys({}, connections), QSet<QString>{});
    // An identifier without a prefix selects that account under each provider that has it
    // connected.
    QCOMPARE(EmailAllMailDerivationResult::accountKeys({u"abc"_s}, connections),
             (QSet<QString>{u"gmail:abc"_s, u"outlook:abc"_s}));
    // A provider prefix narrows the selection to that provider, even though gmail:abc shares the
    // bare identifier.
    QCOMPARE(EmailAllMailDerivationResult::accountKeys({u"outlook:abc"_s}, connections),
             QSet<QString>{u"outlook:abc"_s});
    // A selected identifier is reduced in the same way as a connection's, so the doubled prefix
    // still finds gmail:abc.
    QCOMPARE(EmailAllMailDerivationResult::accountKeys({u"gmail:gmail:abc"_s}, connections),
             QSet<QString>{u"gmail:abc"_s});
}

void TstEmailAllMailDerivation::buildsRowsFromTheLatestMessage()
{
    // Fixed as the reference date further down, so the expected section and date label do not
    // depend on the day the test runs.
    const Date now = at(2024, 3, 10, 15);
    auto first = makeMessage(u"m1"_s, u"t"_s, at(2024, 3, 10, 9, 5));
    // The row splits this into a display name and an address, lower-cases the address, and takes
    // the initials A and L from the two words of the name.
    first.sender = u"Ann Lee <ANN@Example.com>"_s;
    // The preview drops the tags and turns the non-breaking space entity into a plain space, which
    // gives "Hello there".
    first.bodyPreview = u"<p>Hello&nbsp;there</p>"_s;
    // Has the same time as m1. The row must show Ann Lee, so on a tie the message named first in
    // the thread supplies the sender.
    auto tie = makeMessage(u"m2"_s, u"t"_s, at(2024, 3, 10, 9, 5));
    tie.sender = u"Zed <zed@example.com>"_s;
    auto older = makeMessage(u"m0"_s, u"t"_s, at(2024, 3, 9));
    // The identifiers are deliberately out of date order, with the oldest last, and "gone" matches
    // no message.
    auto t = makeThread(u"t"_s, at(2024, 3, 10, 9, 5), MailProvider::gmail, u"abc"_s, {u"inbox"_s},
                        {u"m1"_s, u"m2"_s, u"gone"_s, u"m0"_s});

    // This message has a sender of spaces only, no preview and a null snippet, so each of these
    // row texts has to come from the thread instead.
    auto blank = makeMessage(u"b1"_s, u"u"_s, at(2024, 3, 4));
    blank.sender = u"   "_s;
    blank.bodyPreview = std::nullopt;
    blank.snippet = QString();
    auto u = makeThread(u"u"_s, at(2024, 3, 4), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"b1"_s});
    u.sender = u"Bea Fox <bea@fox.org>"_s;
    u.snippet = u"thread snippet"_s;

    EmailAllMailDerivationInput input;
    // The older thread is put first, so the expected order t, u comes from the sort and not from
    // the input.
    input.threads = {u, t};
    input.messages = {first, tie, older, blank};
    // Section and label are worked out against this date: 10 March at 9:05 is the same day and
    // shows a time, while 4 March shows month and day.
    input.referenceDate = now;
    const auto result = EmailAllMailDerivationResult::derive(input, zone());
    QCOMPARE(result.threadIDs(), (QStringList{u"t"_s, u"u"_s}));

    const EmailThreadRowFields &row = *result.rows().at(0);
    QCOMPARE(row.senderDisplayName(), u"Ann Lee"_s);
    QCOMPARE(row.senderEmail(), u"ann@example.com"_s);
    QCOMPARE(row.senderInitials(), u"AL"_s);
    QCOMPARE(row.preview.toString(), u"Hello there"_s);
    QCOMPARE(row.dateLabel, u"9:05 AM"_s);
    QCOMPARE(row.sectionID(), u"today"_s);
    QCOMPARE(row.providerLabel(), u"Gmail"_s);
    // Oldest first, missing identifiers skipped.
    QList<QString> messageIDs;
    // The tie between m1 and m2 keeps the order of the thread's identifiers, and m0 moves to the
    // front by its date.
    for (const auto &m : result.messages(u"t"_s))
        messageIDs.append(m.id);
    QCOMPARE(messageIDs, (QList<QString>{u"m0"_s, u"m1"_s, u"m2"_s}));

    const EmailThreadRowFields &blankRow = *result.rows().at(1);
    QCOMPARE(blankRow.senderDisplayName(), u"Bea Fox"_s);
    QCOMPARE(blankRow.preview.toString(), u"thread snippet"_s);
    // A plain text is held by the row as the very bytes of the thread's snippet.
    QVERIFY(blankRow.preview.rawData() == u.snippet.rawData());
    // 4 March lies six days before the reference date.
    QCOMPARE(blankRow.sectionID(), u"last-week"_s);
    QCOMPARE(blankRow.dateLabel, u"Mar 4"_s);
}

void TstEmailAllMailDerivation::rowAccountTextsAndColours_data()
{
    QTest::addColumn<QList<EmailBackendAccount>>("connections");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("colour");
    // The fallback is computed from the provider and account identifier, so these rows stay
    // correct if the palette of default colours changes.
    const QString fallback = EmailAccountAccent::defaultCode(MailProvider::outlook, u"outlook:x"_s);
    QTest::newRow("disconnected") << QList<EmailBackendAccount>{} << u"Disconnected Outlook account"_s << fallback;
    // The stored colour " Teal\n" is trimmed and lower-cased before use. The connection is found
    // because its identifier equals the thread's character for character.
    QTest::newRow("connection found by the unchanged identifier")
        << QList{makeConnection(u"outlook:x"_s, MailProvider::outlook, u"me@work.example"_s, u" Teal\n"_s)}
        << u"me@work.example"_s << u"teal"_s;
    // As a filter key, x with the Outlook provider would become outlook:x. The lookup for label
    // and colour compares the raw identifiers instead, so this account counts as disconnected.
    QTest::newRow("no shape repair for the lookup")
        << QList{makeConnection(u"x"_s, MailProvider::outlook, u"me@work.example"_s, u"teal"_s)}
        << u"Disconnected Outlook account"_s << fallback;
    // The connection is found and gives the label, but its colour is not an accepted code, so only
    // the colour falls back.
    QTest::newRow("unknown colour code") << QList{makeConnection(u"outlook:x"_s, MailProvider::outlook,
                                                                 u"me@work.example"_s, u"purple"_s)}
                                         << u"me@work.example"_s << fallback;
    auto named = makeConnection(u"outlook:x"_s, MailProvider::outlook, QString());
    // Sets the name to an empty text, which differs from having no name. An empty name is used as
    // it is and gives an empty label; with no name the label falls back to the identifier, as in
    // the next row.
    named.name = QString();
    QTest::newRow("empty address, empty name") << QList{named} << QString() << fallback;
    QTest::newRow("empty address, no name")
        << QList{makeConnection(u"outlook:x"_s, MailProvider::outlook, QString())} << u"outlook:x"_s << fallback;
}

void TstEmailAllMailDerivation::rowAccountTextsAndColours()
{
    QFETCH(QList<EmailBackendAccount>, connections);
    QFETCH(QString, label);
    QFETCH(QString, colour);
    EmailAllMailDerivationInput input;
    input.threads = {makeThread(u"t"_s, at(2024, 3, 1), MailProvider::outlook, u"outlook:x"_s)};
    input.connections = connections;
    // A connection that matches no thread by key would fail open; these tests read the row only.
    const QByteArray ignored = capturedStdout([&] {
        const auto result = EmailAllMailDerivationResult::derive(input, zone());
        // Checked before the rows are read, since at(0) requires a first element.
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.rows().at(0)->accountLabel(), label);
        QCOMPARE(result.rows().at(0)->accountColorCode(), colour);
    });
    Q_UNUSED(ignored)
}

void TstEmailAllMailDerivation::duplicateThreadIdentifiers()
{
    auto older = makeThread(u"d"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m1"_s});
    auto newer = makeThread(u"d"_s, at(2024, 3, 2), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m2"_s});
    // The differing subject shows which of the two threads a lookup returned.
    newer.subject = u"newer"_s;
    EmailAllMailDerivationInput input;
    input.threads = {older, newer};
    input.messages = {makeMessage(u"m1"_s, u"d"_s, at(2024, 3, 1)), makeMessage(u"m2"_s, u"d"_s, at(2024, 3, 2))};
    const auto result = EmailAllMailDerivationResult::derive(input, zone());
    QCOMPARE(result.size(), 2);
    // The position is that of the first row named d, which holds the newer thread, while thread()
    // and messages() answer from row 1. With repeated identifiers, code must not assume that the
    // row at index(id) holds thread(id).
    QCOMPARE(result.index(u"d"_s), 0);
    // The later row (the older thread, after the newest-first sort) holds the thread and messages.
    QCOMPARE(result.thread(u"d"_s)->subject, older.subject);
    QCOMPARE(result.messages(u"d"_s).size(), 1);
    QCOMPARE(result.messages(u"d"_s).first().id, u"m1"_s);
}

void TstEmailAllMailDerivation::emptyInputGivesTheEmptyResult()
{
    const auto result = EmailAllMailDerivationResult::derive(EmailAllMailDerivationInput(), zone());
    QCOMPARE(result, EmailAllMailDerivationResult::empty());
    QVERIFY(result.isEmpty());
    QVERIFY(result.sections().isEmpty());
    // A lookup accepts an absent identifier, such as an empty selection, and answers with nothing.
    QVERIFY(!result.thread(std::nullopt));
    QVERIFY(!result.firstThreadID({u"x"_s}));
}

void TstEmailAllMailDerivation::searchMatchesTheJoinedLowerCasedText_data()
{
    QTest::addColumn<QString>("query");

    for (const QString &query : {u"lunch"_s,
                                 u"LUNCH"_s,
                                 u"unch b"_s,
                                 u"quux qua"_s,
                                 u"q"_s,
                                 u"istanbul"_s,
                                 u"i\u0307stanbul"_s,
                                 u"\u0130STANBUL"_s,
                                 u"stra\u00DFe"_s,
                                 u"strasse"_s,
                                 u"\u03BF\u03B4\u03BF\u03C3"_s,
                                 u"\u03A3"_s,
                                 u"j\u00FCrgen"_s,
                                 u"J\u00DCRGEN"_s,
                                 u"rgen b"_s,
                                 u"e"_s,
                                 u"see you"_s,
                                 u"you"_s,
                                 u"nothing"_s,
                                 u"trip j\u00FC"_s})
        QTest::newRow(qPrintable(query)) << query;
}

void TstEmailAllMailDerivation::searchMatchesTheJoinedLowerCasedText()
{
    // The search matches a thread when its texts, joined by spaces and lower-cased, contain the
    // trimmed, lower-cased query; the shortcut taken for queries without a space (each text
    // searched where it is, ASCII compared without lower-casing a copy) must give the same.
    QFETCH(QString, query);
    const Date noon = at(2024, 3, 10);
    auto ascii = makeThread(u"a"_s, noon, MailProvider::gmail, u"abc"_s, {u"inbox"_s, u"Quarterly"_s});
    ascii.subject = u"Lunch"_s;
    ascii.sender = u"Bob"_s;
    ascii.snippet = u"see YOU soon"_s;
    ascii.participants = {u"Zed Quux"_s, u"QUA"_s};
    // The capital sharp s in the sender lower-cases to the small one found in the snippet.
    // Non-ASCII capitals like these need full Unicode lower-casing.
    auto international = makeThread(u"i"_s, noon.addingSeconds(-60), MailProvider::gmail, u"abc"_s,
                                    {u"inbox"_s, u"\u039F\u0394\u039F\u03A3"_s});
    international.subject = u"\u0130stanbul trip"_s;
    international.sender = u"J\u00FCrgen STRA\u1E9EE"_s;
    international.snippet = u"Stra\u00DFe"_s;
    international.participants = {u"b@example.org"_s};
    // All its searched texts are empty, so the joined text is just four spaces and no query in the
    // table can match it.
    auto empty = makeThread(u"e"_s, noon.addingSeconds(-120));
    empty.subject = QString();
    empty.sender.clear();
    empty.snippet = QString();
    empty.participants.clear();
    empty.labels.clear();

    EmailAllMailDerivationInput input;
    input.threads = {ascii, international, empty};
    // This mailbox does not ask for the inbox, so the search alone decides between these threads,
    // one of which has no labels.
    input.mailboxFilter = EmailMailboxFilter::all;
    input.searchText = query;
    // The expected list is computed here by the plain definition, separately from the code under
    // test, so a new query needs no hand-written result.
    const QString lowered = query.trimmed().toLower();
    QStringList expected;
    // The threads were added newest first, so collecting them in input order already gives the
    // order of the filter's sort.
    for (const EmailThreadProjection &thread : std::as_const(input.threads)) {
        // The field order is part of the rule. A query that spans two fields matches only if they
        // are neighbours in this sequence.
        const QString joined = thread.subject.toString() + u' ' + thread.sender + u' ' + thread.participants.join(u' ')
            + u' ' + thread.snippet.toString() + u' ' + thread.labels.join(u' ');
        if (joined.toLower().contains(lowered))
            expected.append(thread.id);
    }
    QCOMPARE(ids(EmailAllMailDerivationResult::filteredThreads(input)), expected);
}

// Runs on a core application without a GUI, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TstEmailAllMailDerivation)
#include "tst_EmailAllMailDerivation.moc"
