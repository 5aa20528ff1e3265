#pragma once

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// What the empty-state rules read of the workspace.
struct ThreadListEmptyInputs
{
    bool isInitialDisplayLoading = false;
    bool isSyncing = false;
    bool liveSyncIsSyncing = false;
    bool liveSyncIsActive = false;
    bool liveSyncHasCompleted = false;
    std::optional<QString> lastErrorMessage;
    bool hasConnections = false;
    QString searchText;
    bool hasRows = false;
};

/// Why the thread list has nothing to show, in order of precedence.
struct ThreadListEmptyState
{
    enum class Kind { loading, syncPaused, noConnections, noMatches, firstSync, inboxZero };
    Kind kind = Kind::inboxZero;
    /// The trimmed error text of `syncPaused`, or the trimmed query of `noMatches`.
    QString text;
    bool operator==(const ThreadListEmptyState &) const = default;

    static ThreadListEmptyState classify(const ThreadListEmptyInputs &inputs);
};

/// The panel's content. The button exists only with a label and an action.
struct ThreadListEmptyDescriptor
{
    enum class Action { none, openSettings, clearSearch };
    QString symbol;
    QString title;
    QString message;
    std::optional<QString> ctaLabel;
    Action ctaAction = Action::none;
    bool operator==(const ThreadListEmptyDescriptor &) const = default;

    static ThreadListEmptyDescriptor of(const ThreadListEmptyState &state);
};

/// Skeleton rows stand in for rows while loading or syncing an empty list.
bool showsThreadListSkeleton(const ThreadListEmptyInputs &inputs);

} // namespace halvic
