/*
 * Holds observable values behind the mail window and exposes part of them to QML as properties.
 * Values change along two paths: a plain setter, which compares first and may stay silent, or a
 * modify member, which edits the field in place and notifies regardless. The selected draft, the
 * two handled focus numbers and the search focus flag can be written from QML; the other
 * properties are read-only there. Sender avatars, feed rules, the export revision and the live
 * sync status have signals but no property, so they are reached from C++ alone.
 */
#pragma once

#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailFeedGroupRule.h"
#include "core/session/EmailLiveSyncStatus.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halvic {

/// What the mail window shows of the workspace beside the snapshot, the thread list and the status
/// line with its toast (the context's): sync state, the focus requests, live-refresh
/// state. The workspace model is built over it and is
/// the only one that changes it.
///
/// Observation: each member has its own change signal. Assigning an equal value is silent; the
/// in-place members (`modify...`) always notify.
class EmailWorkspaceTrackedState : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    /// Empty when none; the root view opens the draft's compose window and sets it back to empty.
    Q_PROPERTY(
        QString selectedDraftID READ selectedDraftIDText WRITE setSelectedDraftIDText NOTIFY selectedDraftIDChanged)
    Q_PROPERTY(int searchFocusRequest READ searchFocusRequest NOTIFY searchFocusRequestChanged)
    Q_PROPERTY(int commandFocusRequest READ commandFocusRequest NOTIFY commandFocusRequestChanged)
    Q_PROPERTY(int allMailSearchFocusHandledRequest READ allMailSearchFocusHandledRequest WRITE
                   setAllMailSearchFocusHandledRequest NOTIFY allMailSearchFocusHandledRequestChanged)
    Q_PROPERTY(int allMailCommandFocusHandledRequest READ allMailCommandFocusHandledRequest WRITE
                   setAllMailCommandFocusHandledRequest NOTIFY allMailCommandFocusHandledRequestChanged)
    Q_PROPERTY(bool allMailSearchIsFocused READ allMailSearchIsFocused WRITE setAllMailSearchIsFocused NOTIFY
                   allMailSearchIsFocusedChanged)
    Q_PROPERTY(bool hasLoadedSnapshotFromStore READ hasLoadedSnapshotFromStore NOTIFY hasLoadedSnapshotFromStoreChanged)
    /// True until the owner's snapshot has been loaded; the list shows its placeholders meanwhile.
    Q_PROPERTY(bool isInitialDisplayLoading READ isInitialDisplayLoading NOTIFY hasLoadedSnapshotFromStoreChanged)

public:
    const std::optional<QString> &selectedDraftID() const { return m_selectedDraftID; }
    void setSelectedDraftID(const std::optional<QString> &id);
    // Gives the callable a reference to the stored optional, so it can be edited or reset without
    // a copy. The signal follows even when the callable changed nothing; use the setter where a
    // needless notification matters.
    template<typename F>
    void modifySelectedDraftID(F &&change)
    {
        change(m_selectedDraftID);
        Q_EMIT selectedDraftIDChanged();
    }
    // The QML side has no optional, so a missing id reads as an empty string.
    // setSelectedDraftIDText maps it back, which lets a binding write the empty string to clear
    // the selection.
    QString selectedDraftIDText() const { return m_selectedDraftID.value_or(QString()); }
    void setSelectedDraftIDText(const QString &id);
    bool isSyncing() const { return m_isSyncing; }
    void setIsSyncing(bool syncing);
    int searchFocusRequest() const { return m_searchFocusRequest; }
    void setSearchFocusRequest(int request);
    int commandFocusRequest() const { return m_commandFocusRequest; }
    void setCommandFocusRequest(int request);
    int allMailSearchFocusHandledRequest() const { return m_allMailSearchFocusHandledRequest; }
    void setAllMailSearchFocusHandledRequest(int request);
    template<typename F>
    void modifyAllMailSearchFocusHandledRequest(F &&change)
    {
        // The callable sees the current number, so it can decide from the old value, for example
        // raising it only when a newer request was handled.
        change(m_allMailSearchFocusHandledRequest);
        Q_EMIT allMailSearchFocusHandledRequestChanged();
    }
    int allMailCommandFocusHandledRequest() const { return m_allMailCommandFocusHandledRequest; }
    void setAllMailCommandFocusHandledRequest(int request);
    template<typename F>
    void modifyAllMailCommandFocusHandledRequest(F &&change)
    {
        // The change is complete before the signal goes out, so handlers that read the getter see
        // the new number.
        change(m_allMailCommandFocusHandledRequest);
        Q_EMIT allMailCommandFocusHandledRequestChanged();
    }
    bool allMailSearchIsFocused() const { return m_allMailSearchIsFocused; }
    void setAllMailSearchIsFocused(bool focused);
    template<typename F>
    void modifyAllMailSearchIsFocused(F &&change)
    {
        change(m_allMailSearchIsFocused);
        // Emitted after the callable returns, whether or not the flag flipped, so handlers must
        // tolerate a repeat of the same value.
        Q_EMIT allMailSearchIsFocusedChanged();
    }
    const QHash<QString, QUrl> &senderAvatarURLs() const { return m_senderAvatarURLs; }
    void setSenderAvatarURLs(const QHash<QString, QUrl> &urls);
    const QUuid &draftExportRevision() const { return m_draftExportRevision; }
    void setDraftExportRevision(const QUuid &revision);
    const QList<EmailFeedGroupRule> &customFeedRules() const { return m_customFeedRules; }
    void setCustomFeedRules(const QList<EmailFeedGroupRule> &rules);
    // Returns a reference to the live field: a caller that needs the status as it was before a
    // change has to copy it.
    const EmailLiveSyncStatus &liveSyncStatus() const { return m_liveSyncStatus; }
    void setLiveSyncStatus(const EmailLiveSyncStatus &status);
    /// Always notifies.
    template<typename F>
    void modifyLiveSyncStatus(F &&change)
    {
        change(m_liveSyncStatus);
        Q_EMIT liveSyncStatusChanged();
    }
    bool hasLoadedSnapshotFromStore() const { return m_hasLoadedSnapshotFromStore; }
    void setHasLoadedSnapshotFromStore(bool loaded);
    // Derived from the loaded flag, so it has no field or signal of its own and cannot disagree
    // with it.
    bool isInitialDisplayLoading() const { return !m_hasLoadedSnapshotFromStore; }

Q_SIGNALS:
    void selectedDraftIDChanged();
    void isSyncingChanged();
    void searchFocusRequestChanged();
    void commandFocusRequestChanged();
    void allMailSearchFocusHandledRequestChanged();
    void allMailCommandFocusHandledRequestChanged();
    void allMailSearchIsFocusedChanged();
    void senderAvatarURLsChanged();
    void draftExportRevisionChanged();
    void customFeedRulesChanged();
    void liveSyncStatusChanged();
    void hasLoadedSnapshotFromStoreChanged();

protected:
    // Protected, as is the state below: objects are made through a derived class, which can also
    // assign the fields directly and then has to emit the signals itself.
    explicit EmailWorkspaceTrackedState(QObject *parent);

    /// Stores `value` and emits `signal` only when it differs from `field`.
    template<typename T, typename Object>
    bool setIfChanged(T &field, const T &value, void (Object::*signal)())
    {
        // Equality of the field's type decides what counts as a change, so types used here need
        // operator==. T is deduced from both arguments, so the value must have the field's exact
        // type.
        if (field == value)
            return false;
        // Stored before the emit, so a directly connected slot already reads the new value through
        // the getter.
        field = value;
        // The signal may belong to a derived class; the cast is valid only if this object really
        // is an Object.
        Q_EMIT(static_cast<Object *>(this)->*signal)();
        return true;
    }

    // Holds nullopt while no draft is selected.
    std::optional<QString> m_selectedDraftID;
    bool m_isSyncing = false;
    int m_searchFocusRequest = 0;
    int m_commandFocusRequest = 0;
    // Starts at 0 like m_searchFocusRequest, so the two numbers agree before the first request is
    // made.
    int m_allMailSearchFocusHandledRequest = 0;
    int m_allMailCommandFocusHandledRequest = 0;
    bool m_allMailSearchIsFocused = false;
    QHash<QString, QUrl> m_senderAvatarURLs;
    // Begins as a fresh random id rather than a null one, so two state objects do not start out
    // with the same revision.
    QUuid m_draftExportRevision = QUuid::createUuid();
    QList<EmailFeedGroupRule> m_customFeedRules;
    EmailLiveSyncStatus m_liveSyncStatus;
    // False until set, which makes isInitialDisplayLoading true from the first moment.
    bool m_hasLoadedSnapshotFromStore = false;
};

} // namespace halvic
