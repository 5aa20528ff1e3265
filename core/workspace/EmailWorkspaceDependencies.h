#pragma once

#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/reading/EmailDownloadFolder.h"
#include "core/session/EmailAccountColorStore.h"
#include "core/session/EmailBackendAccountStore.h"
#include "core/session/EmailInboxScopeStore.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace halvic {

class EmailBackendHydrationCoordinator;
class EmailCalendarInviteImporter;
class EmailContentStore;
class EmailDraftPersistenceQueue;
class EmailFeedRuleStore;
class EmailProjectionStore;
class SystemCalendarStore;
class UserDefaults;

/// What the sign-out cleanup removes of the previous owner, one removal per step. Each throws
/// its failure; the cleanup goes on and reports that not everything was cleared.
struct EmailWorkspaceSignOutStorage
{
    std::function<void()> purgeCloudIdentityCache;
    std::function<void()> clearSenderAvatars;
    std::function<void()> removeContent;
    std::function<void()> deactivateRules;
    /// Removes one file that exists; throws when it cannot.
    std::function<void(const QString &path)> removeFile;
    /// Removes the downloaded-attachments folder.
    std::function<void()> removeDownloads;
};

/// Everything the model is built over. The factory fills it for the application; tests hand
/// in their own stores, defaults and fakes.
struct EmailWorkspaceDependencies
{
    explicit EmailWorkspaceDependencies(UserDefaults &defaults);
    EmailWorkspaceDependencies(EmailWorkspaceDependencies &&) noexcept;
    EmailWorkspaceDependencies &operator=(EmailWorkspaceDependencies &&) noexcept;
    ~EmailWorkspaceDependencies();

    std::shared_ptr<EmailProjectionStore> store;
    std::shared_ptr<EmailContentStore> contentStore;
    std::shared_ptr<EmailFeedRuleStore> ruleStore;
    std::optional<HalvicMailCloudClient> cloudClient;
    /// Built over the cloud client when none is given and a client exists.
    std::unique_ptr<EmailBackendHydrationCoordinator> hydrationCoordinator;
    /// The user defaults of the settings (poll interval, account scope).
    UserDefaults *defaults;
    EmailBackendAccountStore accountStore;
    EmailAccountColorStore accountColorStore;
    /// Over `defaults` when none is given.
    std::optional<EmailInboxScopeStore> inboxScopeStore;
    /// Opens a file or web URL in its default application; the desktop's when none is given.
    std::function<bool(const QUrl &)> attachmentFileOpener;
    /// Where draft writes run one at a time; a new one when none is given.
    std::shared_ptr<EmailDraftPersistenceQueue> draftPersistenceQueue;
    bool persistsDraftsAsynchronously = true;
    bool runsStartupMaintenance = true;
    /// The trial's synthetic mailbox: made at start, gone at quit, nothing of it kept on the
    /// device, and no account behind it that syncs.
    bool isTrialMailbox = false;
    bool loadsSnapshotImmediately = false;
    bool cloudSessionIsAuthorized = false;
    /// The removals of the sign-out cleanup; each empty one runs the real store's.
    EmailWorkspaceSignOutStorage signOutStorage;

    // Thread list, derivation and mail actions

    // Reading: content, provider search, accounts, attachments
    /// Where imported calendar attachments go; the workspace's calendar model when none is given.
    std::shared_ptr<EmailCalendarInviteImporter> calendarInviteImporter;
    /// The desktop's calendar store the calendar reads and writes; the calendar reports itself
    /// unavailable when none is given.
    std::shared_ptr<SystemCalendarStore> calendarStore;
    /// The folder downloaded attachments go to; the user's private one when none is given.
    std::optional<EmailDownloadFolder> downloadFolder;

    // Compose and send

    // Screens and commands
};

} // namespace halvic
