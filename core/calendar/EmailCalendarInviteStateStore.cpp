/*
 * Keeps one status per invitation ID as a single JSON object under one defaults key, and lays
 * those statuses over lists of invitations. A status change rewrites the whole object: load,
 * insert, save. Merging only reads the store, so a status that arrives with an invitation is not
 * recorded by it.
 */
#include "EmailCalendarInviteStateStore.h"

#include "foundation/UserDefaults.h"

#include <QtCore/QCollator>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>

namespace halvic {

EmailCalendarInviteStateStore::EmailCalendarInviteStateStore(UserDefaults &defaults, QString key)
    : m_defaults(defaults)
    , m_key(std::move(key))
{
}

QHash<QString, EmailCalendarPendingInviteStatus> EmailCalendarInviteStateStore::load() const
{
    const auto data = m_defaults.data(m_key);
    if (!data)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    QHash<QString, EmailCalendarPendingInviteStatus> statuses;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value that is not a string, or below not a known status, discards the whole map
        // rather than that entry; callers see the same empty result as when nothing is stored.
        if (!it.value().isString())
            return {};
        const auto status = fromRaw<EmailCalendarPendingInviteStatus>(it.value().toString());
        if (!status)
            return {};
        statuses.insert(it.key(), *status);
    }
    return statuses;
}

void EmailCalendarInviteStateStore::save(const QHash<QString, EmailCalendarPendingInviteStatus> &statuses)
{
    QJsonObject object;
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        object.insert(it.key(), toRaw(it.value()));
    m_defaults.setValue(m_key, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void EmailCalendarInviteStateStore::setStatus(EmailCalendarPendingInviteStatus status, const QString &inviteID)
{
    auto statuses = load();
    statuses.insert(inviteID, status);
    save(statuses);
}

void EmailCalendarInviteStateStore::reset()
{
    m_defaults.remove(m_key);
}

QList<EmailCalendarPendingInvite>
EmailCalendarInviteStateStore::merge(const QList<EmailCalendarPendingInvite> &invites) const
{
    const auto stored = load();
    QHash<QString, qsizetype> positions;
    QList<EmailCalendarPendingInvite> merged;
    for (EmailCalendarPendingInvite invite : invites) {
        // A stored status wins over the one the invitation came with; without an entry its own
        // stays.
        if (const auto status = stored.constFind(invite.id); status != stored.constEnd())
            invite.status = *status;
        // A repeated ID replaces the earlier invitation in its slot: A, B, A' gives A', B. The
        // indexes hold because nothing is removed or reordered until the sort.
        if (const auto position = positions.constFind(invite.id); position != positions.constEnd()) {
            merged[*position] = std::move(invite);
        } else {
            positions.insert(invite.id, merged.size());
            merged.append(std::move(invite));
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so invitations with equal starts and titles that compare equal keep their slot
    // order.
    std::stable_sort(merged.begin(), merged.end(),
                     [&](const EmailCalendarPendingInvite &a, const EmailCalendarPendingInvite &b) {
                         if (a.startDate != b.startDate)
                             return a.startDate < b.startDate;
                         return collator.compare(a.title, b.title) < 0;
                     });
    return merged;
}

} // namespace halvic
