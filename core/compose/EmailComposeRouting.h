#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QQmlEngine;

namespace halvic {

class EmailComposeWindowPresenter;
class EmailComposeWorkspace;
class EmailDraftExportSettingsViewModel;
class EmailMailCommandHistoryViewModel;
class EmailWorkspaceDraftExportHost;
class EmailWorkspaceComposeAdapter;
class EmailWorkspaceViewModel;

/// Joins the workspace model to its compose windows: the draft the model selects opens (or comes
/// forward in) its window and the selection is cleared; an export or restore first has every open
/// window hand over its edits. Lives as long as the model.
class EmailComposeRouting : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("core/drafts/EmailDraftExportSettingsViewModel.h")
    Q_MOC_INCLUDE("core/drafts/EmailMailCommandHistoryViewModel.h")
    /// The draft recovery section of the settings, over the model.
    Q_PROPERTY(halvic::EmailDraftExportSettingsViewModel *draftRecovery READ draftRecovery CONSTANT)
    /// The operations history sheet, over the model's journal.
    Q_PROPERTY(halvic::EmailMailCommandHistoryViewModel *mailCommandHistory READ mailCommandHistory CONSTANT)

public:
    EmailComposeRouting(EmailWorkspaceViewModel *model, QQmlEngine *engine, EmailComposeWindowPresenter &presenter);
    ~EmailComposeRouting() override;

    /// The application's one call: compose windows of `model` are made with `engine` by the
    /// shared presenter from now on. Nothing without a model.
    static EmailComposeRouting *install(EmailWorkspaceViewModel *model, QQmlEngine *engine);

    EmailComposeWorkspace *workspace() const;
    EmailDraftExportSettingsViewModel *draftRecovery() const { return m_draftRecovery; }
    EmailMailCommandHistoryViewModel *mailCommandHistory() const { return m_mailCommandHistory; }
    /// Opens the window of the model's selected draft when that draft exists, and clears the
    /// selection; an id without a draft stays selected and opens nothing.
    void openSelectedDraft();

private:
    QPointer<EmailWorkspaceViewModel> m_model;
    EmailComposeWindowPresenter &m_presenter;
    EmailWorkspaceComposeAdapter *m_workspace;
    EmailWorkspaceDraftExportHost *m_exportHost;
    EmailDraftExportSettingsViewModel *m_draftRecovery;
    EmailMailCommandHistoryViewModel *m_mailCommandHistory;
};

} // namespace halvic
