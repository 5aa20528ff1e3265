#pragma once

#include "EmailUndoStack.h"
#include "cloud/mail-records/MailBatchActionIssue.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailFeedGroupRule.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halvic {

/// What the mail window shows of the workspace beside the snapshot, the thread list and the status
/// line with its toast (the context's): the undo stack and what the rooms have not taken yet. The workspace model is
/// built over it and is the only one that changes it.
///
/// Observation: each member has its own change signal. Assigning an equal value is silent; the
/// in-place members (`modify...`) always notify.
class EmailWorkspaceTrackedState : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(bool hasLoadedSnapshotFromStore READ hasLoadedSnapshotFromStore NOTIFY hasLoadedSnapshotFromStoreChanged)
    /// True until the owner's snapshot has been loaded; the list shows its placeholders meanwhile.
    Q_PROPERTY(bool isInitialDisplayLoading READ isInitialDisplayLoading NOTIFY hasLoadedSnapshotFromStoreChanged)
    Q_PROPERTY(bool canUndoLastAction READ canUndoLastAction NOTIFY undoStackChanged)

public:
    static constexpr int undoDepth = 32;

    const QList<MailBatchActionIssue> &mailActionIssues() const { return m_mailActionIssues; }
    void setMailActionIssues(const QList<MailBatchActionIssue> &issues);
    const QList<EmailFeedGroupRule> &customFeedRules() const { return m_customFeedRules; }
    void setCustomFeedRules(const QList<EmailFeedGroupRule> &rules);
    const QSet<QString> &pendingMailboxThreadIDs() const { return m_pendingMailboxThreadIDs; }
    void setPendingMailboxThreadIDs(const QSet<QString> &ids);
    const EmailUndoStack &undoStack() const { return m_undoStack; }
    void setUndoStack(const EmailUndoStack &stack);
    /// Always notifies.
    template<typename F>
    void modifyUndoStack(F &&change)
    {
        change(m_undoStack);
        Q_EMIT undoStackChanged();
    }
    bool hasLoadedSnapshotFromStore() const { return m_hasLoadedSnapshotFromStore; }
    void setHasLoadedSnapshotFromStore(bool loaded);
    bool isInitialDisplayLoading() const { return !m_hasLoadedSnapshotFromStore; }

    // Derived state: counts and id sets computed from the stored state.
    bool canUndoLastAction() const { return m_undoStack.canUndo(); }

Q_SIGNALS:
    void mailActionIssuesChanged();
    void customFeedRulesChanged();
    void pendingMailboxThreadIDsChanged();
    void undoStackChanged();
    void hasLoadedSnapshotFromStoreChanged();

protected:
    explicit EmailWorkspaceTrackedState(QObject *parent);

    /// Stores `value` and emits `signal` only when it differs from `field`.
    template<typename T, typename Object>
    bool setIfChanged(T &field, const T &value, void (Object::*signal)())
    {
        if (field == value)
            return false;
        field = value;
        Q_EMIT(static_cast<Object *>(this)->*signal)();
        return true;
    }

    QList<MailBatchActionIssue> m_mailActionIssues;
    QList<EmailFeedGroupRule> m_customFeedRules;
    QSet<QString> m_pendingMailboxThreadIDs;
    EmailUndoStack m_undoStack{undoDepth};
    bool m_hasLoadedSnapshotFromStore = false;
};

} // namespace halvic
