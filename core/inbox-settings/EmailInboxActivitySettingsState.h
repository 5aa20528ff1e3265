#pragma once

#include "foundation/Date.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

Q_MOC_INCLUDE("core/overview/EmailZoomableInboxViewModel.h")
Q_MOC_INCLUDE("core/inbox-settings/InboxSettingsRowsModel.h")

namespace halvic {

class EmailZoomableInboxViewModel;
class InboxSettingsRowsModel;

/// The activity tab: the Overview model's configuration activity as cards, in the cloud's order,
/// with undo and reload.
class EmailInboxActivitySettingsState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halvic::EmailZoomableInboxViewModel *model READ model WRITE setModel NOTIFY modelChanged)
    /// Rows {entryId, title, date, actorLine, changeLine, isUndone}.
    Q_PROPERTY(halvic::InboxSettingsRowsModel *entries READ entries CONSTANT)
    Q_PROPERTY(bool isMutating READ isMutating NOTIFY isMutatingChanged)

public:
    explicit EmailInboxActivitySettingsState(QObject *parent = nullptr);

    /// The clock of the relative dates; the system clock unless set.
    void setClock(std::function<Date()> clock);
    /// How often the relative dates are worked out again while the tab is shown.
    void setDateRefreshInterval(std::chrono::milliseconds interval) { m_dateTick.setInterval(interval); }

    EmailZoomableInboxViewModel *model() const { return m_model; }
    void setModel(EmailZoomableInboxViewModel *model);
    InboxSettingsRowsModel *entries() const { return m_entries; }
    bool isMutating() const;

    Q_INVOKABLE void refresh();
    /// Undoes the entry the card at `row` shows.
    Q_INVOKABLE void undo(int row);

Q_SIGNALS:
    void modelChanged();
    void isMutatingChanged();

private:
    void reload();

    QPointer<EmailZoomableInboxViewModel> m_model;
    InboxSettingsRowsModel *const m_entries;
    std::function<Date()> m_clock;
    /// "just now" turns into "2 minutes ago" while the tab stays open.
    QTimer m_dateTick;
};

} // namespace halvic
