#include "EmailUndoStack.h"

namespace halvic {

QString EmailUndoEntry::label() const
{
    switch (originalAction) {
    case MailMessageAction::markRead: return QStringLiteral("Undo mark read");
    case MailMessageAction::markUnread: return QStringLiteral("Undo mark unread");
    case MailMessageAction::flag: return QStringLiteral("Undo flag");
    case MailMessageAction::unflag: return QStringLiteral("Undo unflag");
    case MailMessageAction::archive: return QStringLiteral("Undo archive");
    case MailMessageAction::unarchive: return QStringLiteral("Re-archive");
    case MailMessageAction::trash: return QStringLiteral("Undo move to trash");
    case MailMessageAction::untrash: return QStringLiteral("Move back to trash");
    }
    return {};
}

EmailUndoStack::EmailUndoStack(int maxDepth, QList<EmailUndoEntry> entries)
    : m_entries(std::move(entries))
    , m_maxDepth(maxDepth < 2 ? 1 : maxDepth)
{
}

std::optional<EmailUndoEntry> EmailUndoStack::topEntry() const
{
    if (m_entries.isEmpty())
        return std::nullopt;
    return m_entries.last();
}

void EmailUndoStack::push(const EmailUndoEntry &entry)
{
    m_entries.append(entry);
    if (m_entries.size() > m_maxDepth)
        m_entries.remove(0, m_entries.size() - m_maxDepth);
}

std::optional<EmailUndoEntry> EmailUndoStack::popTop()
{
    if (m_entries.isEmpty())
        return std::nullopt;
    return m_entries.takeLast();
}

} // namespace halvic
