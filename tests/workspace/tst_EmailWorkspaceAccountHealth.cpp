/*
 * Checks how the workspace model turns its list of mail accounts into what the user reads: the
 * sync badge and summary, the reconnect prompt, unread counts and the inbox title. These tests
 * take a model from a fresh fixture, hand it accounts through setCachedConnections, and only then
 * ask for the derived value. Most cases come from tables whose accounts are built by one helper
 * from a short state word. The last test leaves accounts aside and opens the integrations page
 * with no cloud configured.
 */
#include "WorkspaceFixture.h"

#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceAccounts.h"
#include "core/workspace/EmailWorkspaceRecordedOperations.h"
#include "tests/support/AwaitTask.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::workspaceMessage;

Q_DECLARE_METATYPE(QList<halvic::EmailBackendAccount>)

namespace {

/// "healthy": connected and synced; "new": connected, never synced; "reconnect": lapsed access;
/// "error": failed; "blank error": connected with a present but blank error; "off": disconnected.
EmailBackendAccount account(const QString &id, const QString &state, MailProvider provider = MailProvider::gmail)
{
    EmailBackendAccount a;
    a.id = id;
    a.provider = provider;
    a.email = id + u"@example.com"_s;
    a.status = u"Connected"_s;
    // "new" matches no branch on purpose: the account stays Connected and has no date of a last
    // success.
    if (state == u"healthy"_s)
        a.lastSuccessAt = Date(100);
    else if (state == u"reconnect"_s)
        a.needsReconnect = true;
    else if (state == u"error"_s)
        a.status = u"error"_s;
    else if (state == u"blank error"_s)
        a.lastError = u"  "_s;
    else if (state == u"off"_s)
        a.status = u"disconnected"_s;
    return a;
}

} // namespace

class TstEmailWorkspaceAccountHealth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot ending in _data first, to fill the table whose rows the slot of the same
    // name then gets one at a time.
    void badgeAndSummary_data();
    void badgeAndSummary();
    void reconnectIssue_data();
    void reconnectIssue();
    void reconnectPhrases_data();
    void reconnectPhrases();
    void unreadCountsFollowTheScope();
    void scopeTitle_data();
    void scopeTitle();
    void integrationsPageWithoutCloud();
};

void TstEmailWorkspaceAccountHealth::badgeAndSummary_data()
{
    QTest::addColumn<QList<EmailBackendAccount>>("accounts");
    QTest::addColumn<bool>("issues");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("summary");
    QTest::newRow("none") << QList<EmailBackendAccount>{} << false << u"No Accounts"_s
                          << u"No mail accounts are connected yet."_s;
    QTest::newRow("one connected") << QList{account(u"a"_s, u"healthy"_s)} << false << u"1 Connected"_s
                                   << u"a@example.com: Synced"_s;
    // An account still waiting for its first sync counts as synced in the badge, while the summary
    // tells the two apart with "Starting Sync".
    QTest::newRow("one of two needs reconnecting")
        << QList{account(u"a"_s, u"new"_s), account(u"b"_s, u"reconnect"_s)} << true << u"1 Synced / 1 Attention"_s
        << u"a@example.com: Starting Sync  \u2022  b@example.com: Reconnect Required"_s;
    // With no account left in order, the badge changes its form and gives one count instead of "0
    // Synced / 3 Attention".
    QTest::newRow("all need attention")
        << QList{account(u"a"_s, u"error"_s), account(u"b"_s, u"off"_s), account(u"c"_s, u"reconnect"_s)} << true
        << u"3 Need Attention"_s
        << u"a@example.com: Sync Failed  \u2022  b@example.com: Disconnected  \u2022  c@example.com: Reconnect Required"_s;
    // An error of blanks raises no issue, yet the summary still prints it. The expected text
    // therefore ends in three spaces: one after the colon and two from the error itself.
    QTest::newRow("blank error is no issue")
        << QList{account(u"a"_s, u"blank error"_s)} << false << u"1 Connected"_s << u"a@example.com:   "_s;
}

void TstEmailWorkspaceAccountHealth::badgeAndSummary()
{
    QFETCH(QList<EmailBackendAccount>, accounts);
    QFETCH(bool, issues);
    QFETCH(QString, badge);
    QFETCH(QString, summary);
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->setCachedConnections(accounts);
    QCOMPARE(model->hasProviderSyncIssues(), issues);
    QCOMPARE(model->providerSyncBadgeText(), badge);
    QCOMPARE(model->syncSummary(), summary);
}

void TstEmailWorkspaceAccountHealth::reconnectIssue_data()
{
    QTest::addColumn<QList<EmailBackendAccount>>("accounts");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("related");
    QTest::addColumn<QString>("kind"); // "none", "account" or "settings"
    QTest::addColumn<QString>("accountID");
    QTest::addColumn<QString>("shown");
    const auto two = QList{account(u"a"_s, u"healthy"_s), account(u"b"_s, u"reconnect"_s)};
    const auto allBad = QList{account(u"a"_s, u"error"_s), account(u"b"_s, u"off"_s), account(u"c"_s, u"reconnect"_s)};
    // The badge text is shown even when there is nothing to reconnect, so matching it is not
    // enough without an account that needs attention.
    QTest::newRow("no accounts, badge text")
        << QList<EmailBackendAccount>{} << u"No Accounts"_s << QString() << u"none"_s << QString() << QString();
    // Only "b" needs attention here, so the badge text can lead straight to that account.
    QTest::newRow("badge names the one account")
        << two << u"1 Synced / 1 Attention"_s << QString() << u"account"_s << u"b"_s << u"1 Synced / 1 Attention"_s;
    // Three accounts need attention and the text names none of them, so the prompt leads to the
    // connection settings.
    QTest::newRow("badge with several accounts")
        << allBad << u"3 Need Attention"_s << QString() << u"settings"_s << QString() << u"3 Need Attention"_s;
    QTest::newRow("phrase in any case, no accounts")
        << QList<EmailBackendAccount>{} << u"Token ACQUISITION failed for Outlook"_s << QString() << u"settings"_s
        << QString() << u"Token ACQUISITION failed for Outlook"_s;
    // Account "b" does need reconnecting, but neither the text nor a related account points to it,
    // so no issue is raised.
    QTest::newRow("no phrase") << two << u"Network is down"_s << QString() << u"none"_s << QString() << QString();
    // The same text as in the row above gives an issue once the related account itself needs
    // attention: the account's state decides, not the wording.
    QTest::newRow("related account needing it")
        << two << u"Network is down"_s << u"b"_s << u"account"_s << u"b"_s << u"Network is down"_s;
    QTest::newRow("related healthy account, no phrase")
        << two << u"Network is down"_s << u"a"_s << u"none"_s << QString() << QString();
    // The summary names another account that needs attention: the general rule finds it.
    const auto failing = QList{account(u"a"_s, u"healthy"_s), account(u"b"_s, u"error"_s)};
    const QString summary = u"a@example.com: Synced  \u2022  b@example.com: Sync Failed"_s;
    QTest::newRow("related healthy account, summary text")
        << failing << summary << u"a"_s << u"account"_s << u"b"_s << summary;
    // A reconnect phrase in the text is enough for the related account itself.
    QTest::newRow("related healthy account, phrase")
        << two << u"Please reconnect"_s << u"a"_s << u"account"_s << u"a"_s << u"Please reconnect"_s;
    // A prompt is never shown blank: the fallback text takes the place of the two spaces.
    QTest::newRow("blank message, related account")
        << two << u"  "_s << u"b"_s << u"account"_s << u"b"_s << EmailWorkspaceAccounts::reconnectFallbackText;
}

void TstEmailWorkspaceAccountHealth::reconnectIssue()
{
    QFETCH(QList<EmailBackendAccount>, accounts);
    QFETCH(QString, message);
    QFETCH(QString, related);
    QFETCH(QString, kind);
    QFETCH(QString, accountID);
    QFETCH(QString, shown);
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->setCachedConnections(accounts);
    // The table writes "no related account" as an empty string, which has to become nullopt here
    // so that it is not taken for an account ID.
    const auto issue =
        model->reconnectIssue(message, related.isEmpty() ? std::nullopt : std::optional(related), std::nullopt);
    QCOMPARE(issue.has_value(), kind != u"none"_s);
    // The comparison above has already confirmed that the row expects no issue, and there is
    // nothing further to read from it.
    if (!issue)
        return;
    QCOMPARE(issue->kind,
             kind == u"account"_s ? EmailReconnectIssue::Kind::accountReconnect
                                  : EmailReconnectIssue::Kind::connectionSettings);
    // An issue that leads to the settings carries no account, which the table writes as an empty
    // ID.
    QCOMPARE(issue->account ? issue->account->id : QString(), accountID);
    QCOMPARE(issue->message, shown);
}

void TstEmailWorkspaceAccountHealth::reconnectPhrases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("reconnect") << u"Please RECONNECT"_s << true;
    QTest::newRow("access token") << u"The access token expired"_s << true;
    QTest::newRow("connect source account") << u"connect source account first"_s << true;
    QTest::newRow("cached account") << u"No cached account"_s << true;
    QTest::newRow("blank") << u" \n"_s << false;
    QTest::newRow("unrelated") << u"Rate limited"_s << false;
}

void TstEmailWorkspaceAccountHealth::reconnectPhrases()
{
    QFETCH(QString, text);
    QFETCH(bool, reconnect);
    QCOMPARE(EmailWorkspaceViewModel::isReconnectMessage(text), reconnect);
    // No message at all must not read as a reconnect message; the check does not depend on the
    // row.
    QVERIFY(!EmailWorkspaceViewModel::isReconnectMessage(std::nullopt));
}

void TstEmailWorkspaceAccountHealth::unreadCountsFollowTheScope()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    ChunkedList<EmailMessageProjection> messages;
    for (const auto &[id, accountID] :
         {std::pair{u"1"_s, u"a"_s}, {u"2"_s, u"a"_s}, {u"3"_s, u"gmail:b"_s}, {u"4"_s, u"gone"_s}, {u"5"_s, u"a"_s}}) {
        EmailMessageProjection m = workspaceMessage(id, 1000, accountID);
        // A thread of its own for each message keeps the thread list from joining two of them, so
        // the counts below can be worked out message by message.
        m.providerThreadId = u"thread-"_s + id;
        m.isUnread = id != u"5"_s;
        messages.append(m);
    }
    messages[1].labels = {u"SENT"_s}; // not in the inbox
    // The threads are built from the messages, so this comes after the last change to their labels
    // and unread state.
    model->setSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()));
    model->setCachedConnections({account(u"a"_s, u"healthy"_s), account(u"b"_s, u"healthy"_s)});

    // The empty scope counts every account, connected or not.
    QCOMPARE(model->unreadMailBadgeCount(), 3);
    // Messages 1, 3 and 4 make up the 3: message 2 is only in the sent mail and message 5 is read.
    QCOMPARE(model->navigationBadgeCount(EmailDestination::allMail), 3);
    QCOMPARE(model->navigationBadgeCount(EmailDestination::feed), 0);
    // Account "a" owns messages 1, 2 and 5, and only the first is both unread and in the inbox.
    QCOMPARE(model->unreadInboxCount(u"a"_s), 1);
    // An id carrying the provider in front still belongs to its account.
    QCOMPARE(model->unreadInboxCount(u"b"_s), 1);
    // Naming the two connected accounts leaves out message 4, which belongs to "gone", so the
    // count falls from 3 to 2.
    model->selection()->setSelectedAccountFilterIDs({u"a"_s, u"b"_s});
    QCOMPARE(model->unreadMailBadgeCount(), 2);
    QVERIFY(model->isAccountInInboxScope(u"a"_s));
    QVERIFY(!model->isAccountInInboxScope(u"gone"_s));
    // Clearing the filter goes back to the unrestricted scope, so "gone" is in it again.
    model->selection()->setSelectedAccountFilterIDs({});
    QVERIFY(model->isAccountInInboxScope(u"gone"_s));
}

void TstEmailWorkspaceAccountHealth::scopeTitle_data()
{
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QStringList>("scope");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("title");
    QTest::newRow("all accounts") << u"combinedInbox"_s << QStringList{} << false << u"Inbox"_s;
    QTest::newRow("one account") << u"all"_s << QStringList{u"a"_s} << false << u"a@example.com Everything"_s;
    // There is no connected account to take an address from, so the title falls back to the
    // mailbox name alone.
    QTest::newRow("one account not connected") << u"trash"_s << QStringList{u"gone"_s} << false << u"Trash"_s;
    // The number counts the IDs chosen in the filter, including the one that is not connected.
    QTest::newRow("two, one gone") << u"combinedInbox"_s << QStringList{u"a"_s, u"gone"_s} << false
                                   << u"Inbox \u00B7 2 accounts"_s;
    // A chosen folder takes away the account's address, which a scope of one connected account
    // would otherwise put in front.
    QTest::newRow("folder chosen") << u"combinedInbox"_s << QStringList{u"a"_s} << true << u"Inbox"_s;
}

void TstEmailWorkspaceAccountHealth::scopeTitle()
{
    QFETCH(QString, mailbox);
    QFETCH(QStringList, scope);
    QFETCH(bool, folder);
    QFETCH(QString, title);
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    // Only "a" is connected in all rows, which is what makes "gone" an unknown account in the
    // scope.
    model->setCachedConnections({account(u"a"_s, u"healthy"_s)});
    model->selection()->setMailboxFilterRaw(mailbox);
    model->selection()->setSelectedAccountFilterIDs(QSet<QString>(scope.begin(), scope.end()));
    if (folder)
        model->selection()->setSelectedFolderID(u"Label_7"_s);
    QCOMPARE(model->inboxScopeTitle(), title);
}

void TstEmailWorkspaceAccountHealth::integrationsPageWithoutCloud()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    halvic::test::awaitTask(model->openIntegrationsSettings());
    // The page still changes to the settings, where the status message explains why nothing was
    // opened.
    QCOMPARE(model->selection()->destination(), EmailDestination::settings);
    QCOMPARE(model->statusMessage(), EmailWorkspaceRecordedOperations::cloudNotConfiguredText);
    QVERIFY(fixture.openedURLs.isEmpty());
}

QTEST_GUILESS_MAIN(TstEmailWorkspaceAccountHealth)
#include "tst_EmailWorkspaceAccountHealth.moc"
