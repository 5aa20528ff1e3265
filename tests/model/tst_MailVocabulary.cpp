#include "TestSupport.h"
#include "core/model/EmailStorageUsage.h"
#include "core/model/MailProvider.h"
#include "json/JsonReader.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(halvic::MailProvider)

namespace {
const QString gmailModify = u"https://www.googleapis.com/auth/gmail.modify"_s;
const QString gmailSend = u"https://www.googleapis.com/auth/gmail.send"_s;
const QString gmailReadonly = u"https://www.googleapis.com/auth/gmail.readonly"_s;
const QString calendarEvents = u"https://www.googleapis.com/auth/calendar.events"_s;
} // namespace

class TstMailVocabulary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void providersDecodeOnlyExactRawValues_data();
    void providersDecodeOnlyExactRawValues();
    void providerNames();
    void judgesGrantedScopes_data();
    void judgesGrantedScopes();
    void storageTotalCountsBytesOnly();
};

void TstMailVocabulary::providersDecodeOnlyExactRawValues_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("known");
    QTest::newRow("gmail") << u"gmail"_s << true;
    QTest::newRow("outlook") << u"outlook"_s << true;
    QTest::newRow("imap") << u"imap"_s << true;
    QTest::newRow("display case") << u"Outlook"_s << false;
    QTest::newRow("upper case") << u"GMAIL"_s << false;
    QTest::newRow("cloud word") << u"icloud"_s << false;
    QTest::newRow("padded") << u" imap"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TstMailVocabulary::providersDecodeOnlyExactRawValues()
{
    QFETCH(QString, raw);
    QFETCH(bool, known);
    const auto provider = fromRaw<MailProvider>(raw);
    QCOMPARE(provider.has_value(), known);
    const QJsonObject document{{u"p"_s, raw}};
    const json::ObjectReader reader(document);
    if (known) {
        QCOMPARE(toRaw(*provider), raw);
        QCOMPARE(reader.required(u"p"_s, json::enumeration(fromRaw<MailProvider>)), *provider);
    } else {
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, reader.required(u"p"_s, json::enumeration(fromRaw<MailProvider>)));
    }
}

void TstMailVocabulary::providerNames()
{
    QCOMPARE(allCases<MailProvider>(), (std::array{MailProvider::gmail, MailProvider::outlook, MailProvider::imap}));
    QCOMPARE(shortName(MailProvider::imap), u"IMAP"_s);
    QCOMPARE(displayName(MailProvider::gmail), u"Gmail / Google Workspace"_s);
    QCOMPARE(displayName(MailProvider::outlook), u"Outlook / Microsoft 365"_s);
    QCOMPARE(displayName(MailProvider::imap), u"IMAP + SMTP"_s);
    QCOMPARE(readScope(MailProvider::gmail), std::optional(gmailModify));
    QCOMPARE(sendScope(MailProvider::outlook), std::optional(u"Mail.Send"_s));
    QCOMPARE(calendarEventsScope(MailProvider::imap), std::nullopt);
    QCOMPARE(fullClientScopes(MailProvider::gmail), QStringList{gmailModify});
    QCOMPARE(calendarClientScopes(MailProvider::outlook), QStringList{u"Calendars.ReadWrite"_s});
}

void TstMailVocabulary::judgesGrantedScopes_data()
{
    QTest::addColumn<MailProvider>("provider");
    QTest::addColumn<QStringList>("scopes");
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("calendar");
    QTest::addColumn<bool>("historical");
    QTest::newRow("gmail send only") << MailProvider::gmail << QStringList{gmailSend} << false << false << false;
    QTest::newRow("gmail modify") << MailProvider::gmail << QStringList{gmailModify} << true << false << true;
    QTest::newRow("gmail read-only") << MailProvider::gmail << QStringList{gmailReadonly} << false << false << true;
    QTest::newRow("gmail full mailbox") << MailProvider::gmail << QStringList{u"https://mail.google.com/"_s} << false << false << true;
    QTest::newRow("gmail scope with a longer path")
        << MailProvider::gmail << QStringList{gmailModify + u"x"_s} << false << false << false;
    QTest::newRow("gmail calendar upper case")
        << MailProvider::gmail << QStringList{calendarEvents.toUpper()} << false << true << false;
    QTest::newRow("outlook mixed case") << MailProvider::outlook << QStringList{u"mail.readwrite"_s, u"MAIL.SEND"_s} << true << false << true;
    QTest::newRow("outlook read-write only") << MailProvider::outlook << QStringList{u"Mail.ReadWrite"_s} << false << false << true;
    QTest::newRow("outlook basic read") << MailProvider::outlook << QStringList{u"Mail.ReadBasic"_s} << false << false << true;
    QTest::newRow("outlook padded scope") << MailProvider::outlook << QStringList{u" Mail.Read"_s} << false << false << false;
    QTest::newRow("outlook calendar") << MailProvider::outlook << QStringList{u"Calendars.ReadWrite"_s} << false << true << false;
    QTest::newRow("outlook nothing") << MailProvider::outlook << QStringList{} << false << false << false;
    QTest::newRow("imap nothing") << MailProvider::imap << QStringList{} << true << true << false;
    QTest::newRow("imap with mail scopes") << MailProvider::imap << QStringList{u"Mail.Read"_s, gmailModify} << true << true << false;
}

void TstMailVocabulary::judgesGrantedScopes()
{
    QFETCH(MailProvider, provider);
    QFETCH(QStringList, scopes);
    QFETCH(bool, full);
    QFETCH(bool, calendar);
    QFETCH(bool, historical);
    QCOMPARE(hasFullClientAccess(provider, scopes), full);
    QCOMPARE(hasCalendarEventAccess(provider, scopes), calendar);
    QCOMPARE(hasHistoricalReadAccess(provider, scopes), historical);
}

void TstMailVocabulary::storageTotalCountsBytesOnly()
{
    const EmailStorageUsage usage{1000, 2500, 7, 40, 20, 1};
    QCOMPARE(usage.totalBytes(), 3500);
    EmailStorageUsage moreDrafts = usage;
    moreDrafts.draftCount = 2;
    QCOMPARE(moreDrafts.totalBytes(), usage.totalBytes());
    QVERIFY(moreDrafts != usage);
}

QTEST_GUILESS_MAIN(TstMailVocabulary)
#include "tst_MailVocabulary.moc"
