/*
 * Turns the audit events of the attached inbox model into display rows for a list of cards. Every
 * change of model, activity or clock, and a repeating timer, ends in reload(), which rebuilds all
 * rows. Refresh and undo go to the model as asynchronous tasks, and the rows change only when
 * reload() runs again.
 */
#include "EmailInboxActivitySettingsState.h"

#include "InboxSettingsRowsModel.h"
#include "InboxSettingsText.h"

#include "cloud/inbox-records/InboxRecordSupport.h"
#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/overview/InboxOverviewDateText.h"

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>
#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace halvic {

EmailInboxActivitySettingsState::EmailInboxActivitySettingsState(QObject *parent)
    : QObject(parent)
    , m_entries(new InboxSettingsRowsModel({"entryId", "title", "date", "actorLine", "changeLine", "isUndone"}, this))
    , m_clock([] { return Date::now(); })
{
    // The tick repeats from construction on, since relative dates go stale even when no entry
    // changes.
    m_dateTick.setInterval(std::chrono::seconds(30));
    connect(&m_dateTick, &QTimer::timeout, this, &EmailInboxActivitySettingsState::reload);
    m_dateTick.start();
}

void EmailInboxActivitySettingsState::setClock(std::function<Date()> clock)
{
    // The function must be callable, because reload() calls it unchecked whenever a model is set.
    m_clock = std::move(clock);
    reload();
}

void EmailInboxActivitySettingsState::setModel(EmailZoomableInboxViewModel *model)
{
    if (m_model == model)
        return;
    // Without this, the old model's signals would still reach this object after the switch.
    if (m_model)
        m_model->disconnect(this);
    m_model = model;
    if (model) {
        connect(model, &EmailZoomableInboxViewModel::activityChanged, this, &EmailInboxActivitySettingsState::reload);
        connect(model, &EmailZoomableInboxViewModel::isMutatingChanged, this,
                &EmailInboxActivitySettingsState::isMutatingChanged);
    }
    reload();
    Q_EMIT modelChanged();
    // isMutating is read through the model, so a new model can change its value too.
    Q_EMIT isMutatingChanged();
}

bool EmailInboxActivitySettingsState::isMutating() const
{
    return m_model && m_model->isMutating();
}

void EmailInboxActivitySettingsState::refresh()
{
    if (m_model)
        QCoro::connect(m_model->refreshSettings(CancellationToken()), m_model.data(), [] {});
}

void EmailInboxActivitySettingsState::undo(int row)
{
    // Row numbers index activity() directly, so reload() must keep one row per entry in the same
    // order. With 3 entries, rows 0 to 2 pass, while -1 and 3 do nothing.
    if (!m_model || row < 0 || row >= m_model->activity().size())
        return;
    QCoro::connect(m_model->undoActivity(m_model->activity().at(row), CancellationToken()), m_model.data(),
                   [](bool) {});
}

void EmailInboxActivitySettingsState::reload()
{
    QList<QVariantMap> rows;
    if (m_model) {
        const Date now = m_clock();
        for (const InboxAuditEventRecord &entry : m_model->activity()) {
            rows.append({{u"entryId"_s, entry.id},
                         {u"title"_s, activityTitle(entry)},
                         {u"date"_s,
                          InboxOverviewDateText::relative(halvicInboxDate(entry.createdAt), now, QLocale(),
                                                          QTimeZone::systemTimeZone())},
                         {u"actorLine"_s, activityActorLine(entry)},
                         {u"changeLine"_s, activityChangeLine(entry)},
                         {u"isUndone"_s, entry.undoneByAuditId.has_value()}});
        }
    }
    // Without a model the list is still empty here, which clears the cards.
    m_entries->setRows(rows);
}

} // namespace halvic
