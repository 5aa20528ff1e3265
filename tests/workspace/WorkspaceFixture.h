#pragma once

#include "app-core/identity/HalvicAppIdentity.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionStore.h"
#include "core/workspace/EmailWorkspaceContext.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>

#include <memory>

namespace halvic::test {

/// A prepared draft of a new message from the first account, written at time 100.
inline EmailDraftWorkItem draftItem(const QString &id, EmailDraftStatus status = EmailDraftStatus::prepared)
{
    EmailDraftWorkItem d;
    d.id = id;
    d.sourceThreadID = QStringLiteral("new:") + id;
    d.provider = MailProvider::gmail;
    d.accountId = QStringLiteral("acct-1");
    d.to = QStringList{QStringLiteral("bob@example.com")};
    d.subject = QStringLiteral("Plans");
    d.plainText = QStringLiteral("Lunch on Friday?");
    d.htmlBody = QStringLiteral("<p>Lunch on Friday?</p>");
    d.status = status;
    d.updatedAt = Date(100);
    return d;
}

/// A message of the inbox of `account`, received `receivedAt` seconds after the reference date.
inline EmailMessageProjection workspaceMessage(const QString &id, double receivedAt = 1000,
                                               const QString &account = QStringLiteral("acct-1"),
                                               MailProvider provider = MailProvider::gmail)
{
    EmailMessageProjection message;
    message.id = id;
    message.provider = provider;
    message.accountId = account;
    message.providerMessageId = QStringLiteral("pm-") + id;
    message.providerThreadId = QStringLiteral("pt-") + id;
    message.sender = QStringLiteral("Ann <ann@example.com>");
    message.subject = QStringLiteral("Subject ") + id;
    message.snippet = QStringLiteral("Snippet");
    message.receivedAt = Date(receivedAt);
    message.labels = {QStringLiteral("INBOX")};
    return message;
}

/// An owner's protected store, content store and rule store in a temporary folder, and the
/// defaults the workspace reads its settings from.
struct WorkspaceFixture
{
    static inline const QString owner = QStringLiteral("user_1");

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<EmailProjectionStore> store;
    std::shared_ptr<EmailContentStore> contentStore;
    std::shared_ptr<EmailFeedRuleStore> ruleStore;

    explicit WorkspaceFixture(bool signedIn = true)
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        store = std::make_shared<EmailProjectionStore>(
            defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
            QUrl::fromLocalFile(dir.filePath(QStringLiteral("tenants"))), std::nullopt,
            std::make_shared<EmailKeychainLocalKeys>(keychain), std::nullopt);
        if (signedIn)
            store->activateOwner(owner);
        contentStore = std::make_shared<EmailContentStore>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("content"))),
                                                           HalvicAppIdentity::emailMac,
                                                           QStringLiteral("personal-inbox"), std::nullopt, false);
        ruleStore =
            std::make_shared<EmailFeedRuleStore>(defaults.get(), EmailFeedRuleStore::customRulesKey, std::nullopt);
    }

    EmailWorkspaceViewModel::Dependencies dependencies(bool authorized = true, bool loadsImmediately = false)
    {
        EmailWorkspaceViewModel::Dependencies deps(*defaults);
        deps.store = store;
        deps.contentStore = contentStore;
        deps.ruleStore = ruleStore;
        deps.attachmentFileOpener = [this](const QUrl &url) {
            openedURLs.append(url);
            return true;
        };
        deps.cloudSessionIsAuthorized = authorized;
        deps.loadsSnapshotImmediately = loadsImmediately;
        return deps;
    }

    std::unique_ptr<EmailWorkspaceViewModel> model(bool authorized = true, bool loadsImmediately = false)
    {
        return std::make_unique<EmailWorkspaceViewModel>(dependencies(authorized, loadsImmediately));
    }

    QList<QUrl> openedURLs;
};

/// The context the rooms share, over the stores of a WorkspaceFixture, with an empty snapshot and
/// its actor: a room made over it runs without the model.
struct ContextFixture
{
    explicit ContextFixture(WorkspaceFixture &stores, bool authorized = true,
                            std::optional<HalvicMailCloudClient> cloudClient = std::nullopt)
        : dependencies(withCloud(stores.dependencies(authorized), std::move(cloudClient)))
        , context(dependencies, &owner)
    {
        context.takeSnapshot(EmailProjectionStore::emptySnapshot());
        context.startActor();
    }

    /// Gives the context the operations history over the context's cloud client and store, as the
    /// model makes it.
    EmailMailCommandsViewModel *makeMailCommands()
    {
        context.m_mailCommands = new EmailMailCommandsViewModel(context.cloudClient(), context.store(), &owner);
        return context.m_mailCommands;
    }

    static EmailWorkspaceViewModel::Dependencies withCloud(EmailWorkspaceViewModel::Dependencies deps,
                                                           std::optional<HalvicMailCloudClient> cloudClient)
    {
        if (cloudClient)
            deps.cloudClient = std::move(cloudClient);
        return deps;
    }

    /// The parent of the context's selection and background work; gone after the context.
    QObject owner;
    EmailWorkspaceViewModel::Dependencies dependencies;
    EmailWorkspaceContext context;
};

} // namespace halvic::test
