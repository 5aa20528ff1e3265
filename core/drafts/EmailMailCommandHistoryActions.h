#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>

namespace halvic {

/// What the operations history asks of the workspace model, which checks the signed-in session
/// and applies stored outcomes to the mailbox. None of these sends an operation a second time.
/// Failures are reported by the workspace model itself; the history only waits for the end.
class EmailMailCommandHistoryActions
{
public:
    virtual ~EmailMailCommandHistoryActions() = default;
    /// Reloads the first page (`appending` false) or loads the next one.
    virtual QCoro::Task<> refreshMailCommands(bool appending) = 0;
    virtual QCoro::Task<> refreshMailCommandStatus(QString id, bool reconcilingSend) = 0;
    virtual QCoro::Task<> undoArchiveCommand(QString id) = 0;
    /// Opens the draft of a send in its compose window, where the workspace still holds it.
    virtual void openDraft(QString draftID) = 0;
};

} // namespace halvic
