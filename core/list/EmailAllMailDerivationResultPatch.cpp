// The in-place patch of a shown result: an optimistic action changes the list at once, without
// a derivation pass, by replacing threads in their rows and removing rows.
#include "EmailAllMailDerivationResult.h"

#include <algorithm>

namespace halvic {

std::optional<qsizetype> EmailAllMailDerivationResult::rowPosition(const QString &threadID) const
{
    const auto position = index(threadID);
    if (!position)
        return std::nullopt;
    // Positions are exact, so the search normally ends where it starts; it stays as a guard.
    for (qsizetype i = std::min(*position, m_rows.size() - 1); i >= 0; --i) {
        if (m_rows.at(i).id() == threadID)
            return i;
    }
    return std::nullopt;
}

QList<EmailAllMailSectionModel>
EmailAllMailDerivationResult::rebuiltSections(const QSet<QString> &removingThreadIDs,
                                              const QHash<QString, EmailThreadProjection> &updatedThreads) const
{
    Q_UNUSED(updatedThreads) // updated rows stay where they are: only removals move section bounds
    QList<qsizetype> removedRows;
    for (const QString &id : removingThreadIDs) {
        if (const auto position = rowPosition(id))
            removedRows.append(*position);
    }
    std::sort(removedRows.begin(), removedRows.end());
    removedRows.erase(std::unique(removedRows.begin(), removedRows.end()), removedRows.end());

    QList<EmailAllMailSectionModel> result;
    result.reserve(m_sections.size());
    auto next = removedRows.cbegin();
    qsizetype removedSoFar = 0;
    for (const EmailAllMailSectionModel &section : m_sections) {
        qsizetype removedHere = 0;
        while (next != removedRows.cend() && *next < section.firstRow + section.rowCount) {
            ++removedHere;
            ++next;
        }
        if (removedHere < section.rowCount)
            result.append({section.id, section.title, section.firstRow - removedSoFar, section.rowCount - removedHere});
        removedSoFar += removedHere;
    }
    return result;
}

EmailAllMailDerivationResult
EmailAllMailDerivationResult::applying(const QHash<QString, EmailThreadProjection> &updatedThreads,
                                       const QSet<QString> &removingThreadIDs) const
{
    if (updatedThreads.isEmpty() && removingThreadIDs.isEmpty())
        return *this;
    EmailAllMailDerivationResult result = *this;
    result.m_sections = rebuiltSections(removingThreadIDs, updatedThreads);

    for (auto it = updatedThreads.cbegin(); it != updatedThreads.cend(); ++it) {
        if (removingThreadIDs.contains(it.key()))
            continue;
        if (const auto position = rowPosition(it.key()))
            result.m_rows[*position] = m_rows.at(*position).withThread(it.value());
    }

    QList<std::pair<qsizetype, QString>> removals;
    for (const QString &id : removingThreadIDs) {
        if (const auto position = rowPosition(id))
            removals.append({*position, id});
    }
    std::sort(removals.begin(), removals.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &removal : std::as_const(removals))
        result.m_rows.remove(removal.first);

    // Removed identifiers leave every lookup, and the positions of the rows after them move up
    // with the rows, so a step from the focus after a removal finds its true neighbour. The row
    // taken out is always the thread's first, whose derived position the index holds.
    for (const auto &[position, id] : std::as_const(removals)) {
        const qsizetype derived = slot(id)->first;
        result.m_removed.insert(id);
        result.m_removedPositions.insert(
            std::lower_bound(result.m_removedPositions.begin(), result.m_removedPositions.end(), derived), derived);
    }
    return result;
}

} // namespace halvic
