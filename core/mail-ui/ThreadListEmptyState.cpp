/*
 * Decides what an empty thread list shows in place of rows. classify() reduces the input flags to
 * one kind plus a text, and of() turns that pair into symbol, title, message and button.
 * Precedence therefore lives in the first function and wording in the second. Nothing here keeps
 * state, so equal inputs give equal panels.
 */
#include "ThreadListEmptyState.h"

using namespace Qt::StringLiterals;

namespace halvic {

ThreadListEmptyState ThreadListEmptyState::classify(const ThreadListEmptyInputs &inputs)
{
    // Tested before the error, so a sync in progress hides the last failure until it ends.
    if (inputs.isInitialDisplayLoading || inputs.isSyncing || inputs.liveSyncIsSyncing)
        return {Kind::loading, {}};
    if (inputs.lastErrorMessage) {
        const QString error = inputs.lastErrorMessage->trimmed();
        // A blank error counts as none and falls through to the later checks.
        if (!error.isEmpty())
            return {Kind::syncPaused, error};
    }
    if (!inputs.hasConnections)
        return {Kind::noConnections, {}};
    const QString query = inputs.searchText.trimmed();
    if (!query.isEmpty())
        return {Kind::noMatches, query};
    if (inputs.liveSyncIsActive && !inputs.liveSyncHasCompleted)
        return {Kind::firstSync, {}};
    return {Kind::inboxZero, {}};
}

ThreadListEmptyDescriptor ThreadListEmptyDescriptor::of(const ThreadListEmptyState &state)
{
    using K = ThreadListEmptyState::Kind;
    switch (state.kind) {
    case K::loading:
    case K::firstSync:
        return {u"clock.arrow.2.circlepath"_s, u"Catching up"_s,
                u"We\u2019re fetching mail for the first time. New messages will appear here as they arrive."_s,
                std::nullopt, Action::none};
    case K::syncPaused:
        return {u"exclamationmark.triangle"_s, u"Sync paused"_s, state.text, u"Open Settings"_s, Action::openSettings};
    case K::noConnections:
        return {u"person.crop.circle.badge.plus"_s, u"Connect a mail account"_s,
                u"Sign in to Gmail or Outlook to see your mail here."_s, u"Open Settings"_s, Action::openSettings};
    case K::noMatches:
        return {u"magnifyingglass"_s, u"No matches"_s,
                u"No mail matches \u201C"_s + state.text
                    + u"\u201D. Try a different search or clear it to see everything."_s,
                u"Clear search"_s, Action::clearSearch};
    case K::inboxZero: break;
    }
    return {u"tray"_s, u"Inbox zero"_s, u"Nothing to read right now. Pull-to-refresh or wait for the next sync."_s,
            std::nullopt, Action::none};
}

// classify() does not read hasRows, so it is tested here. firstSync shares the panel of loading
// but gets no skeleton.
bool showsThreadListSkeleton(const ThreadListEmptyInputs &inputs)
{
    return !inputs.hasRows && ThreadListEmptyState::classify(inputs).kind == ThreadListEmptyState::Kind::loading;
}

} // namespace halvic
