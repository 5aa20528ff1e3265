/*
 * Checks how mail addresses found in messages and Markdown files are gathered into one list of
 * contact suggestions, ranked, looked up from a half-typed recipient field and written back into
 * it. The tests make an index in two ways: through build() where extraction and merging matter, or
 * from hand-made suggestions where lookup and order do. Ages are measured from one fixed moment
 * that is passed in explicitly, so scores can be compared as exact numbers.
 */
#include "core/model/EmailContactSuggestionIndex.h"
#include "core/text/EmailRecipientText.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

// QTest columns travel through QVariant, which needs this declaration to carry the optional ages
// of the rankScore table.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Fixed instead of read from the clock: scores depend on age, so a moving moment would make the
// expected numbers drift.
const Date now(800000000.0);

// A negative argument gives a moment after now: daysAgo(-0.5) lies 43,200 seconds ahead, which is
// how the row with a future date is made.
Date daysAgo(double days)
{
    return now.addingSeconds(-days * 86400.0);
}

// The id is derived from the sender and the To list alone, so two messages that differ just in Cc
// or date share an id. Give such messages different senders.
EmailMessageProjection message(const QString &sender, QStringList to = {}, QStringList cc = {}, Date at = now)
{
    EmailMessageProjection m;
    m.id = u"m"_s + QString::number(qHash(sender + to.join(u'|')));
    m.sender = sender;
    m.recipients = std::move(to);
    m.ccRecipients = std::move(cc);
    m.receivedAt = at;
    return m;
}

QStringList emails(const QList<EmailContactSuggestion> &list)
{
    QStringList result;
    for (const auto &s : list)
        result.append(s.email);
    return result;
}

} // namespace

class TstEmailContactSuggestionIndex : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rankScore_data();
    void rankScore();
    void sightingsMergeIntoOneSuggestion();
    void extraction_data();
    void extraction();
    void refusedAndAcceptedAddresses_data();
    void refusedAndAcceptedAddresses();
    void preferredNameIsTheHeaviest();
    void markdownSources();
    void query_data();
    void query();
    void queryOrdersByScoreThenRankThenLabel();
    void replacement_data();
    void replacement();
    void pickedNameWithSeparatorStaysOneRecipient();
};

void TstEmailContactSuggestionIndex::rankScore_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<std::optional<double>>("daysAgo");
    QTest::addColumn<int>("expected");

    QTest::newRow("seen today") << 9 << std::optional(0.0) << 99;
    QTest::newRow("capped frequency, old") << 250 << std::optional(100.0) << 200;
    QTest::newRow("no date") << 5 << std::optional<double>() << 5;
    QTest::newRow("partial days are cut") << 0 << std::optional(30.5) << 60;
    QTest::newRow("just under a day") << 1 << std::optional(0.99) << 91;
    QTest::newRow("exactly 90 days") << 3 << std::optional(90.0) << 3;
    QTest::newRow("date in the future") << 2 << std::optional(-0.5) << 92;
}

void TstEmailContactSuggestionIndex::rankScore()
{
    QFETCH(int, frequency);
    QFETCH(std::optional<double>, daysAgo);
    QFETCH(int, expected);
    std::optional<Date> seen;
    // The fetched variable hides the helper function of the same name, so the call has to be
    // qualified with ::.
    if (daysAgo)
        seen = ::daysAgo(*daysAgo);
    const auto suggestion = EmailContactSuggestion::make(u"a@x.com"_s, std::nullopt, {}, frequency, seen);
    QCOMPARE(suggestion.rankScore(now), expected);
}

void TstEmailContactSuggestionIndex::sightingsMergeIntoOneSuggestion()
{
    const auto index = EmailContactSuggestionIndex::build(
        {message(u"Ann <Ann@X.com>"_s), message(u"z@x.com"_s, {u"ann@x.com"_s}, {}, daysAgo(3))}, std::nullopt, now);
    const auto ann = index.suggestions().first();
    QCOMPARE(ann.email, u"ann@x.com"_s);
    QCOMPARE(ann.frequency, 9);
    QCOMPARE(ann.sources, (QStringList{u"Mail sender"_s, u"Mail recipient"_s}));
    QCOMPARE(ann.lastSeenAt, std::optional(now)); // the latest sighting wins
    QCOMPARE(ann.rankScore(now), 99);
    QCOMPARE(ann.displayName, std::optional(u"Ann"_s));
}

void TstEmailContactSuggestionIndex::extraction_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name"); // null: no name

    QTest::newRow("name and angle brackets") << u"Ann Lee <ann@x.com>"_s << u"ann@x.com"_s << u"Ann Lee"_s;
    QTest::newRow("quoted name") << u"\"Lee, Ann\" <ann@x.com>"_s << u"ann@x.com"_s << u"Lee, Ann"_s;
    // The text between the colon and the address is taken as the name, so the label "Owner" must
    // not end up in it.
    QTest::newRow("label, colon, name, bare address")
        << u"Owner: Ann Lee ann@x.com"_s << u"ann@x.com"_s << u"Ann Lee"_s;
    QTest::newRow("bare address without colon") << u"ann@x.com"_s << u"ann@x.com"_s << QString();
    QTest::newRow("leading number dropped") << u"12 Ann <ann@x.com>"_s << u"ann@x.com"_s << u"Ann"_s;
    QTest::newRow("name equal to the address") << u"ANN@x.com <ann@x.com>"_s << u"ann@x.com"_s << QString();
    QTest::newRow("surrounding punctuation stripped") << u"(ann@x.com)."_s << u"ann@x.com"_s << QString();
}

void TstEmailContactSuggestionIndex::extraction()
{
    QFETCH(QString, recipient);
    QFETCH(QString, email);
    QFETCH(QString, name);
    const auto index = EmailContactSuggestionIndex::build({message(u"s@y.org"_s, {recipient})}, std::nullopt, now);
    const auto found = std::find_if(index.suggestions().cbegin(), index.suggestions().cend(),
                                    [&](const EmailContactSuggestion &s) { return s.email == email; });
    QVERIFY(found != index.suggestions().cend());
    QCOMPARE(found->displayName, name.isNull() ? std::nullopt : std::optional(name));
}

void TstEmailContactSuggestionIndex::refusedAndAcceptedAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");

    const QString domain = u"@example.com"_s;
    QTest::newRow("noreply in capitals") << u"NoReply@x.com"_s << false;
    QTest::newRow("do-not-reply") << u"do-not-reply@x.com"_s << false;
    // A refused word at the start of the local part is not enough: here more text follows it, and
    // the address is kept.
    QTest::newRow("no-reply followed by a dot") << u"no-reply.team@x.com"_s << true;
    // The domain with its @ has 12 characters, so 242 letters make the longest accepted address
    // and 243 the first refused one.
    QTest::newRow("254 characters") << QString(254 - domain.size(), u'a') + domain << true;
    QTest::newRow("255 characters") << QString(255 - domain.size(), u'a') + domain << false;
}

void TstEmailContactSuggestionIndex::refusedAndAcceptedAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    const auto index = EmailContactSuggestionIndex::build({message(address)}, std::nullopt, now);
    QCOMPARE(emails(index.suggestions()).contains(address.toLower()), accepted);
}

void TstEmailContactSuggestionIndex::preferredNameIsTheHeaviest()
{
    // One sighting as sender (6) outweighs two as recipient (3 + 3 would tie; 2 of cc lose).
    const auto index = EmailContactSuggestionIndex::build(
        {message(u"z@y.org"_s, {u"Annie <ann@x.com>"_s}, {u"ANN <ann@x.com>"_s}), message(u"Ann Lee <ann@x.com>"_s),
         message(u"w@y.org"_s, {}, {u"ANN <ann@x.com>"_s})},
        std::nullopt, now);
    const auto ann = std::find_if(index.suggestions().cbegin(), index.suggestions().cend(),
                                  [](const auto &s) { return s.email == u"ann@x.com"_s; });
    QCOMPARE(ann->displayName, std::optional(u"Ann Lee"_s));
    // On a line of several bracketed addresses only the first keeps its name.
    const auto line = EmailContactSuggestionIndex::build({message(u"s@y.org"_s, {u"Ann <a@x.com>, Bob <b@x.com>"_s})},
                                                         std::nullopt, now);
    for (const auto &s : line.suggestions()) {
        if (s.email == u"a@x.com"_s)
            QCOMPARE(s.displayName, std::optional(u"Ann"_s));
        if (s.email == u"b@x.com"_s)
            QCOMPARE(s.displayName, std::nullopt);
    }
}

void TstEmailContactSuggestionIndex::markdownSources()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is created first because QFile does not create missing parent directories. The
    // file object is destroyed when the lambda returns, which closes the file, so the text is on
    // disk before the index is built.
    auto write = [&](const QString &relative, const QByteArray &text) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(u"people/team.md"_s, "Lead: Cy Doe cy@x.com\n");
    write(u".hidden.md"_s, "hid@x.com");
    write(u"notes.txt"_s, "txt@x.com");
    write(u"empty.md"_s, "");
    // The address lies past the 6,144 bytes that are read.
    write(u"long.md"_s, QByteArray(6144, 'x') + " far@x.com");

    const auto index = EmailContactSuggestionIndex::build({}, dir.path(), now);
    QCOMPARE(emails(index.suggestions()), QStringList{u"cy@x.com"_s});
    const auto cy = index.suggestions().first();
    QCOMPARE(cy.sources, QStringList{u"sources/people/team.md"_s});
    QCOMPARE(cy.displayName, std::optional(u"Cy Doe"_s));
    QCOMPARE(cy.frequency, 2);
    QVERIFY(cy.lastSeenAt.has_value());
}

void TstEmailContactSuggestionIndex::query_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one character") << u"a"_s << QStringList{};
    QTest::newRow("empty field") << QString() << QStringList{};
    QTest::newRow("ends with a comma") << u"ann@x.com,"_s << QStringList{};
    // The lookup uses the text after the last separator. Here that is empty, so the earlier "an",
    // which would match two contacts, is ignored.
    QTest::newRow("fragment in the middle") << u"an, bob@x.com,"_s << QStringList{};
    QTest::newRow("two characters after the last separator")
        << u"bob@x.com; an"_s << QStringList{u"ann@x.com"_s, u"joan@y.org"_s};
    // lee@y.org: 1000 + 0; "Lee Ann": 850 + 91.
    QTest::newRow("address prefix beats name prefix") << u"lee"_s << QStringList{u"lee@y.org"_s, u"ann@x.com"_s};
    QTest::newRow("only inside the name") << u"ee a"_s << QStringList{u"ann@x.com"_s};
}

void TstEmailContactSuggestionIndex::query()
{
    QFETCH(QString, field);
    QFETCH(QStringList, expected);
    const EmailContactSuggestionIndex index(
        {EmailContactSuggestion::make(u"ann@x.com"_s, u"Lee Ann"_s, {}, 1, now),
         EmailContactSuggestion::make(u"joan@y.org"_s, std::nullopt, {}, 50, now),
         EmailContactSuggestion::make(u"lee@y.org"_s, std::nullopt, {}, 0, std::nullopt)},
        now);
    QCOMPARE(emails(index.suggestions(field, 8, now)), expected);
}

void TstEmailContactSuggestionIndex::queryOrdersByScoreThenRankThenLabel()
{
    const EmailContactSuggestionIndex index(
        {EmailContactSuggestion::make(u"bo@x.com"_s, u"zed"_s, {}, 10, std::nullopt),
         EmailContactSuggestion::make(u"bb@x.com"_s, u"Alpha"_s, {}, 10, std::nullopt),
         EmailContactSuggestion::make(u"bc@x.com"_s, u"beta"_s, {}, 10, std::nullopt),
         EmailContactSuggestion::make(u"bd@x.com"_s, std::nullopt, {}, 30, std::nullopt),
         EmailContactSuggestion::make(u"xbq@x.com"_s, std::nullopt, {}, 200, std::nullopt)},
        now);
    // Equal query scores: higher rank first, then the label alphabetically regardless of case.
    QCOMPARE(emails(index.suggestions(u"bd"_s, 8, now)), QStringList{u"bd@x.com"_s});
    QCOMPARE(emails(index.suggestions(u"@x"_s, 3, now)), (QStringList{u"xbq@x.com"_s, u"bd@x.com"_s, u"bb@x.com"_s}));
    QCOMPARE(emails(index.suggestions(u"@x"_s, 8, now)),
             (QStringList{u"xbq@x.com"_s, u"bd@x.com"_s, u"bb@x.com"_s, u"bc@x.com"_s, u"bo@x.com"_s}));
    QCOMPARE(index.suggestions(u"@x"_s, 0, now).size(), 0);
}

void TstEmailContactSuggestionIndex::replacement_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty field") << QString() << u"Ann <ann@x.com>, "_s;
    // The two trailing blanks belong to the fragment and are replaced with it; what stands before
    // the last separator stays as typed.
    QTest::newRow("comma, space and fragment") << u"bob@x.com, an  "_s << u"bob@x.com, Ann <ann@x.com>, "_s;
    QTest::newRow("comma without space") << u"bob@x.com,an"_s << u"bob@x.com, Ann <ann@x.com>, "_s;
    QTest::newRow("line feed needs no space") << u"bob@x.com\nan"_s << u"bob@x.com\nAnn <ann@x.com>, "_s;
}

void TstEmailContactSuggestionIndex::replacement()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const auto ann = EmailContactSuggestion::make(u"ann@x.com"_s, u"Ann"_s);
    QCOMPARE(EmailContactSuggestionIndex::replacingCurrentAddressToken(field, ann), expected);
}

void TstEmailContactSuggestionIndex::pickedNameWithSeparatorStaysOneRecipient()
{
    const auto doe = EmailContactSuggestion::make(u"j@x.com"_s, u"Doe, John"_s);
    QCOMPARE(doe.displayLabel(), u"\"Doe, John\" <j@x.com>"_s);
    // Picking replaces "do" with a label that brings its own comma into a comma-separated field.
    // The quotes keep split() from cutting the name, which gives two recipients rather than three.
    const QString field = EmailContactSuggestionIndex::replacingCurrentAddressToken(u"ann@x.com, do"_s, doe);
    QCOMPARE(EmailRecipientText::split(field), (QStringList{u"ann@x.com"_s, u"\"Doe, John\" <j@x.com>"_s}));
    // The field ends in a separator: nothing is left to look up.
    QCOMPARE(EmailContactSuggestionIndex::currentAddressToken(field), QString());
}

QTEST_GUILESS_MAIN(TstEmailContactSuggestionIndex)
#include "tst_EmailContactSuggestionIndex.moc"
