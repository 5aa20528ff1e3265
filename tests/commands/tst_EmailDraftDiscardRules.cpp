/*
 * Checks the rules an entry applies to discarding a provider draft: when a discard is allowed,
 * which delete command belongs to it, which sentence reports the outcome, how the intent is coded
 * as JSON and how cloud provider names are read. The first two tables carry functions that alter a
 * valid fixture. Their first row alters nothing and must be accepted, so a refusal in another row
 * comes from that row's change. Everything is built in memory, with no store or cloud request.
 */
#include "MailCommandFixtures.h"

#include "core/model/MailProviderCloudName.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;

namespace {

using CommandChange = std::function<void(MailDraftDeleteCommand &)>;

// Supplies the draft and intent that deleteCommand dereferences. An entry in this state no longer
// allows a new discard, as the "intent already saved" row shows.
EmailMailCommandEntry withIntent()
{
    EmailMailCommandEntry e = failedOutlookSend();
    e.discardIntent = discardIntent();
    return e;
}

} // namespace

// Needed for the CommandChange columns below, as MailCommandFixtures.h does for EntryChange.
Q_DECLARE_METATYPE(CommandChange)

class TstEmailDraftDiscardRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls the slot ending in _data first, then runs the slot of the same name once for
    // each row.
    void allowsDiscard_data();
    void allowsDiscard();
    void matchesOnlyItsOwnCommand_data();
    void matchesOnlyItsOwnCommand();
    void outcomeMessage_data();
    void outcomeMessage();
    void intentCoding();
    void cloudProviderNames_data();
    void cloudProviderNames();
};

void TstEmailDraftDiscardRules::allowsDiscard_data()
{
    QTest::addColumn<EntryChange>("change");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("failed retryable outlook send") << EntryChange([](auto &) {}) << true;
    // sendCommand also sets canRetry for "rejected", so this differs from the baseline in status
    // alone.
    QTest::newRow("rejected send") << EntryChange([](auto &e) { e.send = sendCommand(u"rejected"_s); }) << true;
    QTest::newRow("gmail draft") << EntryChange([](auto &e) { e.draft->provider = MailProvider::gmail; }) << false;
    QTest::newRow("imap draft") << EntryChange([](auto &e) { e.draft->provider = MailProvider::imap; }) << false;
    QTest::newRow("no provider draft") << EntryChange([](auto &e) { e.draft->providerDraftID.reset(); }) << false;
    // The optional holds a value here, but an empty one; having a value is not enough.
    QTest::newRow("empty provider draft id")
        << EntryChange([](auto &e) { e.draft->providerDraftID = QString(); }) << false;
    QTest::newRow("send already retried") << EntryChange([](auto &e) { e.send->retriedBy = u"cmd-2"_s; }) << false;
    QTest::newRow("discard already named")
        << EntryChange([](auto &e) { e.send->discardRequestedBy = u"draft_delete_x"_s; }) << false;
    // The status is still "failed", so this shows that the status alone does not permit a discard.
    QTest::newRow("retry not permitted") << EntryChange([](auto &e) { e.send->canRetry.reset(); }) << false;
    // A default-built receipt is enough to refuse: its presence counts, not its contents.
    QTest::newRow("accepted receipt") << EntryChange([](auto &e) { e.acceptedSendReceipt = MailSendReceipt{}; })
                                      << false;
    QTest::newRow("later attempt") << EntryChange([](auto &e) { e.relatedSend = sendCommand(u"prepared"_s); }) << false;
    QTest::newRow("intent already saved") << EntryChange([](auto &e) { e.discardIntent = discardIntent(); }) << false;
    // The failed send and its draft remain in place; only the action rules the discard out.
    QTest::newRow("archive entry") << EntryChange([](auto &e) { e.action = u"archive"_s; }) << false;
    // The rule has to answer false for a missing draft and not read through the empty optional.
    QTest::newRow("no draft") << EntryChange([](auto &e) { e.draft.reset(); }) << false;
}

void TstEmailDraftDiscardRules::allowsDiscard()
{
    QFETCH(EntryChange, change);
    QFETCH(bool, allowed);
    // Built anew for each row, so one row's change cannot reach the next.
    EmailMailCommandEntry e = failedOutlookSend();
    change(e);
    QCOMPARE(e.allowsProviderDraftDiscard(), allowed);
}

void TstEmailDraftDiscardRules::matchesOnlyItsOwnCommand_data()
{
    QTest::addColumn<CommandChange>("change");
    QTest::addColumn<bool>("matches");

    QTest::newRow("own command") << CommandChange([](auto &) {}) << true;
    // These fields move on as the cloud works, so a command has to match at any stage of its
    // progress.
    QTest::newRow("status and projection take no part") << CommandChange([](auto &c) {
        c.status = u"conflict"_s;
        c.projection = u"preserved"_s;
        c.revision = 5;
    }) << true;
    // A missing discarded send is refused just like a wrong one in the next row.
    QTest::newRow("discardOf absent") << CommandChange([](auto &c) { c.discardOf.reset(); }) << false;
    QTest::newRow("another discarded send") << CommandChange([](auto &c) { c.discardOf = QString(64, u'b'); }) << false;
    // The operation id is left as it was, so only a comparison with the id derived from the
    // entry's own owner can catch this.
    QTest::newRow("id of another owner") << CommandChange([](auto &c) {
        c.id = MailDraftDeleteCommand::canonicalID(u"user_2:personal"_s, c.operationId);
    }) << false;
    QTest::newRow("id of another operation")
        << CommandChange([](auto &c) { c.id = MailDraftDeleteCommand::canonicalID(owner, u"native-discard-2"_s); })
        << false;
    // The reverse of the row above: the id is still the right one, but the operation id beside it
    // is not.
    QTest::newRow("another operation id")
        << CommandChange([](auto &c) { c.operationId = u"native-discard-2"_s; }) << false;
    QTest::newRow("another draft") << CommandChange([](auto &c) { c.draftId = u"draft:new:2"_s; }) << false;
    QTest::newRow("another account") << CommandChange([](auto &c) { c.accountId = u"acct-1"_s; }) << false;
    QTest::newRow("another provider") << CommandChange([](auto &c) { c.provider = u"gmail"_s; }) << false;
    // The fixture's revision is 64 times "a"; upper case gives 64 times "A", which must count as
    // another revision.
    QTest::newRow("revision differs in case only")
        << CommandChange([](auto &c) { c.providerRevision = c.providerRevision.toUpper(); }) << false;
    QTest::newRow("updated before created") << CommandChange([](auto &c) { c.updatedAt = c.createdAt - 1; }) << false;
    // With -1 and 0 the update still follows the creation, so the refusal comes from the negative
    // time and not from the order tested in the row above.
    QTest::newRow("negative creation time") << CommandChange([](auto &c) {
        c.createdAt = -1;
        c.updatedAt = 0;
    }) << false;
    // Revision 0 is refused, while the builder's 1 and the 5 used further up are accepted.
    QTest::newRow("invalid command") << CommandChange([](auto &c) { c.revision = 0; }) << false;
}

void TstEmailDraftDiscardRules::matchesOnlyItsOwnCommand()
{
    QFETCH(CommandChange, change);
    QFETCH(bool, matches);
    const EmailMailCommandEntry e = withIntent();
    MailDraftDeleteCommand command = deleteCommand(e, u"confirmed"_s, u"applied"_s);
    change(command);
    QCOMPARE(e.matchesDiscardCommand(command), matches);

    // The command is still built from `e`, because deleteCommand needs the intent that was just
    // removed from the copy. Without an intent even the right command must not match.
    EmailMailCommandEntry withoutIntent = e;
    withoutIntent.discardIntent.reset();
    QVERIFY(!withoutIntent.matchesDiscardCommand(deleteCommand(e, u"confirmed"_s, u"applied"_s)));
}

void TstEmailDraftDiscardRules::outcomeMessage_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("projection");
    QTest::addColumn<QString>("text");

    // An empty status stands for an entry without a receipt; the test then leaves discardReceipt
    // unset.
    QTest::newRow("no receipt")
        << QString() << QString()
        << u"Discard is unconfirmed. Check discard status to recover the outcome. Local edits remain saved."_s;
    // For a confirmed deletion the projection picks the sentence, so this row and the next two
    // share a status and differ only there.
    QTest::newRow("confirmed, applied") << u"confirmed"_s << u"applied"_s
                                        << u"Provider draft discarded. Local edits remain saved for export."_s;
    QTest::newRow("confirmed, preserved")
        << u"confirmed"_s << u"preserved"_s
        << u"Provider deletion was confirmed. Newer mailbox data was preserved. Local edits remain saved."_s;
    QTest::newRow("confirmed, pending")
        << u"confirmed"_s << u"pending"_s
        << u"Provider deletion was confirmed; mailbox reconciliation is pending. Local edits remain saved."_s;
    QTest::newRow("conflict") << u"conflict"_s << u"preserved"_s
                              << u"The provider draft changed and was preserved. Local edits remain saved."_s;
    QTest::newRow("unsupported")
        << u"unsupported"_s << u"pending"_s
        << u"This provider cannot safely discard this draft through Halvic. Local edits remain saved."_s;
    QTest::newRow("executing")
        << u"executing"_s << u"pending"_s
        << u"Provider discard is pending. Check status to recover its outcome. Local edits remain saved."_s;
    // This row and the next expect the same sentence with the status word put into it.
    QTest::newRow("uncertain")
        << u"uncertain"_s << u"pending"_s
        << u"Provider discard remains uncertain. Check status before taking another action. Local edits remain saved."_s;
    QTest::newRow("failed")
        << u"failed"_s << u"pending"_s
        << u"Provider discard remains failed. Check status before taking another action. Local edits remain saved."_s;
}

void TstEmailDraftDiscardRules::outcomeMessage()
{
    QFETCH(QString, status);
    QFETCH(QString, projection);
    QFETCH(QString, text);
    EmailMailCommandEntry e = withIntent();
    // The receipt is attached only now, after withIntent has supplied what deleteCommand reads.
    if (!status.isEmpty())
        e.discardReceipt = deleteCommand(e, status, projection);
    QCOMPARE(e.discardOutcomeMessage(), text);
}

void TstEmailDraftDiscardRules::intentCoding()
{
    const EmailDraftDiscardIntent intent = discardIntent();
    const QJsonObject object = intent.toJson();
    // An absent origin is left out of the object, and the round trip below shows that decoding
    // does without it.
    QVERIFY(!object.contains(u"origin"_s));
    QCOMPARE(EmailDraftDiscardIntent::fromJson(json::parse(json::encode(object))), intent);

    // Shows that equality takes the creation time into account; otherwise the round trip above
    // could lose the time unnoticed.
    EmailDraftDiscardIntent later = intent;
    later.createdAt = intent.createdAt.addingSeconds(1);
    QVERIFY(later != intent);

    // Each of these keys is required: taking out any one must make decoding throw and not fall
    // back to a default.
    for (const QString &key : {u"operationId"_s, u"providerRevision"_s, u"discardOf"_s, u"createdAt"_s}) {
        QJsonObject incomplete = object;
        incomplete.remove(key);
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, EmailDraftDiscardIntent::fromJson(incomplete));
    }
}

void TstEmailDraftDiscardRules::cloudProviderNames_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<MailProvider>("provider");
    QTest::addColumn<bool>("named"); // the word names that provider when the cloud reports an outcome
    // Letter case is ignored in this lookup, as "Google", "MSFT" and "Outlook" show.
    QTest::newRow("Google") << std::optional(u"Google"_s) << MailProvider::gmail << true;
    QTest::newRow("gmail") << std::optional(u"gmail"_s) << MailProvider::gmail << true;
    QTest::newRow("MSFT") << std::optional(u"MSFT"_s) << MailProvider::outlook << true;
    QTest::newRow("microsoft") << std::optional(u"microsoft"_s) << MailProvider::outlook << true;
    QTest::newRow("Outlook") << std::optional(u"Outlook"_s) << MailProvider::outlook << true;
    QTest::newRow("icloud") << std::optional(u"icloud"_s) << MailProvider::imap << true;
    QTest::newRow("imap") << std::optional(u"imap"_s) << MailProvider::imap << true;
    // An unknown word still maps to imap as a fallback but does not name it, so `named` is false
    // while `provider` is set.
    QTest::newRow("yahoo") << std::optional(u"yahoo"_s) << MailProvider::imap << false;
    QTest::newRow("empty") << std::optional(QString()) << MailProvider::imap << false;
    // The word is not trimmed, so a leading space makes it unknown.
    QTest::newRow("gmail with a leading space") << std::optional(u" gmail"_s) << MailProvider::imap << false;
    QTest::newRow("absent") << std::optional<QString>() << MailProvider::imap << false;
}

void TstEmailDraftDiscardRules::cloudProviderNames()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(MailProvider, provider);
    QFETCH(bool, named);
    // An account keeps a mailbox whatever its word; an outcome must name its provider.
    QCOMPARE(mailProviderForCloudName(name), provider);
    QCOMPARE(cloudProviderNameMatches(name, provider), named);
    // A word must not name a second provider. For "yahoo", which names none, this together with
    // the check above covers all three.
    for (const MailProvider other : {MailProvider::gmail, MailProvider::outlook, MailProvider::imap}) {
        if (other != provider)
            QVERIFY(!cloudProviderNameMatches(name, other));
    }

    // A command that names the draft's provider in the cloud's own word still matches it.
    if (!name)
        return;
    EmailMailCommandEntry e = withIntent();
    // Set before the command is built, so that the two agree on the provider and only the word
    // written below decides the match.
    e.draft->provider = provider;
    MailDraftDeleteCommand command = deleteCommand(e, u"confirmed"_s, u"applied"_s);
    command.provider = *name;
    // The command match is stricter than the name lookup: it takes only these three words, in this
    // exact case. "outlook" would match, but "Outlook", "MSFT" and "imap" do not, although each
    // names its provider above.
    const bool cloudWord = QStringList{u"gmail"_s, u"outlook"_s, u"icloud"_s}.contains(*name);
    QCOMPARE(e.matchesDiscardCommand(command), cloudWord);
}

// Runs without a GUI application. The moc output is included after it because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstEmailDraftDiscardRules)
#include "tst_EmailDraftDiscardRules.moc"
