#pragma once

#include "InboxBotConfigurationForm.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("core/overview/EmailZoomableInboxViewModel.h")
Q_MOC_INCLUDE("core/inbox-settings/InboxSettingsRowsModel.h")

namespace halvic {

class EmailZoomableInboxViewModel;
class InboxSettingsRowsModel;

/// The router behaviour editor: an editable copy of the bot configuration the user opened, and
/// its save through the Overview model. The record stays the one it opened with, so the cloud
/// checks the save against the revision the user saw.
class InboxBotConfigurationEditorState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the router tab for the bot configuration shown")
    Q_PROPERTY(QString routerInstructions READ routerInstructions WRITE setRouterInstructions NOTIFY formChanged)
    Q_PROPERTY(QString capabilities READ capabilities WRITE setCapabilities NOTIFY formChanged)
    /// Rows {rowId, label, description, capabilities}.
    Q_PROPERTY(halvic::InboxSettingsRowsModel *targetBots READ targetBots CONSTANT)
    Q_PROPERTY(bool canSave READ canSave NOTIFY formChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY formChanged)

public:
    InboxBotConfigurationEditorState(EmailZoomableInboxViewModel *model, BotConfigurationRecord bot,
                                     QObject *parent = nullptr);

    const BotConfigurationRecord &bot() const { return m_bot; }
    const InboxBotConfigurationForm &form() const { return m_form; }
    QString routerInstructions() const { return m_form.routerInstructions; }
    void setRouterInstructions(const QString &text);
    QString capabilities() const { return m_form.capabilities; }
    void setCapabilities(const QString &text);
    InboxSettingsRowsModel *targetBots() const { return m_rows; }
    /// The form is complete and no configuration change of the model is running.
    bool canSave() const;
    bool isSaving() const;

    Q_INVOKABLE void addTargetBot();
    Q_INVOKABLE void removeTargetBot(int row);
    /// `field` is "label", "description" or "capabilities".
    Q_INVOKABLE void setTargetBotField(int row, const QString &field, const QString &text);
    /// Sends the edits once; `saved` follows when the model took them, nothing otherwise.
    Q_INVOKABLE void save();

Q_SIGNALS:
    void formChanged();
    void saved();

private:
    void publishRows();

    QPointer<EmailZoomableInboxViewModel> m_model;
    const BotConfigurationRecord m_bot;
    InboxBotConfigurationForm m_form;
    InboxSettingsRowsModel *const m_rows;
};

} // namespace halvic
