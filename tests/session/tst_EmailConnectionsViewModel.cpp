/*
 * Tests EmailConnectionsViewModel, the list model of connected mail accounts, against a fake cloud
 * server with a fake mailbox installed in it. Each test builds a Fixture that owns the stores, the
 * server and the sign-in state, and its environment() hands the model callbacks that read this
 * state live, so a test can change the owner or sign out while a call is running. Requests pass
 * through a counting wrapper that can hold replies at a Gate. settle() starts an operation and
 * waits for operationFinished, after which the list, the cache and the summary texts are compared.
 */
#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "cloud/mail-records/MailAccountDto.h"
#include "core/model/EmailAccountAccent.h"
#include "core/session/EmailAccountColorStore.h"
#include "core/session/EmailBackendAccountStore.h"
#include "core/session/EmailConnectionsViewModel.h"
#include "foundation/UserDefaults.h"

#include <qcoro/qcorosignal.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Builds a healthy Gmail account unless told otherwise. The last success is fixed at
// 1,700,000,000,000 ms, 90 seconds before the clock that Fixture gives the model, so relative
// times come out the same on each run.
MailAccountDto account(const QString &id, const QString &email, const QString &status = u"connected"_s,
                       bool needsReconnect = false, std::optional<QString> lastError = std::nullopt)
{
    MailAccountDto a;
    a.id = id;
    a.provider = u"gmail"_s;
    a.email = email;
    a.status = status;
    a.needsReconnect = needsReconnect;
    a.lastError = lastError;
    a.lastSuccessAt = 1'700'000'000'000;
    return a;
}

/// Holds replies back until released, so a test can change the sign-in in between.
class Gate : public QObject
{
    Q_OBJECT
public:
    bool holding = false;
    // Clears the flag before emitting, so that a request made by the resumed code passes straight
    // through instead of waiting for a second release.
    void release()
    {
        holding = false;
        Q_EMIT released();
    }
Q_SIGNALS:
    void released();
};

// Member order matters: the temporary directory must exist before UserDefaults takes a path in it,
// and both stores are built on those defaults. The environment's lambdas capture this, so a
// Fixture must stay in place and outlive the models made from it; the tests declare it first for
// that reason.
struct Fixture
{
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(u"defaults.json"_s)};
    EmailAccountColorStore colorStore{defaults};
    EmailBackendAccountStore accountStore{defaults};
    test::FakeCloudServer server;
    test::FakeMailbox mailbox;
    Gate gate;
    bool signedIn = true;
    QString owner = u"u1:personal"_s;
    QList<QUrl> opened;
    int requestCount = 0;

    Fixture() { mailbox.install(server); }

    // Passing false leaves the client null, which stands for a build without Halvic Cloud.
    EmailConnectionsViewModel::Environment environment(bool withClient = true)
    {
        EmailConnectionsViewModel::Environment env;
        if (withClient) {
            const MailFetch network = HalvicMailCloudClient::networkAccessFetch();
            // The real network call runs first and the gate is checked afterwards, so a held
            // request has already taken effect on the server. The count rises before the call is
            // awaited, which lets a test see that a request has started. The captures live in the
            // lambda object and not in the coroutine frame, so that object must stay alive while a
            // request is pending.
            MailFetch held = [this, network](MailHttpRequest request) -> QCoro::Task<MailHttpResponse> {
                ++requestCount;
                const MailHttpResponse response = co_await network(std::move(request));
                if (gate.holding)
                    co_await qCoro(&gate, &Gate::released);
                co_return response;
            };
            env.client = std::make_shared<HalvicMailCloudClient>(
                HalvicCloudConfiguration(server.baseUrl(), std::nullopt, 50), held,
                []() -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; });
            // One millisecond, so that the client's retry after a failure does not slow the tests.
            env.client->retryDelayNanoseconds = 1'000'000;
        }
        env.colorStore = &colorStore;
        env.accountStore = &accountStore;
        // Both callbacks look at signedIn and owner when called, not when the environment is
        // built. Signing out turns the owner into nullopt as well, so the two answers stay
        // consistent.
        env.cloudAccessIsAuthorized = [this] { return signedIn; };
        env.currentOwner = [this] { return signedIn ? std::optional<QString>(owner) : std::nullopt; };
        env.integrationsUrl = QUrl(u"https://cloud.example.com/settings/integrations"_s);
        env.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        env.now = [] { return Date::fromEpochMilliseconds(1'700'000'090'000); };
        return env;
    }
};

// The spy is created before start() because an operation can finish inside that call, and a signal
// emitted then would otherwise be missed. The wait ends at the first operationFinished, so start
// operations one at a time.
void settle(EmailConnectionsViewModel &model, const std::function<void()> &start)
{
    QSignalSpy finished(&model, &EmailConnectionsViewModel::operationFinished);
    start();
    // Without a cloud call the operation has already finished here.
    if (finished.isEmpty())
        QVERIFY(finished.wait(5000));
}

} // namespace

class tst_EmailConnectionsViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsFromTheCacheWithoutACall();
    void reloadListsColoursAndCaches();
    void notConfiguredOrSignedOut();
    void summaryOfAttentionAccounts();
    void failureKeepsTheListAndTheCache();
    void disconnectRemovesAndReloads();
    void aReplyAfterSignOutOrOwnerChangeWritesNothing_data();
    void aReplyAfterSignOutOrOwnerChangeWritesNothing();
    void colours();
    void connectionDetail_data();
    void connectionDetail();
    void integrationsPage();
};

void tst_EmailConnectionsViewModel::startsFromTheCacheWithoutACall()
{
    Fixture f;
    f.accountStore.save({EmailBackendAccount::fromDto(account(u"a1"_s, u"a@example.com"_s), std::nullopt)});
    // The cached account is saved without a colour, so the teal expected below has to come from
    // the colour store, joined by account id when the model is built.
    f.colorStore.setColorCode(u"teal"_s, u"a1"_s);
    EmailConnectionsViewModel model(f.environment());
    // Checks the model's signals, indexes and row counts for consistency whenever it changes, and
    // reports violations as test failures.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.connections().first().colorCode, u"teal"_s);
    QCOMPARE(f.requestCount, 0);
    QVERIFY(model.isCloudAuthorized());
}

void tst_EmailConnectionsViewModel::reloadListsColoursAndCaches()
{
    Fixture f;
    f.mailbox.addAccount(account(u"a1"_s, u"a@example.com"_s));
    f.mailbox.addAccount(account(u"a2"_s, u"b@example.com"_s));
    f.colorStore.setColorCode(u"teal"_s, u"a2"_s);
    // A stale entry that the server does not list: the reload must replace the cache and not merge
    // into it, leaving 2 cached accounts instead of 3.
    f.accountStore.save({EmailBackendAccount::fromDto(account(u"gone"_s, u"old@example.com"_s), std::nullopt)});
    EmailConnectionsViewModel model(f.environment());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    settle(model, [&] { model.reload(); });
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(1), EmailConnectionsViewModel::ColorCodeRole).toString(), u"teal"_s);
    QCOMPARE(model.data(model.index(0), EmailConnectionsViewModel::AccountIdRole).toString(), u"a1"_s);
    const QList<EmailBackendAccount> cached = f.accountStore.load();
    QCOMPARE(cached.size(), 2);
    // The chosen colour is written into the cache along with the account, although the server's
    // reply knows nothing of it.
    QCOMPARE(cached.at(1).colorCode, u"teal"_s);
    QVERIFY(!model.isBusy());
    QCOMPARE(model.valueText(), u"2 Synced"_s);
    QCOMPARE(model.accent(), u"green"_s);
    QCOMPARE(model.statusText(),
             u"Accounts sync through the Halvic Email backend; providers stay the source of truth."_s);
}

void tst_EmailConnectionsViewModel::notConfiguredOrSignedOut()
{
    Fixture f;
    f.accountStore.save({EmailBackendAccount::fromDto(account(u"a1"_s, u"a@example.com"_s), std::nullopt)});
    {
        EmailConnectionsViewModel model(f.environment(false));
        // The operation still has to report that it finished without a client, or settle() would
        // time out. The cached row stays visible.
        settle(model, [&] { model.reload(); });
        QCOMPARE(model.statusText(), u"Halvic Cloud is not configured for this build."_s);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(f.requestCount, 0);
    }
    f.signedIn = false;
    EmailConnectionsViewModel model(f.environment());
    model.openIntegrationsPage();
    f.opened.clear();
    settle(model, [&] { model.reload(); });
    QCOMPARE(f.requestCount, 0);
    QVERIFY(!model.isCloudAuthorized());
    QCOMPARE(model.statusText(), u"Sign in to Halvic Cloud to load connected mail accounts."_s);
    // A signed-out panel whose cached accounts are healthy is still green.
    QCOMPARE(model.accent(), u"green"_s);
    // Signed out, a disconnect sends no request and raises no error, yet it still signals
    // completion.
    settle(model, [&] { model.disconnect(u"a1"_s); });
    QCOMPARE(f.requestCount, 0);
    QVERIFY(!model.hasErrorMessage());
}

void tst_EmailConnectionsViewModel::summaryOfAttentionAccounts()
{
    Fixture f;
    // Four accounts cover the cases: one needs reconnecting, one failed, one is healthy and one is
    // pending without an address. Just the healthy one counts as synced, hence "1 Synced / 3
    // Attention". The status text names the first two and leaves the pending one out.
    f.mailbox.addAccount(account(u"r"_s, u"r@example.com"_s, u"connected"_s, true));
    f.mailbox.addAccount(account(u"e"_s, u"e@example.com"_s, u"error"_s));
    f.mailbox.addAccount(account(u"ok"_s, u"ok@example.com"_s));
    f.mailbox.addAccount(account(u"p"_s, QString(), u"pending"_s));
    EmailConnectionsViewModel model(f.environment());
    settle(model, [&] { model.reload(); });
    QCOMPARE(model.valueText(), u"1 Synced / 3 Attention"_s);
    QCOMPARE(model.accent(), u"amber"_s);
    QCOMPARE(model.statusText(),
             u"r@example.com: Reconnect required; provider authorization has expired. "
             u"e@example.com: Sync failed in Halvic Cloud; provider authorization is still connected."_s);
    // Needing a reconnect outranks the "connected" status and gives danger, while a failed sync
    // and a pending account both give warning.
    QCOMPARE(model.data(model.index(0), EmailConnectionsViewModel::StatusToneRole).toString(), u"danger"_s);
    QCOMPARE(model.data(model.index(1), EmailConnectionsViewModel::StatusToneRole).toString(), u"warning"_s);
    QCOMPARE(model.data(model.index(2), EmailConnectionsViewModel::StatusToneRole).toString(), u"success"_s);
    QCOMPARE(model.data(model.index(3), EmailConnectionsViewModel::StatusToneRole).toString(), u"warning"_s);
    // With an empty address, the account id is shown in its place.
    QCOMPARE(model.data(model.index(3), EmailConnectionsViewModel::DisplayAddressRole).toString(), u"p"_s);
    QVERIFY(model.data(model.index(0), EmailConnectionsViewModel::NeedsReconnectRole).toBool());
}

void tst_EmailConnectionsViewModel::failureKeepsTheListAndTheCache()
{
    Fixture f;
    f.mailbox.addAccount(account(u"a1"_s, u"a@example.com"_s));
    EmailConnectionsViewModel model(f.environment());
    // Fills the list and the cache first, so that there is something for the failing reload to
    // preserve.
    settle(model, [&] { model.reload(); });
    // The client tries a failed listing once more before it gives up.
    f.server.enqueue(test::FakeHttpReply::json(500, "{}"_ba));
    f.server.enqueue(test::FakeHttpReply::json(500, "{}"_ba));
    settle(model, [&] { model.reload(); });
    QVERIFY(model.hasErrorMessage());
    QCOMPARE(model.statusText(), model.errorMessage());
    QCOMPARE(model.valueText(), u"Needs Attention"_s);
    QCOMPARE(model.accent(), u"amber"_s);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(f.accountStore.load().size(), 1);
    // The queued failures are used up, so this reload reaches the mailbox again and must clear the
    // earlier error.
    settle(model, [&] { model.reload(); });
    QVERIFY(!model.hasErrorMessage());
}

void tst_EmailConnectionsViewModel::disconnectRemovesAndReloads()
{
    Fixture f;
    f.mailbox.addAccount(account(u"a1"_s, u"a@example.com"_s));
    f.mailbox.addAccount(account(u"a2"_s, u"b@example.com"_s));
    EmailConnectionsViewModel model(f.environment());
    settle(model, [&] { model.reload(); });
    // Removing one of two accounts has to show in both the list and the cache by the time the
    // operation finishes.
    settle(model, [&] { model.disconnect(u"a1"_s); });
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(f.accountStore.load().size(), 1);
    QVERIFY(!model.isBusy());
    // Disconnecting an id the server does not know ends in an error and leaves the remaining
    // account in place.
    settle(model, [&] { model.disconnect(u"missing"_s); });
    QVERIFY(model.hasErrorMessage());
    QCOMPARE(model.rowCount(), 1);
}

void tst_EmailConnectionsViewModel::aReplyAfterSignOutOrOwnerChangeWritesNothing_data()
{
    // The two flags combine into four rows: each operation is interrupted once by signing out and
    // once by a change of owner.
    QTest::addColumn<bool>("disconnect");
    QTest::addColumn<bool>("signOut");
    QTest::newRow("reload, signed out") << false << true;
    QTest::newRow("reload, other owner") << false << false;
    QTest::newRow("disconnect, signed out") << true << true;
    QTest::newRow("disconnect, other owner") << true << false;
}

void tst_EmailConnectionsViewModel::aReplyAfterSignOutOrOwnerChangeWritesNothing()
{
    QFETCH(bool, disconnect);
    QFETCH(bool, signOut);
    Fixture f;
    f.mailbox.addAccount(account(u"a1"_s, u"a@example.com"_s));
    f.mailbox.addAccount(account(u"a2"_s, u"b@example.com"_s));
    // Stands for the data of whoever uses the app next. Its account is not on the server, so a
    // late reply written to the list or the cache would show up as a difference.
    const QList<EmailBackendAccount> cached{
        EmailBackendAccount::fromDto(account(u"next"_s, u"n@example.com"_s), std::nullopt)};
    f.accountStore.save(cached);
    EmailConnectionsViewModel model(f.environment());
    QSignalSpy errors(&model, &EmailConnectionsViewModel::errorMessageChanged);
    QSignalSpy finished(&model, &EmailConnectionsViewModel::operationFinished);
    // settle() does not fit here because the sign-in has to change between the request and its
    // reply. The gate must be closed before the operation starts.
    f.gate.holding = true;
    if (disconnect)
        model.disconnect(u"a1"_s);
    else
        model.reload();
    // The count proves that the request is under way, not that its reply has arrived. Either order
    // works: a reply already waiting is released below, and a later one passes the open gate, in
    // both cases after the sign-in has changed.
    QTRY_COMPARE(f.requestCount, 1);
    QVERIFY(model.isBusy());
    if (signOut)
        f.signedIn = false;
    else
        f.owner = u"u2:personal"_s;
    f.gate.release();
    QVERIFY(finished.wait(5000));
    QCOMPARE(f.accountStore.load(), cached);
    QCOMPARE(model.connections(), cached);
    // A discarded reply is not a failure, so no error change is signalled, but the busy state must
    // still end.
    QCOMPARE(errors.count(), 0);
    QVERIFY(!model.isBusy());
    // The disconnect itself went through; only nothing was written here.
    QCOMPARE(f.requestCount, 1);
}

void tst_EmailConnectionsViewModel::colours()
{
    Fixture f;
    f.mailbox.addAccount(account(u"abc"_s, u"a@example.com"_s));
    EmailConnectionsViewModel model(f.environment());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    settle(model, [&] { model.reload(); });
    const EmailBackendAccount &first = model.connections().first();
    QCOMPARE(model.colorCode(first), u"blue"_s); // gmail:abc hashes to blue
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Padding and capitals are normalised, so "  Violet " is stored as "violet". A single
    // dataChanged is expected for the one affected row, and the new colour must reach the colour
    // store, the list and the cache.
    model.updateColor(u"  Violet "_s, u"abc"_s);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.colorStore.colorCode(u"abc"_s), u"violet"_s);
    QCOMPARE(model.colorCode(model.connections().first()), u"violet"_s);
    QCOMPARE(model.color(model.connections().first()), EmailAccountAccent::options().at(3).color);
    QCOMPARE(f.accountStore.load().first().colorCode, u"violet"_s);
    // "purple" is not one of the accepted codes, so the earlier choice stays.
    model.updateColor(u"purple"_s, u"abc"_s);
    QCOMPARE(f.colorStore.colorCode(u"abc"_s), u"violet"_s);

    // The default depends on provider and id together: "abc" gives blue, slate or amber by
    // provider, and another Gmail id gives slate. Fixed results guard against a changed hash,
    // which would recolour accounts that have no chosen colour.
    QCOMPARE(EmailAccountAccent::defaultCode(MailProvider::gmail, u"abc"_s), u"blue"_s);
    QCOMPARE(EmailAccountAccent::defaultCode(MailProvider::outlook, u"abc"_s), u"slate"_s);
    QCOMPARE(EmailAccountAccent::defaultCode(MailProvider::imap, u"abc"_s), u"amber"_s);
    QCOMPARE(EmailAccountAccent::defaultCode(MailProvider::gmail, u"acct-1"_s), u"slate"_s);
}

void tst_EmailConnectionsViewModel::connectionDetail_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("needsReconnect");
    QTest::addColumn<bool>("synced");
    QTest::addColumn<QString>("expected");
    // The fixture's clock is 90 seconds past the last success, and the text counts whole minutes,
    // so 90 / 60 is shown as 1m. A needed reconnect replaces the time altogether, while a failed
    // sync keeps it, or says that no sync has succeeded yet.
    QTest::newRow("healthy 90 s ago") << u"connected"_s << false << true << u"Gmail · synced 1m ago"_s;
    QTest::newRow("never synced") << u"connected"_s << false << false << u"Gmail · not synced yet"_s;
    QTest::newRow("reconnect") << u"connected"_s << true << true << u"Gmail · sync failing — reconnect this account"_s;
    QTest::newRow("failed") << u"error"_s << false << true << u"Gmail · sync failed; last synced 1m ago; retrying"_s;
    QTest::newRow("failed, never synced")
        << u"error"_s << false << false << u"Gmail · sync failed; no successful sync yet; retrying"_s;
}

void tst_EmailConnectionsViewModel::connectionDetail()
{
    QFETCH(QString, status);
    QFETCH(bool, needsReconnect);
    QFETCH(bool, synced);
    QFETCH(QString, expected);
    Fixture f;
    EmailConnectionsViewModel model(f.environment());
    MailAccountDto dto = account(u"a"_s, u"a@example.com"_s, status, needsReconnect);
    // Clears the time that account() fills in by default, giving the never-synced rows.
    if (!synced)
        dto.lastSuccessAt.reset();
    QCOMPARE(model.connectionDetail(EmailBackendAccount::fromDto(dto, std::nullopt)), expected);
}

void tst_EmailConnectionsViewModel::integrationsPage()
{
    Fixture f;
    EmailConnectionsViewModel model(f.environment());
    model.openIntegrationsPage();
    QCOMPARE(f.opened, QList<QUrl>{QUrl(u"https://cloud.example.com/settings/integrations"_s)});
    QVERIFY(!model.hasErrorMessage());

    // The empty string stands for a missing URL and becomes nullopt below. A script URL and plain
    // http to a remote host are treated just like a missing one: nothing opens, and the status
    // says that the cloud is not configured.
    for (const QString &url :
         {QString(), u"javascript:alert(1)"_s, u"http://cloud.example.com/settings/integrations"_s}) {
        // A fresh environment for each URL keeps one case from affecting the next, and opened is
        // cleared because the successful call above left an entry in it.
        auto env = f.environment();
        env.integrationsUrl = url.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(url));
        EmailConnectionsViewModel other(env);
        f.opened.clear();
        other.openIntegrationsPage();
        QVERIFY(f.opened.isEmpty());
        QCOMPARE(other.statusText(), u"Halvic Cloud is not configured for this build."_s);
    }
}

QTEST_GUILESS_MAIN(tst_EmailConnectionsViewModel)
#include "tst_EmailConnectionsViewModel.moc"
