#pragma once

#include "core/model/MailMessageAction.h"
#include "foundation/Date.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>

namespace halvic {

/// One read-state or flag change that the user may reverse.
struct EmailUndoEntry
{
    QUuid id;
    MailMessageAction originalAction = MailMessageAction::markRead;
    QStringList threadIDs;
    Date createdAt;

    bool operator==(const EmailUndoEntry &) const = default;

    /// The text offered for reversing the change ("Undo mark read", "Re-archive", ...).
    QString label() const;
};

/// The bounded history of reversible changes, oldest first.
class EmailUndoStack
{
public:
    /// A depth below 1 becomes 1; `entries` are kept as given, even beyond the depth, until the next push.
    explicit EmailUndoStack(int maxDepth = 32, QList<EmailUndoEntry> entries = {});

    const QList<EmailUndoEntry> &entries() const { return m_entries; }
    int maxDepth() const { return m_maxDepth; }
    bool canUndo() const { return !m_entries.isEmpty(); }
    std::optional<EmailUndoEntry> topEntry() const;

    /// Appends, then drops the oldest entries beyond the depth.
    void push(const EmailUndoEntry &entry);
    std::optional<EmailUndoEntry> popTop();
    void clear() { m_entries.clear(); }

    bool operator==(const EmailUndoStack &) const = default;

private:
    QList<EmailUndoEntry> m_entries;
    int m_maxDepth;
};

} // namespace halvic
