/*
 * Copies saved filters kept on this device into the cloud configuration as views, one filter at a
 * time. A run starts from the configuration already held, or a fetched one, and skips filters
 * whose key the cloud has. For the others it creates a view and reads the configuration back to
 * judge the result. After the last filter it publishes the newest snapshot, refreshes the activity
 * list if something was imported, and sets the message. The view model or the sign-in may be gone
 * after a co_await, so both are checked before members are used again.
 */
#include "EmailZoomableInboxViewModel.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/model/EmailFeedGroupRule.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtCore/QSet>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

QSet<QString> viewKeysOf(const InboxConfigurationSnapshot &snapshot)
{
    QSet<QString> keys;
    for (const InboxViewRecord &view : snapshot.views)
        keys.insert(view.externalKey);
    return keys;
}

// The pointer aims into the snapshot's own list, so the snapshot must outlive it; importLegacyView
// keeps its read-back in a local for that reason. Null means no view has the key.
const InboxViewRecord *viewNamed(const InboxConfigurationSnapshot &snapshot, const QString &externalKey)
{
    for (const InboxViewRecord &view : snapshot.views) {
        if (view.externalKey == externalKey)
            return &view;
    }
    return nullptr;
}

/// The snapshot the cloud holds now, or none when it could not be read.
QCoro::Task<std::optional<InboxConfigurationSnapshot>>
fetchConfigurationOrNone(std::shared_ptr<const HalvicInboxCloudClient> client)
{
    std::optional<InboxConfigurationSnapshot> snapshot;
    // client was taken by value, so it stays alive even if the view model goes away during the
    // wait. An exception leaves snapshot empty.
    try {
        const InboxConfigurationSnapshot fetched = co_await client->fetchConfiguration();
        snapshot = fetched;
    } catch (...) {
    }
    co_return snapshot;
}

QString savedFilters(qint64 count)
{
    return QString::number(count) + (count == 1 ? u" saved filter"_s : u" saved filters"_s);
}

} // namespace

QList<EmailLegacyRuleMigrationCandidate>
EmailZoomableInboxViewModel::legacyRuleMigrationCandidates(const QList<EmailFeedGroupRule> &rules)
{
    return halvic::legacyRuleMigrationCandidates(rules);
}

QCoro::Task<void> EmailZoomableInboxViewModel::migrateLegacySavedFilters(QList<EmailFeedGroupRule> rules,
                                                                         CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    const QList<EmailLegacyRuleMigrationCandidate> candidates = legacyRuleMigrationCandidates(rules);
    // The flag is tested here and set below with no co_await between, so a second call made while
    // a run is waiting returns here. These early exits leave the message as it was.
    if (m_capability == EmailInboxCapabilityState::disabled || candidates.isEmpty() || !m_client
        || m_isMigratingLegacyRules)
        co_return;
    // Each co_return below that still has a view model clears the flag first; one that missed it
    // would block later runs.
    setMigratingLegacyRules(true);
    // One user's rules must never become views of the next user's configuration: the run stops
    // before any request once the sign-in it started under has ended, and keeps nothing of it.
    const SignInMark signIn = signInMark();
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;

    std::optional<InboxConfigurationSnapshot> latest = m_configuration;
    if (!latest) {
        const std::optional<InboxConfigurationSnapshot> fetched = co_await fetchConfigurationOrNone(client);
        if (!self)
            co_return;
        if (hasMigrationEnded(signIn, cancel)) {
            setMigratingLegacyRules(false);
            co_return;
        }
        if (!fetched) {
            setLegacyRuleMigrationMessage(
                u"Saved filters stayed on this device and will retry after Halvic reconnects."_s);
            setMigratingLegacyRules(false);
            co_return;
        }
        latest = fetched;
    }
    QSet<QString> existingKeys = viewKeysOf(*latest);
    qint64 imported = 0;
    qint64 failed = 0;
    for (const EmailLegacyRuleMigrationCandidate &candidate : candidates) {
        // The set is rebuilt from each good read-back, so two candidates with one key create one
        // view: the second finds the key and is skipped. If the first failed, the second is still
        // tried.
        if (existingKeys.contains(candidate.externalKey))
            continue;
        const LegacyViewImport step = co_await importLegacyView(client, candidate, signIn, cancel);
        if (!self)
            co_return;
        if (step.outcome == LegacyViewImport::Outcome::ended) {
            setMigratingLegacyRules(false);
            co_return;
        }
        // A failed step carries no snapshot, so latest and existingKeys stay as they were for the
        // next filter.
        if (step.outcome == LegacyViewImport::Outcome::failed) {
            ++failed;
            continue;
        }
        if (step.outcome == LegacyViewImport::Outcome::imported)
            ++imported;
        latest = step.readBack;
        existingKeys = viewKeysOf(*latest);
    }

    // Reached even when each filter was skipped. A run that ended early has returned by now, so
    // its partial result is not published.
    setConfiguration(latest);
    if (imported >= 1) {
        const bool goesOn = co_await showActivityAfterImport(client, signIn, cancel);
        if (!self)
            co_return;
        if (!goesOn) {
            setMigratingLegacyRules(false);
            co_return;
        }
    }
    showLegacyRuleMigrationOutcome(imported, failed);
    setMigratingLegacyRules(false);
}

bool EmailZoomableInboxViewModel::hasMigrationEnded(SignInMark signIn, const CancellationToken &cancel) const
{
    return !isSameSignIn(signIn) || cancel.isCancelled();
}

QCoro::Task<EmailZoomableInboxViewModel::LegacyViewImport>
EmailZoomableInboxViewModel::importLegacyView(std::shared_ptr<const HalvicInboxCloudClient> client,
                                              EmailLegacyRuleMigrationCandidate candidate, SignInMark signIn,
                                              CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    bool created = false;
    const std::optional<qint64> displayOrder = candidate.displayOrder;
    const InboxLifecycleRecord active{InboxLifecycleState::active, std::nullopt};
    try {
        const InboxConfigurationMutationResult reply =
            co_await client->createView(candidate.externalKey, candidate.name, candidate.matchingPrompt,
                                        candidate.synthesisPrompt, displayOrder, active, candidate.idempotencyKey);
        Q_UNUSED(reply);
        created = true;
    } catch (...) {
    }
    if (!self || hasMigrationEnded(signIn, cancel))
        co_return LegacyViewImport{LegacyViewImport::Outcome::ended, std::nullopt};
    const std::optional<InboxConfigurationSnapshot> readBack = co_await fetchConfigurationOrNone(client);
    if (!self || hasMigrationEnded(signIn, cancel))
        co_return LegacyViewImport{LegacyViewImport::Outcome::ended, std::nullopt};
    // The read-back decides, not the reply. A created view that is present and user-managed counts
    // as imported. One that is missing or managed otherwise counts as failed, and so does a
    // read-back that could not be fetched, even if createView succeeded.
    const InboxViewRecord *view = readBack ? viewNamed(*readBack, candidate.externalKey) : nullptr;
    if (created && view && view->managedBy == InboxManagedBy::user)
        co_return LegacyViewImport{LegacyViewImport::Outcome::imported, readBack};
    // The cloud holds it from an earlier attempt: counted neither way.
    if (!created && view)
        co_return LegacyViewImport{LegacyViewImport::Outcome::alreadyHeld, readBack};
    co_return LegacyViewImport{LegacyViewImport::Outcome::failed, std::nullopt};
}

// False tells the caller to stop the run. A failed fetch still gives true and keeps the old
// activity list, since the import itself went through.
QCoro::Task<bool>
EmailZoomableInboxViewModel::showActivityAfterImport(std::shared_ptr<const HalvicInboxCloudClient> client,
                                                     SignInMark signIn, CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    std::optional<InboxActivityPage> page;
    try {
        const InboxActivityPage fetched = co_await client->fetchActivity(40, std::nullopt);
        page = fetched;
    } catch (...) {
    }
    if (!self || hasMigrationEnded(signIn, cancel))
        co_return false;
    if (page)
        setActivity(page->items);
    co_return true;
}

void EmailZoomableInboxViewModel::showLegacyRuleMigrationOutcome(qint64 imported, qint64 failed)
{
    // Failures take precedence: with 2 imported and 1 failed the text starts "1 saved filter
    // stayed on this device" and does not mention the 2. With both at 0, as when the cloud held
    // each filter already, an older message is cleared.
    if (failed >= 1)
        setLegacyRuleMigrationMessage(savedFilters(failed)
                                      + u" stayed on this device and will retry after Halvic reconnects."_s);
    else if (imported >= 1)
        setLegacyRuleMigrationMessage(u"Imported "_s + savedFilters(imported) + u" as user-managed zoomable views."_s);
    else
        setLegacyRuleMigrationMessage(std::nullopt);
}

} // namespace halvic
