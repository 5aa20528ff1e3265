/*
 * Builds sample entries and cloud records from constant ids and times, so that values made by
 * separate calls agree with one another. A mailbox record takes its operation id and action from
 * the entry, and a delete command takes its draft, account and revision from the entry and its
 * intent. Callers usually start from such a matching set and change single fields. An entry needs
 * both a draft and a discard intent before a delete command can be built from it.
 */
#pragma once

// Small builders of journal entries and the cloud records they hold, shared by the journal tests.

#include "Thrown.h"
#include "concurrency/Cancellation.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/store/EmailSQLiteStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <functional>

namespace halvic::test {

using namespace Qt::StringLiterals;

inline const QString owner = u"user_1:personal"_s;
// Serves both as the id in sendCommand and as the discarded send in discardIntent; the two must
// stay equal for an intent to point at the fixture's failed send.
inline const QString sendCommandId = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s;

/// What an operation of the journal ended with: "cancelled" for a cancellation, the sentence
/// the user would read for any other failure, or "" when it returned.
template<typename F>
QString failureText(F &&work)
{
    // Anything thrown that does not derive from std::exception passes through to the caller.
    try {
        std::forward<F>(work)();
    } catch (const CancellationError &) {
        // Caught ahead of std::exception, so a cancellation is never turned into a display
        // sentence.
        return u"cancelled"_s;
    } catch (const std::exception &error) {
        return emailDisplayMessage(error);
    }
    return QString();
}

inline HalvicProductOperationOrigin stamp(QString dataGeneration = u"zovo-v1"_s)
{
    return {1, std::move(dataGeneration), u"permanent-v1"_s};
}

inline EmailMessageProjection message(const QString &id, const QString &account = u"acct-1"_s)
{
    // The provider message id is derived from the id, "m1" giving "pm-m1", by the same rule as in
    // source(), so a record's sources line up with the entry's messages.
    EmailMessageProjection m;
    m.id = id;
    m.provider = MailProvider::gmail;
    m.accountId = account;
    m.providerMessageId = u"pm-"_s + id;
    m.providerThreadId = u"pt-1"_s;
    m.sender = u"ada@example.com"_s;
    m.subject = u"Hello"_s;
    m.receivedAt = Date::fromEpochMilliseconds(1'765'000'000'000);
    m.labels = {u"INBOX"_s};
    return m;
}

inline EmailDraftWorkItem draft(const QString &id = u"draft:new:1"_s)
{
    EmailDraftWorkItem d;
    d.id = id;
    d.sourceThreadID = u"new:1"_s;
    d.provider = MailProvider::outlook;
    d.accountId = u"acct-9"_s;
    d.to = {u"bob@example.com"_s};
    d.subject = u"Plan"_s;
    d.plainText = u"Text"_s;
    d.providerDraftID = u"provider-draft-1"_s;
    // The same 64 characters stand in discardIntent, so the intent names the revision this draft
    // holds.
    d.providerRevision = QString(64, u'a');
    d.updatedAt = Date::fromEpochMilliseconds(1'765'000'000'500);
    return d;
}

inline EmailMailCommandEntry entry(const QString &action,
                                   ChunkedList<EmailMessageProjection> messages = {message(u"m1"_s)})
{
    EmailMailCommandEntry e;
    e.id = u"op-1"_s;
    e.owner = owner;
    e.action = action;
    e.createdAt = Date::fromEpochMilliseconds(1'765'000'001'000);
    e.updatedAt = e.createdAt;
    e.messages = std::move(messages);
    // A send carries a draft in place of messages, so the `messages` argument is dropped. The
    // draft repeats the entry's id; a caller that changes the id later has to set sendOperationID
    // again.
    if (action == u"send"_s) {
        e.messages.clear();
        e.draft = draft();
        e.draft->sendOperationID = e.id;
    }
    return e;
}

inline MailboxCommandRecord::Source source(const QString &emailId, const QString &status, const QString &projection)
{
    MailboxCommandRecord::Source s;
    s.emailId = emailId;
    // Fixed to the default account of message(); a source for a message of another account needs
    // this changed.
    s.accountId = u"acct-1"_s;
    s.providerMessageId = u"pm-"_s + emailId;
    s.status = status;
    s.projection = projection;
    return s;
}

inline MailboxCommandRecord record(const EmailMailCommandEntry &e, const QString &status,
                                   QList<MailboxCommandRecord::Source> sources)
{
    MailboxCommandRecord r;
    // A read state change uses version 2 of the record, the other actions version 1.
    r.schemaVersion = e.action == u"set_read_state"_s ? 2 : 1;
    r.id = u"cmd-1"_s;
    r.operationId = e.id;
    r.action = e.action;
    r.revision = 1;
    r.status = status;
    r.createdAt = 1'765'000'002'000;
    r.updatedAt = 1'765'000'002'000;
    r.sources = std::move(sources);
    return r;
}

inline MailSendCommandResponse::Command sendCommand(const QString &status)
{
    MailSendCommandResponse::Command c;
    c.schemaVersion = 1;
    c.id = sendCommandId;
    c.accountId = u"acct-9"_s;
    c.createdAt = 1'765'000'003'000;
    c.updatedAt = 1'765'000'003'000;
    c.status = status;
    // Only these two statuses permit a retry. For others canRetry stays unset, which is different
    // from false.
    if (status == u"failed"_s || status == u"rejected"_s)
        c.canRetry = true;
    return c;
}

inline MailDraftDeleteCommand deleteCommand(const EmailMailCommandEntry &e, const QString &status,
                                            const QString &projection)
{
    MailDraftDeleteCommand c;
    c.schemaVersion = 1;
    // Derived from owner and operation id, so changing either in the entry changes the id. Both
    // `draft` and `discardIntent` are dereferenced here unchecked.
    c.id = MailDraftDeleteCommand::canonicalID(e.owner, e.discardIntent->operationId);
    c.operationId = e.discardIntent->operationId;
    c.discardOf = e.discardIntent->discardOf;
    c.draftId = e.draft->id;
    c.accountId = e.draft->accountId;
    c.provider = toRaw(e.draft->provider);
    c.providerRevision = e.discardIntent->providerRevision;
    c.status = status;
    c.projection = projection;
    c.revision = 1;
    c.createdAt = 1'765'000'004'000;
    c.updatedAt = 1'765'000'004'000;
    return c;
}

/// A failed Outlook send that may still have its provider draft discarded.
inline EmailMailCommandEntry failedOutlookSend()
{
    EmailMailCommandEntry e = entry(u"send"_s);
    e.send = sendCommand(u"failed"_s);
    return e;
}

inline EmailDraftDiscardIntent discardIntent()
{
    return {u"native-discard-1"_s, QString(64, u'a'), sendCommandId, Date::fromEpochMilliseconds(1'765'000'005'000),
            std::nullopt};
}

using EntryChange = std::function<void(EmailMailCommandEntry &)>;

} // namespace halvic::test

// Lets a test table hold an EntryChange in a column; the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(halvic::test::EntryChange)
