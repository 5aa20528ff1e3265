/*
 * Keeps an editable form beside the unchanged bot record it was opened with. The text setters
 * change the form and emit formChanged, while edits to the target bots go through publishRows(),
 * which also refreshes the row model. save() combines record and form into one request to the view
 * model and emits saved only if that is accepted.
 */
#include "InboxBotConfigurationEditorState.h"

#include "InboxSettingsRowsModel.h"

#include "core/overview/EmailZoomableInboxViewModel.h"

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace halvic {

// m_form is built from m_bot, as the parameter has been moved from by then. This depends on m_bot
// being declared before m_form in the class.
InboxBotConfigurationEditorState::InboxBotConfigurationEditorState(EmailZoomableInboxViewModel *model,
                                                                   BotConfigurationRecord bot, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_bot(std::move(bot))
    , m_form(InboxBotConfigurationForm::from(m_bot))
    , m_rows(new InboxSettingsRowsModel({"rowId", "label", "description", "capabilities"}, this))
{
    // canSave and isSaving depend on the model's mutating flag but notify through formChanged, so
    // the flag's signal is relayed.
    if (model)
        connect(model, &EmailZoomableInboxViewModel::isMutatingChanged, this,
                &InboxBotConfigurationEditorState::formChanged);
    publishRows();
}

void InboxBotConfigurationEditorState::setRouterInstructions(const QString &text)
{
    if (m_form.routerInstructions == text)
        return;
    m_form.routerInstructions = text;
    Q_EMIT formChanged();
}

void InboxBotConfigurationEditorState::setCapabilities(const QString &text)
{
    if (m_form.capabilities == text)
        return;
    m_form.capabilities = text;
    Q_EMIT formChanged();
}

bool InboxBotConfigurationEditorState::canSave() const
{
    return m_form.canSave() && !isSaving();
}

bool InboxBotConfigurationEditorState::isSaving() const
{
    return m_model && m_model->isMutating();
}

void InboxBotConfigurationEditorState::addTargetBot()
{
    // The new row has an empty label, so the form cannot be saved until one is entered or the row
    // is removed.
    m_form.targetBots.append({QUuid::createUuid(), {}, {}, {}});
    publishRows();
}

void InboxBotConfigurationEditorState::removeTargetBot(int row)
{
    if (row < 0 || row >= m_form.targetBots.size())
        return;
    // Copied, because a reference into the list could dangle while removeIf() moves its elements.
    const QUuid id = m_form.targetBots.at(row).id;
    m_form.targetBots.removeIf([&id](const EditableInboxTargetBot &bot) { return bot.id == id; });
    publishRows();
}

void InboxBotConfigurationEditorState::setTargetBotField(int row, const QString &field, const QString &text)
{
    if (row < 0 || row >= m_form.targetBots.size())
        return;
    EditableInboxTargetBot &bot = m_form.targetBots[row];
    // An unknown field name selects no member, and the call then ends without a change.
    QString *value = field == u"label"_s ? &bot.label
        : field == u"description"_s      ? &bot.description
        : field == u"capabilities"_s     ? &bot.capabilities
                                         : nullptr;
    if (!value || *value == text)
        return;
    *value = text;
    publishRows();
}

void InboxBotConfigurationEditorState::save()
{
    if (!m_model || !m_form.canSave())
        return;
    const InboxBotConfigurationSave request = botConfigurationSave(m_bot, m_form);
    // The callback's context is the model, so it can run after the editor is gone; the guarded
    // pointer covers that case.
    const QPointer<InboxBotConfigurationEditorState> self(this);
    QCoro::connect(m_model->updateBotConfiguration(request.bot, request.routerInstructions, request.targetBots,
                                                   request.capabilities, CancellationToken()),
                   m_model.data(), [self](bool accepted) {
                       if (self && accepted)
                           Q_EMIT self->saved();
                   });
}

void InboxBotConfigurationEditorState::publishRows()
{
    QList<QVariantMap> rows;
    for (const EditableInboxTargetBot &bot : std::as_const(m_form.targetBots)) {
        // The id stays the same while the texts are edited, so a row can be recognised after the
        // whole list is replaced.
        rows.append({{u"rowId"_s, bot.id.toString(QUuid::WithoutBraces)},
                     {u"label"_s, bot.label},
                     {u"description"_s, bot.description},
                     {u"capabilities"_s, bot.capabilities}});
    }
    m_rows->setRows(rows);
    Q_EMIT formChanged();
}

} // namespace halvic
