/*
 * Checks the fixed words of the mail model: the raw values stored in JSON, the texts shown for
 * them, the access scopes of each provider, and the small records built from them. The main rule
 * under test is that raw values match exactly, so a different case, padding or a display text is
 * refused; the destination is the exception and falls back to a default when decoding an unknown
 * word. Enumerations are exercised through shared function templates such as fromRaw, toRaw and
 * allCases, and records through fromJson and toJson. Failures are checked by exception type or by
 * the path of the offending key.
 */
#include "TestSupport.h"
#include "Thrown.h"
#include "core/model/EmailDestination.h"
#include "core/model/EmailDraftWorkItem.h"
#include "core/model/EmailFeedGroupRule.h"
#include "core/model/EmailStorageUsage.h"
#include "core/model/EmailSyncRun.h"
#include "core/model/MailMessageAction.h"
#include "core/model/MailProvider.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

// These enumerations are used as columns of test tables, which pass values through Qt's meta-type
// system. The macro has to stand outside any namespace, hence the qualified names.
Q_DECLARE_METATYPE(halvic::MailProvider)
Q_DECLARE_METATYPE(halvic::EmailDestination)

namespace {

// Seven keys, of which only sourceGroupID is optional; groupRulesCodeStrictly counts on this when
// it expects six keys without it.
QJsonObject fullRule()
{
    return halvic::test::jsonValue(R"({
        "id": "r-1", "name": "Receipts", "matchDescription": "Shop receipts", "treatmentDescription": "File them",
        "source": "generated", "sourceGroupID": "g-7", "updatedAt": 10.5
    })")
        .toObject();
}

// Leaves out the optional message keys and uses empty arrays for the required lists, which are
// valid as long as the keys are there.
QJsonObject actionMessage()
{
    return halvic::test::jsonValue(R"({
        "id": "m-1", "provider": "imap", "accountId": "a", "providerMessageId": "pm-1", "providerThreadId": "pt",
        "sender": "s", "recipients": [], "subject": "x", "snippet": "y", "receivedAt": 1, "isUnread": true,
        "isFlagged": false, "labels": [], "hasAttachments": false, "attachmentHints": []
    })")
        .toObject();
}

} // namespace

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
    void statusTexts_data();
    void statusTexts();
    void destinationsFallBackToOverview_data();
    void destinationsFallBackToOverview();
    void destinationAndFilterNames();
    void mailboxFiltersDecodeStrictly();
    void groupRulesCodeStrictly();
    void blankGroupRuleIsFreshUserRule();
    void messageActionsPairWithInverses();
    void messageActionRecordsCodeStrictly();
};

// Only the three lower-case words are known. The other rows show that the lookup neither folds
// case nor trims spaces.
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

// Follows one word through both ways of reading it: fromRaw answers with an empty optional for an
// unknown word, and json::enumeration turns that same answer into a JsonDecodingError.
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

// For Gmail the read scope is the modify scope, which is also the whole list asked for by the full
// client. IMAP has no calendar scope, so the lookup gives no value instead of an empty text.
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

// The last three columns are separate judgements on the same list of granted scopes, so a row can
// pass one and fail the others: modify gives Gmail full and historical access but no calendar,
// while read-only gives historical access alone.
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
    // The whole-mailbox scope is enough for historical reading but does not count as full client
    // access, for which the Gmail rows need the modify scope.
    QTest::newRow("gmail full mailbox") << MailProvider::gmail << QStringList{u"https://mail.google.com/"_s} << false
                                        << false << true;
    // Scopes are compared whole. The modify scope with one more letter is a different scope, and a
    // prefix match would wrongly accept it.
    QTest::newRow("gmail scope with a longer path")
        << MailProvider::gmail << QStringList{gmailModify + u"x"_s} << false << false << false;
    QTest::newRow("gmail calendar upper case")
        << MailProvider::gmail << QStringList{calendarEvents.toUpper()} << false << true << false;
    // Full access for Outlook takes both the read-write and the send scope, in whatever case they
    // are spelt; the next row has only the first of them and fails.
    QTest::newRow("outlook mixed case") << MailProvider::outlook << QStringList{u"mail.readwrite"_s, u"MAIL.SEND"_s}
                                        << true << false << true;
    QTest::newRow("outlook read-write only")
        << MailProvider::outlook << QStringList{u"Mail.ReadWrite"_s} << false << false << true;
    QTest::newRow("outlook basic read") << MailProvider::outlook << QStringList{u"Mail.ReadBasic"_s} << false << false
                                        << true;
    QTest::newRow("outlook padded scope")
        << MailProvider::outlook << QStringList{u" Mail.Read"_s} << false << false << false;
    QTest::newRow("outlook calendar") << MailProvider::outlook << QStringList{u"Calendars.ReadWrite"_s} << false << true
                                      << false;
    QTest::newRow("outlook nothing") << MailProvider::outlook << QStringList{} << false << false << false;
    // The IMAP answers do not depend on the scopes at all: full and calendar access are true and
    // historical access is false, both for an empty list and for one with other providers' scopes.
    QTest::newRow("imap nothing") << MailProvider::imap << QStringList{} << true << true << false;
    QTest::newRow("imap with mail scopes")
        << MailProvider::imap << QStringList{u"Mail.Read"_s, gmailModify} << true << true << false;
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

// The total is 1000 + 2500 = 3500, the two byte sizes, and leaves out the counts behind them.
// Changing draftCount keeps the total the same but makes the two values unequal, so equality does
// look at the counts.
void TstMailVocabulary::storageTotalCountsBytesOnly()
{
    const EmailStorageUsage usage{1000, 2500, 7, 40, 20, 1};
    QCOMPARE(usage.totalBytes(), 3500);
    EmailStorageUsage moreDrafts = usage;
    moreDrafts.draftCount = 2;
    QCOMPARE(moreDrafts.totalBytes(), usage.totalBytes());
    QVERIFY(moreDrafts != usage);
}

namespace {

// Raw value and display text of one case, looked up through the enumeration's own functions.
template<typename E>
void addCases(const char *prefix, const QStringList &labels)
{
    // The caller has to list one text per case in the order of allCases, since case i is paired
    // with labels.at(i).
    const auto &cases = allCases<E>();
    // Guards the indexing below: a case added without a text is reported here instead of shifting
    // the pairs or reading past the end. On a mismatch QCOMPARE leaves only this helper, so the
    // caller goes on to the next enumeration.
    QCOMPARE(qsizetype(cases.size()), labels.size());
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const E value = cases[size_t(i)];
        // The last two columns are worked out here, while the type E is still known: whether the
        // raw value leads back to the same case, and whether the display text is refused as a raw
        // value. The prefix keeps row names apart between enumerations.
        QTest::addRow("%s %s", prefix, qPrintable(toRaw(value)))
            << toRaw(value) << label(value) << labels.at(i) << (fromRaw<E>(toRaw(value)) == std::optional(value))
            << !fromRaw<E>(labels.at(i)).has_value();
    }
}

} // namespace

// Each call adds a row per case, 5 + 7 + 5 + 2 = 19 in all. A new case in one of these
// enumerations needs its text at the matching position.
void TstMailVocabulary::statusTexts_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("rawRoundTrips");
    QTest::addColumn<bool>("labelIsNoRawValue");
    addCases<EmailSyncStatus>("sync", {u"Idle"_s, u"Syncing"_s, u"Synced"_s, u"Partial"_s, u"Failed"_s});
    addCases<EmailDraftStatus>(
        "draft",
        {u"Prepared"_s, u"Approved"_s, u"Sending"_s, u"Send unconfirmed"_s, u"Sent"_s, u"Failed"_s, u"Rejected"_s});
    addCases<EmailCompositionKind>("kind",
                                   {u"New Message"_s, u"Reply"_s, u"Reply All"_s, u"Forward"_s, u"Prepared Reply"_s});
    addCases<EmailFeedGroupRuleSource>("source", {u"Custom"_s, u"From Feed"_s});
}

// The table holds only texts and Booleans, so this one slot serves all four enumerations without
// knowing their types.
void TstMailVocabulary::statusTexts()
{
    QFETCH(QString, label);
    QFETCH(QString, expected);
    QFETCH(bool, rawRoundTrips);
    QFETCH(bool, labelIsNoRawValue);
    QCOMPARE(label, expected);
    QVERIFY(rawRoundTrips);
    QVERIFY(labelIsNoRawValue);
}

// An exact word gives its own destination, and any other text here gives feed. "AllMail" counts as
// unknown because of its capital letter.
void TstMailVocabulary::destinationsFallBackToOverview_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<EmailDestination>("destination");
    QTest::newRow("allMail") << QJsonValue(u"allMail"_s) << EmailDestination::allMail;
    QTest::newRow("settings") << QJsonValue(u"settings"_s) << EmailDestination::settings;
    QTest::newRow("unknown word") << QJsonValue(u"inbox"_s) << EmailDestination::feed;
    QTest::newRow("capital letter") << QJsonValue(u"AllMail"_s) << EmailDestination::feed;
}

// Checks the lenient decoder and the strict lookup against each other. For "allMail" the raw value
// equals the input, so the lookup has to succeed; for "inbox" the decoder gives feed, whose raw
// value differs from the input, so the lookup has to fail.
void TstMailVocabulary::destinationsFallBackToOverview()
{
    QFETCH(QJsonValue, value);
    QFETCH(EmailDestination, destination);
    QCOMPARE(emailDestinationFromJson(value), destination);
    // Only decoding falls back; the raw-value lookup stays exact.
    QCOMPARE(fromRaw<EmailDestination>(value.toString()).has_value(), toRaw(destination) == value.toString());
}

void TstMailVocabulary::destinationAndFilterNames()
{
    // The fallback is meant for unknown words only. A number or null is not a word at all, and
    // decoding it throws.
    QVERIFY_THROWS_EXCEPTION(JsonDecodingError, emailDestinationFromJson(QJsonValue(3)));
    QVERIFY_THROWS_EXCEPTION(JsonDecodingError, emailDestinationFromJson(QJsonValue(QJsonValue::Null)));
    QCOMPARE(allCases<EmailDestination>(),
             (std::array{EmailDestination::feed, EmailDestination::allMail, EmailDestination::calendar,
                         EmailDestination::settings}));
    QCOMPARE(title(EmailDestination::feed), feedTitle());
    QCOMPARE(feedTitle(), u"Overview"_s);
    QCOMPARE(title(EmailDestination::allMail), u"Mail"_s);
    QCOMPARE(systemImage(EmailDestination::feed), u"rectangle.3.group"_s);
    QCOMPARE(systemImage(EmailDestination::settings), u"gearshape"_s);
    QCOMPARE(title(EmailMailboxFilter::all), u"Everything"_s);
    QCOMPARE(systemImage(EmailMailboxFilter::all), u"archivebox"_s);
    QCOMPARE(title(EmailMailboxFilter::combinedInbox), u"Inbox"_s);
}

// Unlike destinations, filters have no fallback, so an unknown word is an error. "inbox" is
// refused although the combinedInbox filter is titled "Inbox".
void TstMailVocabulary::mailboxFiltersDecodeStrictly()
{
    // The decoder that json::enumeration returns is called directly on a value, without an object
    // reader around it.
    const auto read = [](const QString &raw) {
        return json::enumeration(fromRaw<EmailMailboxFilter>)(QJsonValue(raw));
    };
    QCOMPARE(read(u"combinedInbox"_s), EmailMailboxFilter::combinedInbox);
    QCOMPARE(read(u"trash"_s), EmailMailboxFilter::trash);
    QVERIFY_THROWS_EXCEPTION(JsonDecodingError, read(u"inbox"_s));
    QVERIFY_THROWS_EXCEPTION(JsonDecodingError, read(u"All"_s));
}

void TstMailVocabulary::groupRulesCodeStrictly()
{
    const EmailFeedGroupRule rule = EmailFeedGroupRule::fromJson(fullRule());
    QCOMPARE(rule.source, EmailFeedGroupRuleSource::generated);
    QCOMPARE(label(rule.source), u"From Feed"_s);
    QCOMPARE(rule.toJson(), fullRule());
    // The same rule twice: the list decoder has to keep both, since nothing merges entries with
    // equal ids.
    const QJsonArray rules{fullRule(), fullRule()};
    QCOMPARE(json::listOf(&EmailFeedGroupRule::fromJson)(json::parse(json::encode(rules))), (QList{rule, rule}));

    QJsonObject withoutGroup = fullRule();
    withoutGroup.remove(u"sourceGroupID"_s);
    const EmailFeedGroupRule ungrouped = EmailFeedGroupRule::fromJson(withoutGroup);
    QVERIFY(!ungrouped.sourceGroupID);
    // Seven keys less sourceGroupID make six; a null written in its place would make the count
    // seven.
    QCOMPARE(ungrouped.toJson().size(), 6);

    QJsonObject withoutTime = fullRule();
    withoutTime.remove(u"updatedAt"_s);
    QCOMPARE(test::decodingFailurePath([&] { EmailFeedGroupRule::fromJson(withoutTime); }), u"updatedAt"_s);
    QJsonObject badSource = fullRule();
    // "Custom" is a display text of the source, so it is refused as a stored value.
    badSource.insert(u"source"_s, u"Custom"_s);
    QCOMPARE(test::decodingFailurePath([&] { EmailFeedGroupRule::fromJson(badSource); }), u"source"_s);
    // The list decoder puts the element's index in front of the key: the good rule is at 0 and the
    // bad one at 1, which gives "[1].source".
    QCOMPARE(test::decodingFailurePath([&] {
                 json::listOf (&EmailFeedGroupRule::fromJson)(QJsonArray{fullRule(), badSource});
             }),
             u"[1].source"_s);
}

// Two blank rules made at the same time have to differ in their id and in nothing else.
void TstMailVocabulary::blankGroupRuleIsFreshUserRule()
{
    const Date now(42.25);
    const EmailFeedGroupRule first = EmailFeedGroupRule::blank(now);
    const EmailFeedGroupRule second = EmailFeedGroupRule::blank(now);
    // Upper-case hex digits in groups of 8, 4, 4, 4 and 12 without braces. The default text of a
    // QUuid is lower case and in braces, so it would not match.
    static const QRegularExpression upperUuid(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    QVERIFY2(upperUuid.match(first.id).hasMatch(), qPrintable(first.id));
    QVERIFY(first.id != second.id);
    // Giving the second rule the first one's id and comparing the whole values covers every other
    // field in one step.
    EmailFeedGroupRule sameId = second;
    sameId.id = first.id;
    QCOMPARE(sameId, first);
    QCOMPARE(first.name, u"New custom group"_s);
    QCOMPARE(first.matchDescription, u"Describe the emails that belong together."_s);
    QCOMPARE(first.treatmentDescription, u"Describe how Halvic Email should handle these after you read them."_s);
    QCOMPARE(first.source, EmailFeedGroupRuleSource::user);
    QVERIFY(!first.sourceGroupID);
    QCOMPARE(first.updatedAt, now);
}

// Applying inverse() has to change an action, and applying it twice has to lead back to it;
// together this means the actions form pairs.
void TstMailVocabulary::messageActionsPairWithInverses()
{
    const QList<MailMessageAction> actions{MailMessageAction::markRead, MailMessageAction::markUnread,
                                           MailMessageAction::flag,     MailMessageAction::unflag,
                                           MailMessageAction::archive,  MailMessageAction::unarchive,
                                           MailMessageAction::trash,    MailMessageAction::untrash};
    // Collects the status texts in a set, where repeated ones fall together. Its size equals the
    // number of actions only if no two actions share a text.
    QSet<QString> texts;
    for (MailMessageAction action : actions) {
        QVERIFY(inverse(action) != action);
        QCOMPARE(inverse(inverse(action)), action);
        QCOMPARE(fromRaw<MailMessageAction>(toRaw(action)), std::optional(action));
        QCOMPARE(fromRaw<MailMessageAction>(toRaw(action).toUpper()), std::nullopt);
        texts.insert(statusText(action));
    }
    QCOMPARE(texts.size(), actions.size());
    QCOMPARE(inverse(MailMessageAction::archive), MailMessageAction::unarchive);
    QCOMPARE(statusText(MailMessageAction::unarchive), u"Restored to Inbox"_s);
    QCOMPARE(statusText(MailMessageAction::trash), u"Moved to Trash"_s);
    QCOMPARE(statusText(MailMessageAction::untrash), u"Restored from Trash"_s);
    // Near misses of real raw values, differing by a separator, a letter's case or a leading
    // space.
    for (const QString &near : {u"mark_read"_s, u"mark read"_s, u"markread"_s, u" archive"_s, u"Flag"_s})
        QCOMPARE(fromRaw<MailMessageAction>(near), std::nullopt);
}

// Decodes an action request, which nests a whole message, and an action result, which only carries
// identifiers, and checks where each reports its failures.
void TstMailVocabulary::messageActionRecordsCodeStrictly()
{
    const QJsonObject requestJson{{u"action"_s, u"archive"_s}, {u"message"_s, actionMessage()}};
    const MailMessageActionRequest request = MailMessageActionRequest::fromJson(requestJson);
    QCOMPARE(request.action, MailMessageAction::archive);
    QCOMPARE(request.message.id, u"m-1"_s);
    // Compares the decoded values and not the JSON: the message fixture has no ccRecipients, but
    // the encoder writes it as an empty array, so the two objects would differ.
    QCOMPARE(MailMessageActionRequest::fromJson(request.toJson()), request);

    // The missing key lies inside the nested message, so the path has to name the outer key first:
    // "message.snippet".
    QJsonObject partialMessage = actionMessage();
    partialMessage.remove(u"snippet"_s);
    QCOMPARE(
        test::decodingFailurePath([&] {
            MailMessageActionRequest::fromJson(QJsonObject{{u"action"_s, u"trash"_s}, {u"message"_s, partialMessage}});
        }),
        u"message.snippet"_s);
    QCOMPARE(test::decodingFailurePath([&] {
                 MailMessageActionRequest::fromJson(
                     QJsonObject{{u"action"_s, u"Archive"_s}, {u"message"_s, actionMessage()}});
             }),
             u"action"_s);

    const QJsonObject resultJson =
        halvic::test::jsonValue(
            R"({"action": "markUnread", "messageID": "m-1", "providerMessageId": "pm-1", "completedAt": 99.5})")
            .toObject();
    const MailMessageActionResult result = MailMessageActionResult::fromJson(resultJson);
    QCOMPARE(result, (MailMessageActionResult{MailMessageAction::markUnread, u"m-1"_s, u"pm-1"_s, Date(99.5)}));
    // All four keys of a result are present in the input, so here the JSON itself can be compared.
    QCOMPARE(result.toJson(), resultJson);
    // The record spells messageID with a capital D and providerMessageId without one. Using the
    // wrong ending must count as a missing key.
    QJsonObject misspelt = resultJson;
    misspelt.remove(u"providerMessageId"_s);
    misspelt.insert(u"providerMessageID"_s, u"pm-1"_s);
    QCOMPARE(test::decodingFailurePath([&] { MailMessageActionResult::fromJson(misspelt); }), u"providerMessageId"_s);
}

QTEST_GUILESS_MAIN(TstMailVocabulary)
#include "tst_MailVocabulary.moc"
