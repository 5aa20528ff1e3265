#pragma once

#include "core/model/EmailDestination.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/Date.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halvic {

/// What the mail window has selected: destination, focused thread, multi-selection, search text,
/// mailbox, account filter and folder. Each property notifies on its own: an equal assignment is
/// silent, an in-place change (`modify...`) always notifies. Changing the selection starts no work.
class EmailSelectionCoordinator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the workspace model")
    /// The destination's raw word ("feed", "allMail", "calendar", "settings").
    Q_PROPERTY(QString destination READ destinationRaw WRITE setDestinationRaw NOTIFY destinationChanged)
    /// Empty when no thread is focused.
    Q_PROPERTY(
        QString selectedThreadID READ selectedThreadIDText WRITE setSelectedThreadIDText NOTIFY selectedThreadIDChanged)
    /// Sorted, so the list does not change with hash order.
    Q_PROPERTY(QStringList selectedThreadIDs READ selectedThreadIDList NOTIFY selectedThreadIDsChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    /// The mailbox's raw word ("combinedInbox", "all", "trash").
    Q_PROPERTY(QString mailboxFilter READ mailboxFilterRaw WRITE setMailboxFilterRaw NOTIFY mailboxFilterChanged)
    Q_PROPERTY(
        QStringList selectedAccountFilterIDs READ selectedAccountFilterIDList NOTIFY selectedAccountFilterIDsChanged)
    Q_PROPERTY(QString selectedFolderID READ selectedFolderIDText NOTIFY selectedFolderIDChanged)

public:
    explicit EmailSelectionCoordinator(QObject *parent = nullptr);

    EmailDestination destination() const { return m_destination; }
    void setDestination(EmailDestination value);
    const std::optional<QString> &selectedThreadID() const { return m_selectedThreadID; }
    void setSelectedThreadID(const std::optional<QString> &value);
    const QSet<QString> &selectedThreadIDs() const { return m_selectedThreadIDs; }
    void setSelectedThreadIDs(const QSet<QString> &value);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &value);
    EmailMailboxFilter mailboxFilter() const { return m_mailboxFilter; }
    void setMailboxFilter(EmailMailboxFilter value);
    const QSet<QString> &selectedAccountFilterIDs() const { return m_selectedAccountFilterIDs; }
    void setSelectedAccountFilterIDs(const QSet<QString> &value);
    const std::optional<QString> &selectedFolderID() const { return m_selectedFolderID; }
    void setSelectedFolderID(const std::optional<QString> &value);

    /// In-place changes: `change` edits the stored value and observers are always told.
    template<typename F>
    void modifySelectedThreadIDs(F &&change)
    {
        change(m_selectedThreadIDs);
        Q_EMIT selectedThreadIDsChanged();
    }
    template<typename F>
    void modifySearchText(F &&change)
    {
        change(m_searchText);
        Q_EMIT searchTextChanged();
    }
    template<typename F>
    void modifySelectedAccountFilterIDs(F &&change)
    {
        change(m_selectedAccountFilterIDs);
        Q_EMIT selectedAccountFilterIDsChanged();
    }

    QString destinationRaw() const { return toRaw(m_destination); }
    void setDestinationRaw(const QString &raw);
    QString selectedThreadIDText() const { return m_selectedThreadID.value_or(QString()); }
    void setSelectedThreadIDText(const QString &id);
    QStringList selectedThreadIDList() const;
    QString mailboxFilterRaw() const { return toRaw(m_mailboxFilter); }
    void setMailboxFilterRaw(const QString &raw);
    QStringList selectedAccountFilterIDList() const;
    QString selectedFolderIDText() const { return m_selectedFolderID.value_or(QString()); }

Q_SIGNALS:
    void destinationChanged();
    void selectedThreadIDChanged();
    void selectedThreadIDsChanged();
    void searchTextChanged();
    void mailboxFilterChanged();
    void selectedAccountFilterIDsChanged();
    void selectedFolderIDChanged();

private:
    EmailDestination m_destination = EmailDestination::feed;
    std::optional<QString> m_selectedThreadID;
    QSet<QString> m_selectedThreadIDs;
    QString m_searchText;
    EmailMailboxFilter m_mailboxFilter = EmailMailboxFilter::combinedInbox;
    QSet<QString> m_selectedAccountFilterIDs;
    std::optional<QString> m_selectedFolderID;
};

/// Where the focus goes when acted-on threads leave the list: `automatic` looks towards the end
/// first, `previous` towards the start first.
enum class ThreadActionFocusPreference { automatic, previous };

/// What an optimistic action knows about the list it started from.
struct ThreadActionFocusContext
{
    /// Top first; none when the caller gave none and the current list's order serves.
    std::optional<QStringList> renderedThreadIDs;
    ThreadActionFocusPreference focusPreference = ThreadActionFocusPreference::automatic;

    bool operator==(const ThreadActionFocusContext &) const = default;
};

/// What the thread list showed when a list action started; fixed at creation.
struct EmailVisibleThreadActionContext
{
    QStringList renderedThreadIDs;
    QSet<QString> selectedThreadIDs;
    ChunkedList<EmailThreadProjection> selectedThreads;
    ThreadActionFocusPreference focusPreference = ThreadActionFocusPreference::automatic;
    Date interactionStartedAt;

    bool operator==(const EmailVisibleThreadActionContext &) const = default;
};

/// The rendered ids that the list still holds, in rendered order; the available ids without rendered ones.
QStringList visibleThreadOrder(const std::optional<QStringList> &rendered, const QStringList &available);

/// The thread to focus once `removing` leaves `order`. Searches from the focused thread (or the
/// first removed one): forward first under `automatic`, backward first under `previous`.
std::optional<QString> threadIDToFocus(const QSet<QString> &removing, const std::optional<QString> &focusedThreadID,
                                       const QStringList &order, ThreadActionFocusPreference preference);

} // namespace halvic
