#pragma once

#include "EmailAllMailDerivationInput.h"
#include "EmailSharedThreadList.h"

#include "core/list/EmailIdentifierPositions.h"
#include "core/list/EmailMailboxInteractionIndex.h"

#include <optional>

// What the derivation's filter and its rows both read: the input's messages by identifier, and
// the shown threads the rows are built for.
namespace halvic::allMailDerivation {

/// Equal texts; one shared text is equal to itself without reading it (threads of one account
/// often share their account's identifier).
inline bool sameText(const QString &a, const QString &b)
{
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

/// The input's messages by identifier: the interaction index's table when the index was built
/// over the very same list, else a table of positions built on first use.
class MessageLookup
{
public:
    MessageLookup(const ChunkedList<EmailMessageProjection> &messages, const EmailMailboxInteractionIndex *index)
        : m_messages(messages)
    {
        // Copies of one list share their elements, so the same elements mean the same list.
        if (index && index->messages().size() == messages.size() && index->messages().isSharedWith(messages))
            m_index = index;
    }

    /// Builds the table now when one is needed; until then lookups are not safe from several threads.
    void prepare() const
    {
        if (m_index || m_built)
            return;
        m_positions = EmailIdentifierPositions::build(m_messages);
        m_built = true;
    }

    std::optional<qsizetype> position(QStringView id) const
    {
        if (m_index)
            return m_index->messagePosition(id);
        prepare();
        return m_positions.position(id, m_messages);
    }

    const EmailMessageProjection *message(QStringView id) const
    {
        const auto found = position(id);
        return found ? &m_messages.at(*found) : nullptr;
    }

private:
    const ChunkedList<EmailMessageProjection> &m_messages;
    const EmailMailboxInteractionIndex *m_index = nullptr;
    mutable EmailIdentifierPositions m_positions;
    mutable bool m_built = false;
};

/// The input's threads with its pending actions applied and its filters passed, newest first.
EmailSharedThreadList filteredList(const EmailAllMailDerivationInput &input, const MessageLookup &messages);

} // namespace halvic::allMailDerivation
