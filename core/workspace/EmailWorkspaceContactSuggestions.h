#pragma once

#include "core/model/EmailContactSuggestionIndex.h"
#include "core/model/EmailMessageProjection.h"

#include <QtCore/QObject>
#include <QtCore/QTimer>

namespace halvic {

class EmailWorkspaceContext;

/// The people the composer suggests, from the newest mail of the snapshot on screen: built at
/// once from a few hundred messages, then refreshed from thousands off the GUI thread after a
/// delay. Made and owned by the workspace model; it reads the snapshot through the context. GUI
/// thread only.
class EmailWorkspaceContactSuggestions : public QObject
{
    Q_OBJECT

public:
    static constexpr int messageLimit = 500;
    static constexpr int refreshMessageLimit = 5000;

    /// How long a load or a sync waits before the wider refresh, so that it does not compete
    /// with the rows coming onto the list.
    static constexpr int refreshDelayMs = 5000;

    explicit EmailWorkspaceContactSuggestions(EmailWorkspaceContext &context, QObject *parent = nullptr);

    /// The `limit` newest messages (equal dates by id), or `messages` unchanged when not longer.
    static ChunkedList<EmailMessageProjection> newestMessages(const ChunkedList<EmailMessageProjection> &messages,
                                                              qsizetype limit);

    const EmailContactSuggestionIndex &index() const { return m_index; }
    /// Notifies only when the index differs.
    void setIndex(const EmailContactSuggestionIndex &index);
    /// The people of the snapshot's newest `messageLimit` messages, built at once.
    void rebuild();
    /// Rebuilds from the snapshot's newest `refreshMessageLimit` messages, as they are now, after
    /// `delayMilliseconds`, off the GUI thread. A newer schedule, a cancel or the end of this
    /// object drops a pending rebuild.
    void scheduleRefresh(int delayMilliseconds);
    void cancelRefresh();
    bool isRefreshPending() const { return m_refreshPending; }

Q_SIGNALS:
    void indexChanged();

private:
    void startRefresh();

    EmailWorkspaceContext &m_context;
    EmailContactSuggestionIndex m_index;
    /// A timer rather than a sleeping task: stopping it cancels, and it goes with this object.
    QTimer *m_refreshDelay = nullptr;
    ChunkedList<EmailMessageProjection> m_refreshMessages;
    quint64 m_refreshGeneration = 0;
    bool m_refreshPending = false;
};

} // namespace halvic
