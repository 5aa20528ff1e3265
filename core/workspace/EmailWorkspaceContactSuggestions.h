#pragma once

#include "core/model/EmailContactSuggestionIndex.h"
#include "core/model/EmailMessageProjection.h"

#include <QtCore/QObject>
#include <QtCore/QTimer>

namespace halvic {

/// The people the composer suggests, from the newest mail: built at once from a few hundred
/// messages, then refreshed from thousands off the GUI thread after a delay. Made and owned by
/// the workspace model, which hands it the messages. GUI thread only.
class EmailWorkspaceContactSuggestions : public QObject
{
    Q_OBJECT

public:
    static constexpr int messageLimit = 500;
    static constexpr int refreshMessageLimit = 5000;

    explicit EmailWorkspaceContactSuggestions(QObject *parent = nullptr);

    const EmailContactSuggestionIndex &index() const { return m_index; }
    /// Notifies only when the index differs.
    void setIndex(const EmailContactSuggestionIndex &index);
    /// The newest `messageLimit` of `messages`' people, built at once.
    void rebuild(const ChunkedList<EmailMessageProjection> &messages);
    /// Rebuilds from the newest `refreshMessageLimit` of `messages` after `delayMilliseconds`, off
    /// the GUI thread. A newer schedule, a cancel or the end of this object drops a pending rebuild.
    void scheduleRefresh(const ChunkedList<EmailMessageProjection> &messages, int delayMilliseconds);
    void cancelRefresh();
    bool isRefreshPending() const { return m_refreshPending; }

Q_SIGNALS:
    void indexChanged();

private:
    void startRefresh();

    EmailContactSuggestionIndex m_index;
    /// A timer rather than a sleeping task: stopping it cancels, and it goes with this object.
    QTimer *m_refreshDelay = nullptr;
    ChunkedList<EmailMessageProjection> m_refreshMessages;
    quint64 m_refreshGeneration = 0;
    bool m_refreshPending = false;
};

} // namespace halvic
