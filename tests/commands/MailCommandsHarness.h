/*
 * Runs the mail commands model against a store in a temporary directory and a cloud called
 * in-process. The model's journal calls and its cloud requests both advance one shared counter, so
 * their suspensions form a single numbered sequence, and a test can set the counter's hook to
 * change state at a chosen number. Requests reach a replaceable handler, by default the fake
 * mailbox. FakeSendCloud answers the send and draft routes and declines other requests, so a
 * handler can try it first and fall back to the mailbox.
 */
#pragma once

// A mail command model over a real owner database and a fake cloud, with hooks that step in at
// every suspension: after each journal call and during each cloud request.

#include "MailCommandFixtures.h"

#include "AwaitTask.h"
#include "FakeMailbox.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/drafts/EmailMailCommandJournal.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionStore.h"
#include "keychain/InMemoryKeychain.h"

#include "json/JsonWriter.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>

#include <functional>
#include <memory>

namespace halvic::test {

/// Runs `hook` with the number of every suspension the model meets, counted from 0.
struct SuspensionCounter
{
    // Nothing here sets it back, so steps taken while loading count towards the numbers a test
    // sees later.
    int count = 0;
    std::function<void(int)> hook;

    void step()
    {
        // The number is taken before the hook runs. If the hook for step 3 causes another
        // suspension, that one becomes step 4 instead of running as step 3 again.
        const int index = count++;
        if (hook)
            hook(index);
    }
};

/// The journal, with a suspension point after each of its calls (before, for the session check).
class SteppingJournal : public EmailMailCommandJournal
{
public:
    // The counter is borrowed and must outlive the journal.
    SteppingJournal(std::shared_ptr<EmailProjectionStore> store, SuspensionCounter *counter)
        : EmailMailCommandJournal(std::move(store))
        , m_counter(counter)
    {
    }

    QCoro::Task<> save(EmailMailCommandEntry entry, qint64 previousRevision, EmailOverviewCacheSession session) override
    {
        // The step comes after the base call has finished, so the hook finds the entry already
        // saved. If the save throws, no step is counted.
        co_await EmailMailCommandJournal::save(std::move(entry), previousRevision, std::move(session));
        m_counter->step();
    }
    QCoro::Task<QList<EmailMailCommandEntry>> entries(qint64 offset, EmailOverviewCacheSession session) override
    {
        // The result is read before the hook runs. What the hook changes in the store is therefore
        // missing from the list the model receives, which is how a test produces a stale read.
        auto result = co_await EmailMailCommandJournal::entries(offset, std::move(session));
        m_counter->step();
        co_return result;
    }
    QCoro::Task<std::optional<EmailMailCommandEntry>> entry(QString id, EmailOverviewCacheSession session) override
    {
        auto result = co_await EmailMailCommandJournal::entry(std::move(id), std::move(session));
        m_counter->step();
        co_return result;
    }
    QCoro::Task<std::optional<EmailMailCommandEntry>> latestSendEntry(QString draftID,
                                                                      EmailOverviewCacheSession session) override
    {
        // As in the other reads, a hook that saves a newer send here leaves the model holding the
        // earlier answer.
        auto result = co_await EmailMailCommandJournal::latestSendEntry(std::move(draftID), std::move(session));
        m_counter->step();
        co_return result;
    }
    QCoro::Task<std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>>
    applyReceipt(EmailMailCommandEntry entry, EmailOverviewCacheSession session) override
    {
        // When the hook runs, the base call is complete, but the model has not yet received the
        // entry and snapshot it returned.
        auto result = co_await EmailMailCommandJournal::applyReceipt(std::move(entry), std::move(session));
        m_counter->step();
        co_return result;
    }
    /// The session check steps in before its read, so that a change made here is one the
    /// model must see.
    QCoro::Task<std::optional<EmailOverviewCacheSession>> activeSession() override
    {
        m_counter->step();
        co_return co_await EmailMailCommandJournal::activeSession();
    }

private:
    SuspensionCounter *m_counter;
};

/// The fake cloud's handler called in-process, as the client's transport.
inline MailFetch inProcessFetch(std::function<FakeHttpReply(const FakeHttpRequest &)> handler,
                                SuspensionCounter *counter, QList<FakeHttpRequest> *log)
{
    // The body never awaits, and QCoro starts a task at once, so the exchange, hook included, is
    // over when the call returns. An exception is kept in the task and reaches the model when it
    // awaits.
    return [handler = std::move(handler), counter, log](MailHttpRequest request) -> QCoro::Task<MailHttpResponse> {
        FakeHttpRequest wire;
        wire.method = request.method;
        // Path and query stay percent-encoded, as on the wire, so a handler has to decode them
        // before comparing ids.
        wire.path = request.url.path(QUrl::FullyEncoded).toUtf8();
        wire.hasQuery = request.url.hasQuery();
        wire.query = request.url.query(QUrl::FullyEncoded).toUtf8();
        // A URL that ends in a bare "?" keeps it, because hasQuery is tested and not the length of
        // the query.
        wire.target = wire.path + (wire.hasQuery ? "?" + wire.query : QByteArray());
        for (const auto &[name, value] : request.headers)
            wire.headers.append({name, value});
        wire.body = request.body.value_or(QByteArray());
        // Logged before the handler runs, so a request whose connection is then dropped is still
        // counted.
        log->append(wire);
        // The reply is settled before the hook runs. A hook can change local state ahead of the
        // answer, but a change to the mailbox comes too late for this request.
        const FakeHttpReply reply = handler(wire);
        // The request is in flight here: whatever the hook changes happens before the answer.
        counter->step();
        // The handler has already acted by now, so a dropped connection leaves the client not
        // knowing about a change the cloud may have made.
        if (reply.dropConnection)
            throw MailTransportError(MailTransportError::Code::networkConnectionLost);
        MailHttpResponse response;
        response.statusCode = reply.status;
        for (const auto &[name, value] : reply.headers)
            response.headers.append({name, value});
        response.body = reply.body;
        co_return response;
    };
}

/// An owner database, a fake mailbox behind an in-process cloud, and a model over both.
struct MailCommandsHarness
{
    // Declared first and so destroyed last, after the store that keeps its files in it.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<EmailProjectionStore> store;
    // The journal and the client's transport hold pointers to this, so it is declared before the
    // journal and the model and outlives them.
    SuspensionCounter counter;
    FakeMailbox mailbox;
    // May be replaced after construction: the transport looks it up again for each request.
    std::function<FakeHttpReply(const FakeHttpRequest &)> handler;
    QList<FakeHttpRequest> requests;
    std::shared_ptr<SteppingJournal> journal;
    std::unique_ptr<EmailMailCommandsViewModel> model;

    explicit MailCommandsHarness(bool withClient = true)
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(u"defaults.json"_s));
        auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
        store = std::make_shared<EmailProjectionStore>(
            defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
            QUrl::fromLocalFile(dir.filePath(u"tenants"_s)), std::nullopt, keys, std::nullopt);
        // Must come before any use of session(), which dereferences the store's current session.
        store->activateOwner(owner);
        // Captures `this`, as does the transport below, so the harness has to stay at the address
        // where it was built.
        handler = [this](const FakeHttpRequest &request) { return mailbox.handle(request); };
        journal = std::make_shared<SteppingJournal>(store, &counter);
        // Stays empty without a client, which gives a model that has only its journal.
        std::optional<HalvicMailCloudClient> client;
        if (withClient) {
            client.emplace(
                HalvicCloudConfiguration(QUrl(u"https://cloud.test/"_s), u"tok"_s, 50),
                inProcessFetch([this](const FakeHttpRequest &r) { return handler(r); }, &counter, &requests));
            // One microsecond, so that retries do not slow the tests down. It is set before the
            // client is handed to the model.
            client->retryDelayNanoseconds = 1'000;
        }
        model = std::make_unique<EmailMailCommandsViewModel>(client, journal);
        // Covers the accounts the fixtures use: acct-1 for messages and acct-9 for the draft.
        for (const QString &account : {u"acct-1"_s, u"acct-2"_s, u"acct-9"_s}) {
            MailAccountDto dto;
            dto.id = account;
            dto.provider = u"gmail"_s;
            dto.email = account + u"@example.com"_s;
            dto.status = u"connected"_s;
            mailbox.addAccount(dto);
        }
    }

    EmailOverviewCacheSession session() const { return *store->currentSession(); }

    /// A message in the fake mailbox and its local projection.
    EmailMessageProjection addMessage(const QString &id, const QString &account = u"acct-1"_s)
    {
        // Repeats the values of message(), such as "pm-" plus the id and the same receive time, so
        // that the cloud's copy and the local projection agree. The projection is only returned;
        // it is not written to the store.
        MailMessageDto dto;
        dto.id = id;
        dto.accountId = account;
        dto.provider = u"gmail"_s;
        dto.providerMessageId = u"pm-"_s + id;
        dto.threadId = u"pt-1"_s;
        dto.subject = u"Hello"_s;
        dto.receivedAt = 1'765'000'000'000;
        dto.updatedAt = dto.receivedAt;
        dto.labels = QStringList{u"INBOX"_s};
        dto.state = u"active"_s;
        mailbox.addMessage(dto);
        return message(id, account);
    }

    /// Loads the first page for `accounts`, which gives the model its session and scope.
    void load(QSet<QString> accounts = {u"acct-1"_s, u"acct-2"_s, u"acct-9"_s})
    {
        // Journal calls and requests made during the load advance the counter too.
        awaitTask(model->loadEntries(std::move(accounts), false));
    }

    // Reads from the store and not through the journal, so checking a result adds no step.
    std::optional<EmailMailCommandEntry> stored(const QString &id) const { return store->mailCommand(id, session()); }

    /// Requests that carried `operationId`, in the query or the body.
    int requestsFor(const QString &operationId) const
    {
        int n = 0;
        for (const FakeHttpRequest &r : requests) {
            // The query holds the percent-encoded id, so "a:b" is looked for as "a%3Ab" there. A
            // request counts once even if both places hold the id. The match is by substring:
            // "op-1" is also found in "op-10". Headers and paths are not searched.
            if (r.body.contains(operationId.toUtf8()) || r.query.contains(QUrl::toPercentEncoding(operationId)))
                ++n;
        }
        return n;
    }
};

} // namespace halvic::test

namespace halvic::test {

/// The cloud's send and draft records: send commands by operation id and by their own id, one
/// provider draft, and draft deletions answered with the command the cloud derives from the
/// owner and the idempotency key.
struct FakeSendCloud
{
    using Command = MailSendCommandResponse::Command;

    // Goes into the id of each deletion; it must equal the entry's owner for the entry to accept
    // the command.
    QString tenant = owner;
    QHash<QString, Command> byOperation;
    /// Answers to the lookups by operation id in turn, before `byOperation` (none: 404).
    QList<std::optional<Command>> lookups;
    QHash<QString, Command> byId;
    /// What a reconcile request turns a command into; unchanged when absent.
    QHash<QString, Command> reconciled;
    std::optional<MailDraftItem> draft;
    QHash<QString, MailDraftDeleteCommand> deletions;

    // Without an operation id the command can be reached only by its own id. The two tables hold
    // separate copies.
    void add(const Command &command, std::optional<QString> operationId = std::nullopt)
    {
        byId.insert(command.id, command);
        if (operationId)
            byOperation.insert(*operationId, command);
    }

    static FakeHttpReply found(const Command &command)
    {
        return FakeHttpReply::json(200, json::encode(MailSendCommandResponse{command}.toJson()));
    }

    std::optional<FakeHttpReply> handle(const FakeHttpRequest &request)
    {
        // Decoded so that ids compare as plain text: "draft%3Anew%3A1" becomes "draft:new:1".
        const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path));
        const QUrlQuery query(QString::fromUtf8(request.query));
        const QString operationId = query.queryItemValue(u"operationId"_s, QUrl::FullyDecoded);
        const FakeHttpReply notFound = FakeHttpReply::json(404, R"({"reason":"not_found"})");
        if (request.method == "GET" && path == u"/api/mail/send"_s) {
            // A queued answer wins over byOperation, and a queued nullopt gives a 404 even for a
            // known operation. This lets a test have a send appear only on a later lookup.
            if (!lookups.isEmpty()) {
                const std::optional<Command> next = lookups.takeFirst();
                return next ? found(*next) : notFound;
            }
            const auto command = byOperation.constFind(operationId);
            return command == byOperation.cend() ? notFound : found(*command);
        }
        if (path.startsWith(u"/api/mail/send/"_s)) {
            // The prefix has 15 characters and "/reconcile" has 10, so
            // "/api/mail/send/cmd-2/reconcile" leaves "cmd-2". Without the suffix, chop(0) changes
            // nothing.
            QString id = path.mid(15);
            const bool reconcile = id.endsWith(u"/reconcile"_s);
            id.chop(reconcile ? 10 : 0);
            // The new state is stored, so later lookups by id see it too. The copy in byOperation
            // keeps its old state.
            if (reconcile && reconciled.contains(id))
                byId.insert(id, reconciled.value(id));
            const auto command = byId.constFind(id);
            return command == byId.cend() ? notFound : found(*command);
        }
        // The one draft is returned whatever id the path names.
        if (path.startsWith(u"/api/mail/drafts/"_s) && request.method == "GET")
            return draft ? FakeHttpReply::json(200, json::encode(QJsonObject{{u"item"_s, draft->toJson()}})) : notFound;
        if (path.startsWith(u"/api/mail/drafts/"_s) && request.method == "DELETE") {
            // The idempotency key serves as the operation id, which is also what a later lookup
            // asks for.
            const QString key = QString::fromUtf8(request.header("idempotency-key").value_or(QByteArray()));
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            MailDraftDeleteCommand command;
            command.schemaVersion = 1;
            command.id = MailDraftDeleteCommand::canonicalID(tenant, key);
            command.operationId = key;
            command.discardOf = body.value(u"discardOf"_s).toString();
            // The prefix "/api/mail/drafts/" has 17 characters.
            command.draftId = path.mid(17);
            command.accountId = body.value(u"accountId"_s).toString();
            command.provider = u"outlook"_s;
            command.providerRevision = body.value(u"providerRevision"_s).toString();
            // A deletion is confirmed at once, without comparing the revision and without clearing
            // `draft`, so a later GET still returns the draft.
            command.status = u"confirmed"_s;
            command.projection = u"applied"_s;
            command.revision = 1;
            command.createdAt = 1'765'000'006'000;
            command.updatedAt = 1'765'000'006'000;
            deletions.insert(key, command);
            return FakeHttpReply::json(200, json::encode(MailDraftDeleteResponse{command, true, true, false}.toJson()));
        }
        if (path == u"/api/mail/draft-commands"_s) {
            // Finds a deletion only after a DELETE with the same key; until then the answer is
            // 404.
            const auto command = deletions.constFind(operationId);
            return command == deletions.cend()
                ? notFound
                : FakeHttpReply::json(200, json::encode(MailDraftDeleteResponse{*command, true, true, true}.toJson()));
        }
        // No route matched, which leaves the request to the caller.
        return std::nullopt;
    }

    /// The provider draft left behind by the fixture's failed Outlook send.
    static MailDraftItem providerDraft(const EmailDraftWorkItem &local)
    {
        MailDraftItem item;
        item.id = local.id;
        item.accountId = local.accountId;
        item.contentFetched = true;
        item.status = u"draft"_s;
        // Differs from the 64 "a" characters of the local draft, while account, recipients,
        // subject and text are copied from it. The provider's copy thus has the same content under
        // another revision.
        item.providerRevision = QString(64, u'b');
        item.subject = local.subject;
        item.bodyText = local.plainText;
        item.to = local.to;
        item.kind = u"new"_s;
        item.createdAt = 1'765'000'000'000;
        item.updatedAt = 1'765'000'000'000;
        return item;
    }
};

} // namespace halvic::test
