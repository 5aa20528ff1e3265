#pragma once

#include "core/model/EmailWorkspaceSnapshot.h"

#include <QtCore/QList>

namespace halvic {

/// What an in-place change did to a snapshot: the few messages and threads it replaced, at their
/// positions, with the values they had before. A second holder of the same snapshot applies it
/// to its own copy instead of taking the changed lists: the two copies then never share lists
/// that one of them changes, so neither is ever copied whole for a change of a few messages.
struct EmailWorkspaceSnapshotPatch
{
    template<typename T>
    struct Replacement
    {
        qsizetype position = 0;
        T before;
        T after;

        bool operator==(const Replacement &) const = default;
    };

    Date previousUpdatedAt;
    Date updatedAt;
    /// The sizes of the lists, which an in-place change never alters.
    qsizetype messageCount = 0;
    qsizetype threadCount = 0;
    /// One entry per changed position, in the order they were changed.
    QList<Replacement<EmailMessageProjection>> messages;
    QList<Replacement<EmailThreadProjection>> threads;

    bool operator==(const EmailWorkspaceSnapshotPatch &) const = default;

    /// Records that the element at `position` goes from `before` to `after`; a position recorded
    /// already keeps its first `before`.
    void replaceMessage(qsizetype position, const EmailMessageProjection &before, const EmailMessageProjection &after);
    void replaceThread(qsizetype position, const EmailThreadProjection &before, const EmailThreadProjection &after);

    /// Whether applying the patch changes anything at all (the time counts).
    bool changesSomething() const;
    /// Whether `snapshot` is the one the change started from, as far as the patch can tell: the
    /// same time and sizes, and every replaced element as it was before.
    bool appliesTo(const EmailWorkspaceSnapshot &snapshot) const;
    /// Changes `snapshot` where it is when the patch applies to it; otherwise changes nothing and
    /// returns false.
    bool applyTo(EmailWorkspaceSnapshot &snapshot) const;
};

} // namespace halvic
