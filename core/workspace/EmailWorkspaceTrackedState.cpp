#include "EmailWorkspaceTrackedState.h"

namespace halvic {

EmailWorkspaceTrackedState::EmailWorkspaceTrackedState(QObject *parent)
    : QObject(parent)
{
}

void EmailWorkspaceTrackedState::setMailActionIssues(const QList<MailBatchActionIssue> &issues)
{
    setIfChanged(m_mailActionIssues, issues, &EmailWorkspaceTrackedState::mailActionIssuesChanged);
}

void EmailWorkspaceTrackedState::setCustomFeedRules(const QList<EmailFeedGroupRule> &rules)
{
    setIfChanged(m_customFeedRules, rules, &EmailWorkspaceTrackedState::customFeedRulesChanged);
}

void EmailWorkspaceTrackedState::setPendingMailboxThreadIDs(const QSet<QString> &ids)
{
    setIfChanged(m_pendingMailboxThreadIDs, ids, &EmailWorkspaceTrackedState::pendingMailboxThreadIDsChanged);
}

void EmailWorkspaceTrackedState::setUndoStack(const EmailUndoStack &stack)
{
    setIfChanged(m_undoStack, stack, &EmailWorkspaceTrackedState::undoStackChanged);
}

void EmailWorkspaceTrackedState::setHasLoadedSnapshotFromStore(bool loaded)
{
    setIfChanged(m_hasLoadedSnapshotFromStore, loaded, &EmailWorkspaceTrackedState::hasLoadedSnapshotFromStoreChanged);
}

} // namespace halvic
