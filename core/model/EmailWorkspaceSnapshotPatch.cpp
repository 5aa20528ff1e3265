#include "EmailWorkspaceSnapshotPatch.h"

#include <algorithm>

namespace halvic {

namespace {

template<typename T>
void record(QList<EmailWorkspaceSnapshotPatch::Replacement<T>> &replacements, qsizetype position, const T &before,
            const T &after)
{
    // Changes touch a handful of elements, so a linear look is cheaper than any index.
    const auto existing = std::find_if(replacements.begin(), replacements.end(),
                                       [&](const auto &replacement) { return replacement.position == position; });
    if (existing != replacements.end())
        existing->after = after;
    else
        replacements.append({position, before, after});
}

template<typename T>
bool holdsBefore(const ChunkedList<T> &list, const QList<EmailWorkspaceSnapshotPatch::Replacement<T>> &replacements)
{
    return std::all_of(replacements.cbegin(), replacements.cend(), [&](const auto &replacement) {
        return replacement.position >= 0 && replacement.position < list.size()
            && list.at(replacement.position) == replacement.before;
    });
}

} // namespace

void EmailWorkspaceSnapshotPatch::replaceMessage(qsizetype position, const EmailMessageProjection &before,
                                                 const EmailMessageProjection &after)
{
    record(messages, position, before, after);
}

void EmailWorkspaceSnapshotPatch::replaceThread(qsizetype position, const EmailThreadProjection &before,
                                                const EmailThreadProjection &after)
{
    record(threads, position, before, after);
}

bool EmailWorkspaceSnapshotPatch::changesSomething() const
{
    const auto differs = [](const auto &replacement) { return replacement.before != replacement.after; };
    return updatedAt != previousUpdatedAt || std::any_of(messages.cbegin(), messages.cend(), differs)
        || std::any_of(threads.cbegin(), threads.cend(), differs);
}

bool EmailWorkspaceSnapshotPatch::appliesTo(const EmailWorkspaceSnapshot &snapshot) const
{
    return snapshot.updatedAt == previousUpdatedAt && snapshot.messages.size() == messageCount
        && snapshot.threads.size() == threadCount && holdsBefore(snapshot.messages, messages)
        && holdsBefore(snapshot.threads, threads);
}

bool EmailWorkspaceSnapshotPatch::applyTo(EmailWorkspaceSnapshot &snapshot) const
{
    if (!appliesTo(snapshot))
        return false;
    // Assigning through the non-const operator[] changes the list where it is when nobody else
    // holds it, else copies the one chunk it writes into; an unchanged element is not written,
    // so an empty patch never detaches a list.
    for (const auto &replacement : messages) {
        if (snapshot.messages.at(replacement.position) != replacement.after)
            snapshot.messages[replacement.position] = replacement.after;
    }
    for (const auto &replacement : threads) {
        if (snapshot.threads.at(replacement.position) != replacement.after)
            snapshot.threads[replacement.position] = replacement.after;
    }
    snapshot.updatedAt = updatedAt;
    return true;
}

} // namespace halvic
