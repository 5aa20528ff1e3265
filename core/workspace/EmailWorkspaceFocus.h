#pragma once

#include "core/model/EmailThreadProjection.h"
#include "foundation/ChunkedList.h"
#include "foundation/Date.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

class EmailWorkspaceContext;
class EmailWorkspaceThreadList;

/// The All Mail list's focused thread and multi-selection: the keyboard's steps to a neighbour
/// and the direction of the last one, a picked row, the select-all moves, the repairs after the
/// selection or the mailbox changed, and the selection read back as threads in list order. Made
/// and owned by the workspace model; it sets the selection of the context and reads the rows and
/// the filtered threads of the thread list. Each move that settles asks the reading side to warm
/// the focused thread (focusedThreadWarmupRequested). GUI thread only.
class EmailWorkspaceFocus : public QObject
{
    Q_OBJECT

public:
    EmailWorkspaceFocus(EmailWorkspaceContext &context, EmailWorkspaceThreadList &threadList);
    ~EmailWorkspaceFocus() override;

    /// 1 after a step down the list (and at first), -1 after a step up.
    int lastThreadNavigationDirection() const { return m_lastThreadNavigationDirection; }
    void setLastThreadNavigationDirection(int direction);

    /// After the multi-selection changed: a focus outside it moves to its first thread in list order.
    void updateFocusFromSelection();
    /// One step among the rendered threads that are still visible.
    void selectAdjacentThread(const QStringList &renderedThreadIDs, int direction, bool extendingSelection);
    /// One step in the All Mail rows, else in the filtered threads.
    void selectAdjacentThread(int direction, bool extendingSelection);
    /// The step's end: the focus on `threadID`, the rapid-navigation window opened, the selection
    /// the thread alone or, when extending, the thread added.
    void applyAdjacentSelection(const QString &threadID, int direction, bool extendingSelection);
    void focusThread(const QString &threadID, bool selecting, bool preloadImmediately);
    void restartFocusedThreadWarmup(const std::optional<QString> &threadID, int direction);
    void toggleFocusedThreadSelection();
    void clearSelection();
    std::optional<EmailThreadProjection> selectedThread();
    ChunkedList<EmailThreadProjection> selectedThreads();
    void selectAllFromFocused(const QStringList &renderedThreadIDs);
    void selectAllVisible(const QStringList &renderedThreadIDs);
    /// The focus after a load or sync: the current one, else `fallback`, else the first thread.
    void repairFocus(const std::optional<QString> &fallback);
    std::optional<Date> rapidThreadNavigationUntil() const { return m_rapidThreadNavigationUntil; }
    void setRapidThreadNavigationUntil(std::optional<Date> until) { m_rapidThreadNavigationUntil = until; }

Q_SIGNALS:
    void lastThreadNavigationDirectionChanged();
    /// A focus move settled on `threadID` (empty: none): content for it and its neighbours may warm.
    void focusedThreadWarmupRequested(const QString &threadID, int direction);

private:
    /// The rendered threads that are still visible, in their rendered order.
    QStringList visibleRenderedThreadIDs(const QStringList &renderedThreadIDs);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceThreadList &m_threadList;
    std::optional<Date> m_rapidThreadNavigationUntil;
    int m_lastThreadNavigationDirection = 1;
};

} // namespace halvic
