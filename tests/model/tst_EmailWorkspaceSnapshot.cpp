/*
 * Checks how the mail workspace snapshot, its messages, threads and sync runs, and separately
 * stored message content are read from JSON, written back, compared and ordered. Fixture functions
 * supply well-formed JSON objects; a test decodes one, often after replacing or removing a key,
 * and then compares the decoded value, the JSON written from it, or the path reported by the
 * decoding failure. Writing goes through two routes, a JSON tree and encoded bytes, which have to
 * agree. Each fixture call builds its object anew, so the tests share no mutable state and do not
 * depend on the order in which they run.
 */
#include "TestSupport.h"
#include "Thrown.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtTest/QTest>

#include <limits>

using namespace halvic;
using namespace Qt::StringLiterals;
using halvic::test::withKey;

namespace {

// Records with every optional field present, so that a table can remove or break one key.
QJsonObject fullMessage()
{
    // The slash inside "folder:Work/Inbox" is what the escaping check in
    // decodesAndRoundTripsFullDocument searches for, so that label has to stay. The fraction in
    // receivedAt is exactly representable as a double, which lets the round trip be compared with
    // plain equality.
    return test::jsonValue(R"({
        "id": "m-1", "provider": "gmail", "accountId": "acc-1", "providerMessageId": "pm-1",
        "inReplyToProviderMessageId": "pm-0", "providerThreadId": "pt-1", "sender": "ann@example.com",
        "recipients": ["bob@example.com"], "ccRecipients": ["cy@example.com"], "subject": "Lunch",
        "snippet": "Are we on?", "bodyPreview": "Are we on for Friday?", "receivedAt": 86400.5,
        "isUnread": true, "isFlagged": false, "labels": ["INBOX", "folder:Work/Inbox"],
        "hasAttachments": true, "attachmentHints": ["menu.pdf"]
    })")
        .toObject();
}

// The only label is "archive" while isInboxThread is true. A decoder that worked the flag out from
// the labels instead of reading it would give false here and be noticed. The negative
// newestMessageAt covers dates before the zero of the time scale.
QJsonObject fullThread()
{
    return test::jsonValue(R"({
        "id": "t-1", "provider": "outlook", "accountId": "acc-2", "providerThreadId": "pt-1",
        "subject": "Lunch", "sender": "ann@example.com", "participants": ["ann@example.com", "bob@example.com"],
        "snippet": "Are we on?", "messageIDs": ["m-1", "m-2"], "newestMessageAt": -12.25,
        "isUnread": false, "isFlagged": true, "labels": ["archive"], "attachmentCount": 2,
        "wikiEntryPath": "wiki/lunch.md", "isInboxThread": true,
        "lastUserAction": {"kind": "forwarded", "occurredAt": 100}
    })")
        .toObject();
}

// Leaves out cursor, completedAt, lastSuccessAt and errorMessage, so comparing toJson() with this
// object shows that absent optionals gain no key when written.
QJsonObject minimalSyncRun()
{
    return test::jsonValue(R"({
        "id": "run-1", "provider": "imap", "accountId": "acc-3", "status": "partialFailure",
        "startedAt": 50, "progressMessage": "Fetched 3 threads", "fetchedThreadCount": 3
    })")
        .toObject();
}

// The id "c-1" differs from messageID "m-1", so a decoder that filled one from the other would
// fail messageContentKeepsStoredIdentifiers.
QJsonObject fullContent()
{
    return test::jsonValue(R"({
        "id": "c-1", "messageID": "m-1", "plainText": "Hello", "htmlBody": "<p>Hello</p>",
        "attachments": [{"id": "a-1", "messageID": "m-1", "providerAttachmentId": "pa-1", "fileName": "invite.ics",
                         "contentType": "text/calendar", "size": 1024, "isInline": false}],
        "fetchedAt": 7.5
    })")
        .toObject();
}

// Runs `decode` and returns the path of the decoding failure, or "(decoded)" when it succeeded.
EmailMessageProjection messageWithLabels(QString id, Date receivedAt)
{
    // Starts from the full fixture and overwrites only the id and the time, so two results differ
    // in nothing else and ordersMessages can put the outcome down to those two fields.
    EmailMessageProjection message = EmailMessageProjection::fromJson(fullMessage());
    message.id = std::move(id);
    message.receivedAt = receivedAt;
    return message;
}

} // namespace

// QTest finds the tests through the meta-object: each private slot is a test, except that a slot
// ending in _data fills the table for the slot it is named after, which then runs once per row.
// Renaming one of such a pair without the other breaks the link.
class TstEmailWorkspaceSnapshot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesAndRoundTripsFullDocument();
    void refusesToWriteNonFiniteDates();
    void emptyObjectIsLegacyEmptySnapshot();
    void syncRunsAloneLeaveSnapshotEmpty();
    void refusesBadRecords_data();
    void refusesBadRecords();
    void omitsAbsentOptionals();
    void nullOptionalsDecodeAsAbsent();
    void emptyOptionalTextsStayPresent();
    void providerIdentifiersKeepEveryText_data();
    void providerIdentifiersKeepEveryText();
    void threadInitializerDefaultsInboxFlagFromLabels();
    void messageContentKeepsStoredIdentifiers();
    void refusesBadContent_data();
    void refusesBadContent();
    void detectsCalendarInvites_data();
    void detectsCalendarInvites();
    void ordersMessages_data();
    void ordersMessages();
};

// Decodes a document that has every top-level key, spot-checks fields of each record type, and
// then sends the snapshot through both writers and back. The spot checks matter because a round
// trip alone would not notice a field that is misread and miswritten in the same way.
void TstEmailWorkspaceSnapshot::decodesAndRoundTripsFullDocument()
{
    QJsonObject document;
    // Version 3 is the one isCurrentSchemaVersion() accepts and make() writes;
    // emptyObjectIsLegacyEmptySnapshot covers the value taken when the key is missing.
    document.insert(u"schemaVersion"_s, 3);
    document.insert(u"messages"_s, QJsonArray{fullMessage(), withKey(fullMessage(), u"id"_s, u"m-2"_s)});
    document.insert(u"threads"_s, QJsonArray{fullThread()});
    document.insert(u"syncRuns"_s, QJsonArray{minimalSyncRun()});
    document.insert(u"drafts"_s, QJsonArray{});
    document.insert(u"updatedAt"_s, 1234.125);

    // The second argument is the time used when the document has no updatedAt. This one has
    // 1234.125, so a result of Date(0) would mean that the stored value had been ignored.
    const EmailWorkspaceSnapshot snapshot = EmailWorkspaceSnapshot::fromJson(document, Date(0));
    QVERIFY(snapshot.isCurrentSchemaVersion());
    QVERIFY(!snapshot.isEmpty());
    QCOMPARE(snapshot.updatedAt, Date(1234.125));
    QCOMPARE(snapshot.messages.size(), 2);
    // The snapshot is const and lives until the end of the test, so this reference and those to
    // the thread and the run below stay valid.
    const EmailMessageProjection &message = snapshot.messages.first();
    QCOMPARE(message.provider, MailProvider::gmail);
    QCOMPARE(message.receivedAt, Date(86400.5));
    QCOMPARE(message.inReplyToProviderMessageId.toOptional(), std::optional<QString>(u"pm-0"_s));
    QCOMPARE(message.ccRecipients, QStringList{u"cy@example.com"_s});
    QCOMPARE(message.labels, (QStringList{u"INBOX"_s, u"folder:Work/Inbox"_s}));
    const EmailThreadProjection &thread = snapshot.threads.first();
    QCOMPARE(thread.provider, MailProvider::outlook);
    QCOMPARE(thread.newestMessageAt, Date(-12.25));
    QCOMPARE(thread.attachmentCount, 2);
    QVERIFY(thread.isInboxThread); // stored flag wins over the archive label
    QCOMPARE(thread.lastUserAction, (EmailThreadUserAction{EmailThreadUserActionKind::forwarded, Date(100)}));
    const EmailSyncRun &run = snapshot.syncRuns.first();
    QCOMPARE(run.status, EmailSyncStatus::partialFailure);
    QCOMPARE(label(run.status), u"Partial"_s);
    QVERIFY(!run.cursor && !run.completedAt && !run.lastSuccessAt && !run.errorMessage);

    // Date(0) is passed again as the fallback: if a writer dropped updatedAt, the decoded snapshot
    // would hold 0 instead of 1234.125 and the comparison would fail.
    QCOMPARE(EmailWorkspaceSnapshot::fromJson(snapshot.toJson(), Date(0)), snapshot);
    QCOMPARE(EmailWorkspaceSnapshot::decode(snapshot.encoded(), Date(0)), snapshot);
    // The streamed bytes and the tree carry the same document, in the default form ("/" escaped).
    QCOMPARE(json::parse(snapshot.encoded()), QJsonValue(snapshot.toJson()));
    QVERIFY(snapshot.encoded().contains(R"("folder:Work\/Inbox")"));
    // A run holding only its required keys writes back exactly those keys.
    QCOMPARE(run.toJson(), minimalSyncRun());
    QCOMPARE(message.toJson(), fullMessage());
    QCOMPARE(thread.toJson(), fullThread());
}

// JSON has no number for infinity or NaN, so the encoder has to throw instead of producing a
// document that could not be read back. The check covers a date of the snapshot itself and one
// inside a nested message.
void TstEmailWorkspaceSnapshot::refusesToWriteNonFiniteDates()
{
    EmailWorkspaceSnapshot snapshot = EmailWorkspaceSnapshot::make({}, {}, {}, {}, Date(1));
    snapshot.updatedAt = Date(std::numeric_limits<double>::infinity());
    QVERIFY_THROWS_EXCEPTION(JsonEncodingError, snapshot.encoded());
    // Puts a finite time back first, so that the second exception can only come from the message's
    // date.
    snapshot.updatedAt = Date(1);
    snapshot.messages.append(EmailMessageProjection::fromJson(fullMessage()));
    snapshot.messages.first().receivedAt = Date(std::numeric_limits<double>::quiet_NaN());
    QVERIFY_THROWS_EXCEPTION(JsonEncodingError, snapshot.encoded());
}

// Missing keys and keys holding null have to decode alike: every list empty, schemaVersion 1, and
// updatedAt taken from the time passed in by the caller.
void TstEmailWorkspaceSnapshot::emptyObjectIsLegacyEmptySnapshot()
{
    // Neither zero nor a whole number, so it cannot be mistaken for a default or a rounded value.
    const Date decodingTime(5000.25);
    for (const char *text : {"{}", R"({"schemaVersion": null, "messages": null, "threads": null, "drafts": null,
                                        "syncRuns": null, "updatedAt": null})"}) {
        const EmailWorkspaceSnapshot snapshot = EmailWorkspaceSnapshot::fromJson(test::jsonValue(text), decodingTime);
        QCOMPARE(snapshot.schemaVersion, 1);
        QVERIFY(!snapshot.isCurrentSchemaVersion());
        QVERIFY(snapshot.isEmpty());
        QVERIFY(snapshot.syncRuns.isEmpty());
        QCOMPARE(snapshot.updatedAt, decodingTime);
    }
    // Reading is lenient, but writing is not: a snapshot with nothing in it still writes all six
    // keys. QJsonObject::keys() returns them sorted, which is why the expected list is
    // alphabetical.
    const QJsonObject written = EmailWorkspaceSnapshot::make({}, {}, {}, {}, Date(1)).toJson();
    QCOMPARE(
        written.keys(),
        (QStringList{u"drafts"_s, u"messages"_s, u"schemaVersion"_s, u"syncRuns"_s, u"threads"_s, u"updatedAt"_s}));
    QCOMPARE(written.value(u"schemaVersion"_s).toInteger(), 3);
}

// Sync runs do not count as content. With one run isEmpty() is still true; appending a thread
// turns it false.
void TstEmailWorkspaceSnapshot::syncRunsAloneLeaveSnapshotEmpty()
{
    const EmailSyncRun run = EmailSyncRun::fromJson(minimalSyncRun());
    EmailWorkspaceSnapshot snapshot = EmailWorkspaceSnapshot::make({}, {}, {}, {run}, Date(9));
    QVERIFY(snapshot.isEmpty());
    snapshot.threads.append(EmailThreadProjection::fromJson(fullThread()));
    QVERIFY(!snapshot.isEmpty());
}

// A row names the array that gets the bad record, the key to break, the new value and the expected
// failure path. The paths all carry index 1 because refusesBadRecords puts an unchanged record at
// index 0.
void TstEmailWorkspaceSnapshot::refusesBadRecords_data()
{
    QTest::addColumn<QString>("array");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // undefined removes the key
    QTest::addColumn<QString>("path");

    // Two separate cases: Undefined takes the key out of the record, while Null leaves it in place
    // with a null value.
    const QJsonValue absent(QJsonValue::Undefined);
    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("message without recipients")
        << u"messages"_s << u"recipients"_s << absent << u"messages[1].recipients"_s;
    QTest::newRow("message with null id") << u"messages"_s << u"id"_s << null << u"messages[1].id"_s;
    // Provider words are matched exactly, so the capital letter alone makes this one unknown.
    QTest::newRow("provider in display case")
        << u"messages"_s << u"provider"_s << QJsonValue(u"Gmail"_s) << u"messages[1].provider"_s;
    QTest::newRow("cloud provider word") << u"messages"_s << u"provider"_s << QJsonValue(u"icloud"_s)
                                         << u"messages[1].provider"_s;
    QTest::newRow("date as text") << u"messages"_s << u"receivedAt"_s << QJsonValue(u"2001-01-02"_s)
                                  << u"messages[1].receivedAt"_s;
    QTest::newRow("number for Boolean") << u"messages"_s << u"isUnread"_s << QJsonValue(1) << u"messages[1].isUnread"_s;
    // The first label is valid and the second is a number, so the path has to end in the index of
    // the element that failed, labels[1], and not just name the list.
    QTest::newRow("bad label element") << u"messages"_s << u"labels"_s << QJsonValue(QJsonArray{u"inbox"_s, 3})
                                       << u"messages[1].labels[1]"_s;
    QTest::newRow("optional of wrong type")
        << u"messages"_s << u"bodyPreview"_s << QJsonValue(false) << u"messages[1].bodyPreview"_s;
    // ccRecipients may be missing, as omitsAbsentOptionals shows, but when it is present it has to
    // be an array; a single text is not wrapped into a list.
    QTest::newRow("cc of wrong type") << u"messages"_s << u"ccRecipients"_s << QJsonValue(u"cy"_s)
                                      << u"messages[1].ccRecipients"_s;
    // Decoding has no fallback for this flag, unlike EmailThreadProjection::make(), which derives
    // it from the labels when none is given.
    QTest::newRow("thread without inbox flag")
        << u"threads"_s << u"isInboxThread"_s << absent << u"threads[1].isInboxThread"_s;
    // 1.5 is a valid JSON number but not a whole one; it has to be refused, not rounded to 1 or 2.
    QTest::newRow("fractional count") << u"threads"_s << u"attachmentCount"_s << QJsonValue(1.5)
                                      << u"threads[1].attachmentCount"_s;
    QTest::newRow("user action in display case")
        << u"threads"_s << u"lastUserAction"_s
        << QJsonValue(QJsonObject{{u"kind"_s, u"Replied"_s}, {u"occurredAt"_s, 1}})
        << u"threads[1].lastUserAction.kind"_s;
    QTest::newRow("user action without time")
        << u"threads"_s << u"lastUserAction"_s << QJsonValue(QJsonObject{{u"kind"_s, u"replied"_s}})
        << u"threads[1].lastUserAction.occurredAt"_s;
    QTest::newRow("run without progress")
        << u"syncRuns"_s << u"progressMessage"_s << absent << u"syncRuns[1].progressMessage"_s;
    QTest::newRow("run without count") << u"syncRuns"_s << u"fetchedThreadCount"_s << absent
                                       << u"syncRuns[1].fetchedThreadCount"_s;
    // "Synced" is the text shown to the user for a status, not the word stored in JSON, and the
    // decoder must not accept the one for the other.
    QTest::newRow("run status as label") << u"syncRuns"_s << u"status"_s << QJsonValue(u"Synced"_s)
                                         << u"syncRuns[1].status"_s;
    // Being optional allows cursor to be missing, yet a value of the wrong type is still an error
    // and does not count as absent.
    QTest::newRow("run cursor of wrong type")
        << u"syncRuns"_s << u"cursor"_s << QJsonValue(7) << u"syncRuns[1].cursor"_s;
}

// Fills all three arrays with good records and then changes one key of one record, so the reported
// path can only stem from that change.
void TstEmailWorkspaceSnapshot::refusesBadRecords()
{
    QFETCH(QString, array);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, path);

    const QHash<QString, QJsonObject> good{
        {u"messages"_s, fullMessage()}, {u"threads"_s, fullThread()}, {u"syncRuns"_s, minimalSyncRun()}};
    QJsonObject document;
    // Inserting under an existing key replaces its value. The array under test therefore holds one
    // good record after this loop and is overwritten with the good and bad pair below.
    for (auto it = good.begin(); it != good.end(); ++it)
        document.insert(it.key(), QJsonArray{it.value()});
    // The bad record follows a good one: one bad element fails the whole document.
    document.insert(array, QJsonArray{good.value(array), withKey(good.value(array), key, value)});
    QCOMPARE(test::decodingFailurePath([&] { EmailWorkspaceSnapshot::fromJson(document, Date(0)); }), path);
}

// The two optional texts leave no key behind, but ccRecipients is a list with no absent state and
// comes back as an empty array. A message read without that key is thus not written back
// identically, which is why the message is checked key by key while the thread and the content are
// compared whole.
void TstEmailWorkspaceSnapshot::omitsAbsentOptionals()
{
    QJsonObject message = fullMessage();
    for (const QString &key : {u"inReplyToProviderMessageId"_s, u"bodyPreview"_s, u"ccRecipients"_s})
        message.remove(key);
    const EmailMessageProjection decoded = EmailMessageProjection::fromJson(message);
    QVERIFY(decoded.ccRecipients.isEmpty());
    const QJsonObject written = decoded.toJson();
    QVERIFY(!written.contains(u"inReplyToProviderMessageId"_s));
    QVERIFY(!written.contains(u"bodyPreview"_s));
    QCOMPARE(written.value(u"ccRecipients"_s), QJsonValue(QJsonArray{})); // always written

    QJsonObject thread = fullThread();
    thread.remove(u"wikiEntryPath"_s);
    thread.remove(u"lastUserAction"_s);
    QCOMPARE(EmailThreadProjection::fromJson(thread).toJson(), thread);

    QJsonObject content = fullContent();
    content.remove(u"htmlBody"_s);
    // toArray() returns a copy, so the edited array has to be inserted again before content holds
    // the change.
    QJsonArray attachments = content.value(u"attachments"_s).toArray();
    attachments[0] = withKey(attachments[0].toObject(), u"providerAttachmentId"_s, QJsonValue::Undefined);
    content.insert(u"attachments"_s, attachments);
    QCOMPARE(EmailMessageContent::fromJson(content).toJson(), content);
}

// For an optional field null means the same as a missing key. This holds for plain texts and also
// for lastUserAction, which is a nested record when present.
void TstEmailWorkspaceSnapshot::nullOptionalsDecodeAsAbsent()
{
    QJsonObject message = fullMessage();
    message.insert(u"bodyPreview"_s, QJsonValue::Null);
    message.insert(u"inReplyToProviderMessageId"_s, QJsonValue::Null);
    const EmailMessageProjection decoded = EmailMessageProjection::fromJson(message);
    QVERIFY(!decoded.bodyPreview && !decoded.inReplyToProviderMessageId);

    QJsonObject thread = fullThread();
    thread.insert(u"wikiEntryPath"_s, QJsonValue::Null);
    thread.insert(u"lastUserAction"_s, QJsonValue::Null);
    const EmailThreadProjection decodedThread = EmailThreadProjection::fromJson(thread);
    QVERIFY(!decodedThread.wikiEntryPath && !decodedThread.lastUserAction);
}

// Presence is kept apart from content: a text that holds nothing still decodes as present, is
// written back under its key and compares unequal to an absent one.
void TstEmailWorkspaceSnapshot::emptyOptionalTextsStayPresent()
{
    QJsonObject message = fullMessage();
    message.insert(u"bodyPreview"_s, u""_s);
    message.insert(u"inReplyToProviderMessageId"_s, u""_s);
    const EmailMessageProjection decoded = EmailMessageProjection::fromJson(message);
    QVERIFY(decoded.bodyPreview && decoded.inReplyToProviderMessageId);
    QCOMPARE(decoded.toJson(), message);

    // Copies the decoded value and clears a single field, so the inequality can only come from
    // that field. The copy is renewed before the second field is tried, since the first difference
    // would otherwise hide a missing second one.
    EmailMessageProjection absent = decoded;
    absent.bodyPreview.reset();
    QVERIFY(!(absent == decoded));
    absent = decoded;
    absent.inReplyToProviderMessageId = std::nullopt;
    QVERIFY(!(absent == decoded));

    QJsonObject thread = fullThread();
    thread.insert(u"wikiEntryPath"_s, u""_s);
    const EmailThreadProjection decodedThread = EmailThreadProjection::fromJson(thread);
    QVERIFY(decodedThread.wikiEntryPath);
    // QString treats a null and an empty string as equal in comparisons, so only isNull() can show
    // that the stored text did not turn into a null one.
    QVERIFY(!decodedThread.wikiEntryPath->isNull());
    QCOMPARE(decodedThread.toJson(), thread);
    EmailThreadProjection other = decodedThread;
    other.wikiEntryPath.reset();
    QVERIFY(!(other == decodedThread));
    // A copy given a path of its own leaves the one it was copied from as it was.
    other = decodedThread;
    other.wikiEntryPath = u"wiki/other.md"_s;
    QVERIFY(!(other == decodedThread));
    QCOMPARE(decodedThread.wikiEntryPath.toOptional(), std::optional(u""_s));
    QCOMPARE(other.wikiEntryPath.value_or(QString()), u"wiki/other.md"_s);
}

// These texts are ones that a store based on UTF-8 could easily alter: characters outside ASCII, a
// leading mark that some decoders strip, and units that have no UTF-8 form.
void TstEmailWorkspaceSnapshot::providerIdentifiersKeepEveryText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << u"<a1.CAF3x9k@mail.example.com>"_s;
    QTest::newRow("accented and emoji") << u"<r\u00E9sum\u00E9-\U0001F600@example.jp>"_s;
    // A decoder that takes a leading U+FEFF for a byte order mark would drop it, and the
    // identifier would come back one unit shorter.
    QTest::newRow("byte order mark first") << u"\uFEFF<bom@example.com>"_s;
    // An unpaired surrogate has no UTF-8 encoding. A plain conversion would put a replacement
    // character in its place, so different identifiers could become equal. In the literal, the \x
    // escape takes in all hex digits that follow, so the next character must not be one; here "@"
    // ends it.
    QTest::newRow("lone high surrogate") << QString(u"<ab\xD800@example.com>"_s);
    QTest::newRow("lone low surrogate last") << QString(u"pm-\xDC00"_s);
    QTest::newRow("empty") << QString();
}

// Stores one text in all three provider identifiers of a message and in the one of a thread, then
// compares it as written JSON, as a QString and as one identifier against another. A loss in
// storage would show in the first two even if the identifiers still matched each other.
void TstEmailWorkspaceSnapshot::providerIdentifiersKeepEveryText()
{
    // Held as UTF-8 (or as their units where UTF-8 cannot carry them): read and written as the
    // same texts, whatever they hold.
    QFETCH(QString, text);
    QJsonObject message = fullMessage();
    for (const QString &key : {u"providerMessageId"_s, u"inReplyToProviderMessageId"_s, u"providerThreadId"_s})
        message.insert(key, text);
    const EmailMessageProjection decoded = EmailMessageProjection::fromJson(message);
    QCOMPARE(decoded.toJson(), message);
    // Both writers write the same document.
    QCOMPARE(json::parse(json::StreamOut::of(decoded)), json::parse(json::encode(decoded.toJson())));
    QVERIFY(decoded.providerMessageId.equals(text));
    QCOMPARE(decoded.inReplyToProviderMessageId.toOptional(), std::optional(text));
    // Compares an optional identifier with a required one directly, without turning either into a
    // QString first.
    QVERIFY(decoded.inReplyToProviderMessageId.equals(decoded.providerMessageId));
    // A text is one text whichever way it was made.
    EmailMessageProjection built = decoded;
    built.providerMessageId = text;
    built.inReplyToProviderMessageId = text;
    QCOMPARE(built, decoded);
    // One added character has to be enough to make the messages unequal, in the surrogate rows
    // too.
    built.providerMessageId = text + u"x"_s;
    QVERIFY(!(built == decoded));

    QJsonObject thread = fullThread();
    thread.insert(u"providerThreadId"_s, text);
    QCOMPARE(EmailThreadProjection::fromJson(thread).toJson(), thread);
}

// Without a flag, make() derives it from the labels: "Archive" alone gives false, "Inbox" next to
// "Trash" gives true, and no labels at all gives true.
void TstEmailWorkspaceSnapshot::threadInitializerDefaultsInboxFlagFromLabels()
{
    // Fixes every argument except the labels and the flag, so the calls below differ only in what
    // is being tested.
    auto make = [](const QStringList &labels, std::optional<bool> flag) {
        return EmailThreadProjection::make(u"t"_s, MailProvider::gmail, u"a"_s, u"pt"_s, u"s"_s, u"x"_s, {}, u"p"_s, {},
                                           Date(0), false, false, labels, flag);
    };
    QVERIFY(make({u"Archive"_s}, std::nullopt).isInboxThread == false);
    QVERIFY(make({u"Inbox"_s, u"Trash"_s}, std::nullopt).isInboxThread);
    QVERIFY(make({}, std::nullopt).isInboxThread);
    // An explicit flag is stored as given, even against the labels.
    QVERIFY(make({u"archive"_s}, true).isInboxThread);
    QVERIFY(!make({u"inbox"_s}, false).isInboxThread);
}

// make() takes one identifier and uses it for both id and messageID, so both become "m-9".
// Decoding keeps the two stored values apart, here "c-1" and "m-1".
void TstEmailWorkspaceSnapshot::messageContentKeepsStoredIdentifiers()
{
    const EmailMessageContent built = EmailMessageContent::make(u"m-9"_s, u"Hi"_s, std::nullopt, {}, Date(3));
    QCOMPARE(built.id, u"m-9"_s);
    QCOMPARE(built.messageID, u"m-9"_s);

    const EmailMessageContent decoded = EmailMessageContent::fromJson(fullContent());
    QCOMPARE(decoded.id, u"c-1"_s);
    QCOMPARE(decoded.messageID, u"m-1"_s);
    QCOMPARE(decoded.attachments.first().size, 1024);
    // Goes through encoded text and the parser, not just the JSON tree, so the markup in htmlBody
    // and the fraction in fetchedAt are covered as they would be stored.
    QCOMPARE(EmailMessageContent::fromJson(json::parse(json::encode(decoded.toJson()))), decoded);
}

// Content is decoded on its own and not as part of a snapshot, so these paths start at the
// content's own keys.
void TstEmailWorkspaceSnapshot::refusesBadContent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("path");
    // The valid attachment from the fixture; the attachment rows each break a changed copy of it,
    // so only the altered key can fail.
    QJsonObject attachment = fullContent().value(u"attachments"_s).toArray().first().toObject();
    QTest::newRow("without attachments") << u"attachments"_s << QJsonValue(QJsonValue::Undefined) << u"attachments"_s;
    QTest::newRow("html of wrong type") << u"htmlBody"_s << QJsonValue(1) << u"htmlBody"_s;
    // The inner withKey removes messageID and the outer one adds messageId. Keys are
    // case-sensitive, so the failure names the required key that is missing, not the similar one
    // that is there.
    QTest::newRow("attachment with messageId casing")
        << u"attachments"_s
        << QJsonValue(QJsonArray{
               withKey(withKey(attachment, u"messageID"_s, QJsonValue::Undefined), u"messageId"_s, u"m-1"_s)})
        << u"attachments[0].messageID"_s;
    QTest::newRow("attachment without inline flag")
        << u"attachments"_s << QJsonValue(QJsonArray{withKey(attachment, u"isInline"_s, QJsonValue::Undefined)})
        << u"attachments[0].isInline"_s;
}

void TstEmailWorkspaceSnapshot::refusesBadContent()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, path);
    const QJsonObject content = withKey(fullContent(), key, value);
    QCOMPARE(test::decodingFailurePath([&] { EmailMessageContent::fromJson(content); }), path);
}

// An attachment is an invite if its file name ends in .ics or its content type equals one of the
// calendar types, both regardless of case. The type is compared whole: with "; charset=utf-8"
// behind it, text/calendar no longer matches, and only a name such as invite.ics still makes the
// result true.
void TstEmailWorkspaceSnapshot::detectsCalendarInvites_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("invite");
    QTest::newRow("upper-case extension") << u"MEETING.ICS"_s << u"application/octet-stream"_s << true;
    QTest::newRow("upper-case type") << u"notes.txt"_s << u"TEXT/CALENDAR"_s << true;
    // The name "a" has no extension, so in this row and the next two the content type alone
    // decides.
    QTest::newRow("each calendar type") << u"a"_s << u"application/ics"_s << true;
    QTest::newRow("vcalendar") << u"a"_s << u"text/x-vcalendar"_s << true;
    QTest::newRow("application calendar") << u"a"_s << u"application/calendar"_s << true;
    QTest::newRow("type with parameter") << u"invite"_s << u"text/calendar; charset=utf-8"_s << false;
    QTest::newRow("type with parameter, ics name") << u"invite.ics"_s << u"text/calendar; method=REQUEST"_s << true;
    QTest::newRow("padded type") << u"a"_s << u" text/calendar"_s << false;
    // The extension has to be the last one: a.ics.pdf contains .ics but ends in .pdf.
    QTest::newRow("ics inside the name") << u"a.ics.pdf"_s << u"application/pdf"_s << false;
    QTest::newRow("plain document") << u"a.pdf"_s << u"application/pdf"_s << false;
}

void TstEmailWorkspaceSnapshot::detectsCalendarInvites()
{
    QFETCH(QString, fileName);
    QFETCH(QString, contentType);
    QFETCH(bool, invite);
    // The members are set by position. fileName and contentType are both strings, so swapping them
    // would still compile and quietly mix up the rows.
    const EmailAttachmentProjection attachment{u"a"_s, u"m"_s, std::nullopt, fileName, contentType, 1, false};
    QCOMPARE(attachment.isCalendarInvite(), invite);
}

// aFirst is the expected result of precedes(a, b, oldestFirst). The time decides first, in the
// direction asked for; equal times fall back to the id, which is ascending in both directions.
void TstEmailWorkspaceSnapshot::ordersMessages_data()
{
    QTest::addColumn<QString>("idA");
    QTest::addColumn<double>("timeA");
    QTest::addColumn<QString>("idB");
    QTest::addColumn<double>("timeB");
    QTest::addColumn<bool>("oldestFirst");
    QTest::addColumn<bool>("aFirst");
    QTest::newRow("newest first") << u"b"_s << 20.0 << u"a"_s << 10.0 << false << true;
    // The same pair as above, a at 20 and b at 10, with the direction reversed: b is older and
    // goes first, so the result turns false.
    QTest::newRow("oldest first") << u"b"_s << 20.0 << u"a"_s << 10.0 << true << false;
    QTest::newRow("equal times, id ascending") << u"a"_s << 10.0 << u"b"_s << 10.0 << false << true;
    QTest::newRow("equal times, id ascending, oldest first") << u"a"_s << 10.0 << u"b"_s << 10.0 << true << true;
    QTest::newRow("equal times, larger id") << u"b"_s << 10.0 << u"a"_s << 10.0 << true << false;
    // Neither of two equal messages precedes the other. Sorting algorithms need this from a
    // comparison; returning true here would break their ordering rules.
    QTest::newRow("equal everything") << u"a"_s << 10.0 << u"a"_s << 10.0 << false << false;
    // 10.5 is newer than 10.25, so "z" goes first. If the times were cut to whole numbers they
    // would tie at 10, the ids would decide, and "a" would win.
    QTest::newRow("fraction decides") << u"z"_s << 10.5 << u"a"_s << 10.25 << false << true;
    // By scalar value U+1F600 follows U+FF5E, though its first UTF-16 unit is smaller.
    QTest::newRow("scalar order above U+FFFF") << u"\uFF5E"_s << 1.0 << u"\U0001F600"_s << 1.0 << false << true;
}

void TstEmailWorkspaceSnapshot::ordersMessages()
{
    QFETCH(QString, idA);
    QFETCH(double, timeA);
    QFETCH(QString, idB);
    QFETCH(double, timeB);
    QFETCH(bool, oldestFirst);
    QFETCH(bool, aFirst);
    const EmailMessageProjection a = messageWithLabels(idA, Date(timeA));
    const EmailMessageProjection b = messageWithLabels(idB, Date(timeB));
    QCOMPARE(EmailMessageProjection::precedes(a, b, oldestFirst), aFirst);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include has to follow
// the class because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(TstEmailWorkspaceSnapshot)
#include "tst_EmailWorkspaceSnapshot.moc"
