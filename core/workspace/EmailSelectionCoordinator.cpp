#include "EmailSelectionCoordinator.h"

#include <algorithm>

namespace halvic {

namespace {

QStringList sorted(const QSet<QString> &ids)
{
    QStringList list(ids.begin(), ids.end());
    std::sort(list.begin(), list.end());
    return list;
}

template<typename T, typename Signal>
void assign(EmailSelectionCoordinator *self, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(self->*signal)();
}

} // namespace

EmailSelectionCoordinator::EmailSelectionCoordinator(QObject *parent)
    : QObject(parent)
{
}

void EmailSelectionCoordinator::setDestination(EmailDestination value)
{
    assign(this, m_destination, value, &EmailSelectionCoordinator::destinationChanged);
}

void EmailSelectionCoordinator::setSelectedThreadID(const std::optional<QString> &value)
{
    assign(this, m_selectedThreadID, value, &EmailSelectionCoordinator::selectedThreadIDChanged);
}

void EmailSelectionCoordinator::setSelectedThreadIDs(const QSet<QString> &value)
{
    assign(this, m_selectedThreadIDs, value, &EmailSelectionCoordinator::selectedThreadIDsChanged);
}

void EmailSelectionCoordinator::setSearchText(const QString &value)
{
    assign(this, m_searchText, value, &EmailSelectionCoordinator::searchTextChanged);
}

void EmailSelectionCoordinator::setMailboxFilter(EmailMailboxFilter value)
{
    assign(this, m_mailboxFilter, value, &EmailSelectionCoordinator::mailboxFilterChanged);
}

void EmailSelectionCoordinator::setSelectedAccountFilterIDs(const QSet<QString> &value)
{
    assign(this, m_selectedAccountFilterIDs, value, &EmailSelectionCoordinator::selectedAccountFilterIDsChanged);
}

void EmailSelectionCoordinator::setSelectedFolderID(const std::optional<QString> &value)
{
    assign(this, m_selectedFolderID, value, &EmailSelectionCoordinator::selectedFolderIDChanged);
}

void EmailSelectionCoordinator::setDestinationRaw(const QString &raw)
{
    // A word naming no destination is ignored rather than guessed at.
    if (const auto destination = fromRaw<EmailDestination>(raw))
        setDestination(*destination);
}

void EmailSelectionCoordinator::setSelectedThreadIDText(const QString &id)
{
    setSelectedThreadID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

QStringList EmailSelectionCoordinator::selectedThreadIDList() const
{
    return sorted(m_selectedThreadIDs);
}

void EmailSelectionCoordinator::setMailboxFilterRaw(const QString &raw)
{
    if (const auto filter = fromRaw<EmailMailboxFilter>(raw))
        setMailboxFilter(*filter);
}

QStringList EmailSelectionCoordinator::selectedAccountFilterIDList() const
{
    return sorted(m_selectedAccountFilterIDs);
}

QStringList visibleThreadOrder(const std::optional<QStringList> &rendered, const QStringList &available)
{
    if (!rendered)
        return available;
    const QSet<QString> present(available.begin(), available.end());
    QStringList order;
    order.reserve(rendered->size());
    for (const QString &id : *rendered) {
        if (present.contains(id))
            order.append(id);
    }
    return order;
}

std::optional<QString> threadIDToFocus(const QSet<QString> &removing, const std::optional<QString> &focusedThreadID,
                                       const QStringList &order, ThreadActionFocusPreference preference)
{
    if (order.isEmpty())
        return std::nullopt;
    qsizetype anchor = -1;
    if (focusedThreadID)
        anchor = order.indexOf(*focusedThreadID);
    if (anchor < 0) {
        const auto firstRemoved =
            std::find_if(order.begin(), order.end(), [&](const QString &id) { return removing.contains(id); });
        anchor = firstRemoved == order.end() ? 0 : firstRemoved - order.begin();
    }
    const auto forward = [&]() -> std::optional<QString> {
        for (qsizetype i = anchor; i < order.size(); ++i) {
            if (!removing.contains(order.at(i)))
                return order.at(i);
        }
        return std::nullopt;
    };
    const auto backward = [&]() -> std::optional<QString> {
        for (qsizetype i = anchor - 1; i >= 0; --i) {
            if (!removing.contains(order.at(i)))
                return order.at(i);
        }
        return std::nullopt;
    };
    if (preference == ThreadActionFocusPreference::previous) {
        if (auto found = backward())
            return found;
        return forward();
    }
    if (auto found = forward())
        return found;
    return backward();
}

} // namespace halvic
