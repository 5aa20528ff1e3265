#pragma once

// A mail command model over a real owner database and a fake cloud, with hooks that step in at
// every suspension: after each journal call and during each cloud request.

#include "MailCommandFixtures.h"

#include "AwaitTask.h"
#include "FakeMailbox.h"
#include "cloud/HalvicMailCloudClient.h"
#include "core/commands/EmailMailCommandJournal.h"
#include "core/commands/EmailMailCommandsViewModel.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionStore.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>

#include <functional>
#include <memory>

namespace halvic::test {

/// Runs `hook` with the number of every suspension the model meets, counted from 0.
struct SuspensionCounter
{
    int count = 0;
    std::function<void(int)> hook;

    void step()
    {
        const int index = count++;
        if (hook)
            hook(index);
    }
};

/// The journal, with a suspension point after each of its calls.
class SteppingJournal : public EmailMailCommandJournal
{
public:
    SteppingJournal(std::shared_ptr<EmailProjectionStore> store, SuspensionCounter *counter)
        : EmailMailCommandJournal(std::move(store)), m_counter(counter)
    {
    }

    QCoro::Task<> save(EmailMailCommandEntry entry, qint64 previousRevision, EmailOverviewCacheSession session) override
    {
        co_await EmailMailCommandJournal::save(std::move(entry), previousRevision, std::move(session));
        m_counter->step();
    }
    QCoro::Task<QList<EmailMailCommandEntry>> entries(qint64 offset, EmailOverviewCacheSession session) override
    {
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
        auto result = co_await EmailMailCommandJournal::latestSendEntry(std::move(draftID), std::move(session));
        m_counter->step();
        co_return result;
    }
    QCoro::Task<std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>>
    applyReceipt(EmailMailCommandEntry entry, EmailOverviewCacheSession session) override
    {
        auto result = co_await EmailMailCommandJournal::applyReceipt(std::move(entry), std::move(session));
        m_counter->step();
        co_return result;
    }
    QCoro::Task<std::optional<EmailOverviewCacheSession>> activeSession() override
    {
        auto result = co_await EmailMailCommandJournal::activeSession();
        m_counter->step();
        co_return result;
    }

private:
    SuspensionCounter *m_counter;
};

/// The fake cloud's handler called in-process, as the client's transport.
inline MailFetch inProcessFetch(std::function<FakeHttpReply(const FakeHttpRequest &)> handler,
                                SuspensionCounter *counter, QList<FakeHttpRequest> *log)
{
    return [handler = std::move(handler), counter, log](MailHttpRequest request) -> QCoro::Task<MailHttpResponse> {
        FakeHttpRequest wire;
        wire.method = request.method;
        wire.path = request.url.path(QUrl::FullyEncoded).toUtf8();
        wire.hasQuery = request.url.hasQuery();
        wire.query = request.url.query(QUrl::FullyEncoded).toUtf8();
        wire.target = wire.path + (wire.hasQuery ? "?" + wire.query : QByteArray());
        for (const auto &[name, value] : request.headers)
            wire.headers.append({name, value});
        wire.body = request.body.value_or(QByteArray());
        log->append(wire);
        const FakeHttpReply reply = handler(wire);
        // The request is in flight here: whatever the hook changes happens before the answer.
        counter->step();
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
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<EmailProjectionStore> store;
    SuspensionCounter counter;
    FakeMailbox mailbox;
    std::function<FakeHttpReply(const FakeHttpRequest &)> handler;
    QList<FakeHttpRequest> requests;
    std::shared_ptr<SteppingJournal> journal;
    std::unique_ptr<EmailMailCommandsViewModel> model;

    explicit MailCommandsHarness(bool withClient = true)
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(u"defaults.json"_s));
        auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
        store = std::make_shared<EmailProjectionStore>(defaults.get(), EmailProjectionStore::workspaceSnapshotKey,
                                                       std::nullopt, std::nullopt,
                                                       QUrl::fromLocalFile(dir.filePath(u"tenants"_s)), std::nullopt,
                                                       keys, std::nullopt);
        store->activateOwner(owner);
        handler = [this](const FakeHttpRequest &request) { return mailbox.handle(request); };
        journal = std::make_shared<SteppingJournal>(store, &counter);
        std::optional<HalvicMailCloudClient> client;
        if (withClient) {
            client.emplace(HalvicCloudConfiguration(QUrl(u"https://cloud.test/"_s), u"tok"_s, 50),
                           inProcessFetch([this](const FakeHttpRequest &r) { return handler(r); }, &counter,
                                          &requests));
            client->retryDelayNanoseconds = 1'000;
        }
        model = std::make_unique<EmailMailCommandsViewModel>(client, journal);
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
        awaitTask(model->loadEntries(std::move(accounts), false));
    }

    std::optional<EmailMailCommandEntry> stored(const QString &id) const
    {
        return store->mailCommand(id, session());
    }

    /// Requests that carried `operationId`, in the query or the body.
    int requestsFor(const QString &operationId) const
    {
        int n = 0;
        for (const FakeHttpRequest &r : requests) {
            if (r.body.contains(operationId.toUtf8()) || r.query.contains(QUrl::toPercentEncoding(operationId)))
                ++n;
        }
        return n;
    }
};

} // namespace halvic::test
