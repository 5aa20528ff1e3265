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

const InboxViewRecord *viewNamed(const InboxConfigurationSnapshot &snapshot, const QString &externalKey)
{
    for (const InboxViewRecord &view : snapshot.views) {
        if (view.externalKey == externalKey)
            return &view;
    }
    return nullptr;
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
    if (m_capability == EmailInboxCapabilityState::disabled || candidates.isEmpty() || !m_client
        || m_isMigratingLegacyRules)
        co_return;
    setMigratingLegacyRules(true);
    // One user's rules must never become views of the next user's configuration: the run stops
    // before any request once the sign-in it started under has ended, and keeps nothing of it.
    const SignInMark signIn = signInMark();
    const auto ended = [&] { return !isSameSignIn(signIn) || cancel.isCancelled(); };
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;

    std::optional<InboxConfigurationSnapshot> latest = m_configuration;
    if (!latest) {
        try {
            const InboxConfigurationSnapshot fetched = co_await client->fetchConfiguration();
            latest = fetched;
        } catch (...) {
        }
        if (!self)
            co_return;
        if (ended()) {
            setMigratingLegacyRules(false);
            co_return;
        }
        if (!latest) {
            setLegacyRuleMigrationMessage(u"Saved filters stayed on this device and will retry after Halvic reconnects."_s);
            setMigratingLegacyRules(false);
            co_return;
        }
    }
    QSet<QString> existingKeys = viewKeysOf(*latest);
    qint64 imported = 0;
    qint64 failed = 0;

    for (const EmailLegacyRuleMigrationCandidate &candidate : candidates) {
        if (existingKeys.contains(candidate.externalKey))
            continue;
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
        if (!self)
            co_return;
        if (ended()) {
            setMigratingLegacyRules(false);
            co_return;
        }
        std::optional<InboxConfigurationSnapshot> readBack;
        try {
            const InboxConfigurationSnapshot fetched = co_await client->fetchConfiguration();
            readBack = fetched;
        } catch (...) {
        }
        if (!self)
            co_return;
        if (ended()) {
            setMigratingLegacyRules(false);
            co_return;
        }
        const InboxViewRecord *view = readBack ? viewNamed(*readBack, candidate.externalKey) : nullptr;
        if (created && view && view->managedBy == InboxManagedBy::user) {
            ++imported;
        } else if (!created && view) {
            // The cloud holds it from an earlier attempt: counted neither way.
        } else {
            ++failed;
            continue;
        }
        latest = readBack;
        existingKeys = viewKeysOf(*latest);
    }

    setConfiguration(latest);
    if (imported >= 1) {
        std::optional<InboxActivityPage> page;
        try {
            const InboxActivityPage fetched = co_await client->fetchActivity(40, std::nullopt);
            page = fetched;
        } catch (...) {
        }
        if (!self)
            co_return;
        if (ended()) {
            setMigratingLegacyRules(false);
            co_return;
        }
        if (page)
            setActivity(page->items);
    }
    if (failed >= 1)
        setLegacyRuleMigrationMessage(savedFilters(failed) + u" stayed on this device and will retry after Halvic reconnects."_s);
    else if (imported >= 1)
        setLegacyRuleMigrationMessage(u"Imported "_s + savedFilters(imported) + u" as user-managed zoomable views."_s);
    else
        setLegacyRuleMigrationMessage(std::nullopt);
    setMigratingLegacyRules(false);
}

} // namespace halvic
