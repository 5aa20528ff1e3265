/*
 * Stores new values for the workspace state and announces a change only when the value really
 * differs. Each setter hands its field, the new value and the matching signal to the header's
 * setIfChanged, which compares, stores and then emits. Because of that, callers may repeat an
 * assignment freely without waking the bindings. The in-place members in the header skip this
 * comparison.
 */
#include "EmailWorkspaceTrackedState.h"

namespace halvic {

EmailWorkspaceTrackedState::EmailWorkspaceTrackedState(QObject *parent)
    : QObject(parent)
{
}

void EmailWorkspaceTrackedState::setSelectedDraftID(const std::optional<QString> &id)
{
    setIfChanged(m_selectedDraftID, id, &EmailWorkspaceTrackedState::selectedDraftIDChanged);
}

void EmailWorkspaceTrackedState::setSelectedDraftIDText(const QString &id)
{
    // Empty text stands for no draft, so it becomes nullopt before the comparison: clearing an
    // already cleared selection emits nothing.
    setSelectedDraftID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void EmailWorkspaceTrackedState::setIsSyncing(bool syncing)
{
    setIfChanged(m_isSyncing, syncing, &EmailWorkspaceTrackedState::isSyncingChanged);
}

// The number itself carries the request: going from 3 to 4 notifies, while setting 3 again is
// silent, so a fresh request needs a different number.
void EmailWorkspaceTrackedState::setSearchFocusRequest(int request)
{
    setIfChanged(m_searchFocusRequest, request, &EmailWorkspaceTrackedState::searchFocusRequestChanged);
}

void EmailWorkspaceTrackedState::setCommandFocusRequest(int request)
{
    setIfChanged(m_commandFocusRequest, request, &EmailWorkspaceTrackedState::commandFocusRequestChanged);
}

void EmailWorkspaceTrackedState::setAllMailSearchFocusHandledRequest(int request)
{
    setIfChanged(m_allMailSearchFocusHandledRequest, request,
                 &EmailWorkspaceTrackedState::allMailSearchFocusHandledRequestChanged);
}

void EmailWorkspaceTrackedState::setAllMailCommandFocusHandledRequest(int request)
{
    setIfChanged(m_allMailCommandFocusHandledRequest, request,
                 &EmailWorkspaceTrackedState::allMailCommandFocusHandledRequestChanged);
}

void EmailWorkspaceTrackedState::setAllMailSearchIsFocused(bool focused)
{
    setIfChanged(m_allMailSearchIsFocused, focused, &EmailWorkspaceTrackedState::allMailSearchIsFocusedChanged);
}

void EmailWorkspaceTrackedState::setSenderAvatarURLs(const QHash<QString, QUrl> &urls)
{
    // Compares the whole hash, so a rebuilt one with equal entries stays silent.
    setIfChanged(m_senderAvatarURLs, urls, &EmailWorkspaceTrackedState::senderAvatarURLsChanged);
}

void EmailWorkspaceTrackedState::setDraftExportRevision(const QUuid &revision)
{
    setIfChanged(m_draftExportRevision, revision, &EmailWorkspaceTrackedState::draftExportRevisionChanged);
}

void EmailWorkspaceTrackedState::setCustomFeedRules(const QList<EmailFeedGroupRule> &rules)
{
    setIfChanged(m_customFeedRules, rules, &EmailWorkspaceTrackedState::customFeedRulesChanged);
}

void EmailWorkspaceTrackedState::setLiveSyncStatus(const EmailLiveSyncStatus &status)
{
    setIfChanged(m_liveSyncStatus, status, &EmailWorkspaceTrackedState::liveSyncStatusChanged);
}

void EmailWorkspaceTrackedState::setHasLoadedSnapshotFromStore(bool loaded)
{
    // This signal also serves isInitialDisplayLoading, the negation of the same flag.
    setIfChanged(m_hasLoadedSnapshotFromStore, loaded, &EmailWorkspaceTrackedState::hasLoadedSnapshotFromStoreChanged);
}

} // namespace halvic
