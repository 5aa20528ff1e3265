/*
 * Builds the objects that compose needs around one workspace model and wires the model's signals
 * to the window presenter. A selected draft goes from the model through openSelectedDraft to the
 * presenter, which gets the compose adapter as its workspace, and the selection is then cleared.
 * Drafts left open by an earlier process take a second path, tried at construction and again
 * whenever the snapshot, its loaded state or the session authorisation changes. The history
 * actions hand each request on to the model through a guarded pointer, so they do nothing once the
 * model has gone.
 */
#include "EmailComposeRouting.h"

#include "EmailComposeWindowPresenter.h"
#include "EmailWorkspaceComposeAdapter.h"
#include "EmailWorkspaceDraftExportHost.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "core/drafts/EmailMailCommandHistoryActions.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <QtQml/QQmlEngine>

namespace halvic {

namespace {

/// The history sheet's actions, each the workspace model's own.
class WorkspaceHistoryActions final : public EmailMailCommandHistoryActions
{
public:
    explicit WorkspaceHistoryActions(EmailWorkspaceViewModel *model)
        : m_model(model)
    {
    }
    QCoro::Task<> refreshMailCommands(bool appending) override
    {
        QPointer<EmailWorkspaceViewModel> model = m_model;
        // Without an authorised cloud session the journal is left as it stands.
        if (!model || !model->cloudSessionIsAuthorized())
            co_return;
        // The set holds each account once, even if the cached connections repeat an id.
        QSet<QString> accountIds;
        for (const EmailBackendAccount &account : model->cachedConnections())
            accountIds.insert(account.id);
        EmailMailCommandsViewModel *journal = model->mailCommands();
        co_await journal->loadEntries(accountIds, appending);
    }
    QCoro::Task<> refreshMailCommandStatus(QString id, bool reconcilingSend) override
    {
        QPointer<EmailWorkspaceViewModel> model = m_model;
        if (model)
            co_await model->refreshMailCommandStatus(id, reconcilingSend);
    }
    QCoro::Task<> undoArchiveCommand(QString id) override
    {
        QPointer<EmailWorkspaceViewModel> model = m_model;
        if (model)
            co_await model->undoArchiveCommand(id);
    }
    void openDraft(QString draftID) override
    {
        // The presenter opens the selected draft when the workspace holds it.
        if (m_model && m_model->draft(draftID))
            m_model->setSelectedDraftID(draftID);
    }

private:
    QPointer<EmailWorkspaceViewModel> m_model;
};

} // namespace

EmailComposeRouting::EmailComposeRouting(EmailWorkspaceViewModel *model, QQmlEngine *engine,
                                         EmailComposeWindowPresenter &presenter)
    : QObject(model)
    , m_model(model)
    , m_presenter(presenter)
    , m_workspace(new EmailWorkspaceComposeAdapter(model, this))
    , m_exportHost(new EmailWorkspaceDraftExportHost(model, this))
    , m_draftRecovery(new EmailDraftExportSettingsViewModel(m_exportHost, this))
    , m_mailCommandHistory(new EmailMailCommandHistoryViewModel(model->mailCommands(),
                                                                std::make_shared<WorkspaceHistoryActions>(model), this))
{
    // Both view models are children of this object, so the QML engine must not garbage-collect
    // them when a page reads them.
    QQmlEngine::setObjectOwnership(m_draftRecovery, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(m_mailCommandHistory, QQmlEngine::CppOwnership);
    // The engine must be set before the calls below, since the presenter makes no window without
    // one.
    m_presenter.setEngine(engine);
    // The model keeps this callback, so it holds a guarded pointer to the presenter and none to
    // this object.
    QPointer<EmailComposeWindowPresenter> shownBy(&presenter);
    model->setOpenDraftsSaver([shownBy] {
        if (shownBy)
            shownBy->saveAllOpenDrafts();
    });
    connect(model, &EmailWorkspaceViewModel::selectedDraftIDChanged, this, &EmailComposeRouting::openSelectedDraft);
    // A selection made before the windows could be shown opens once they can.
    connect(model, &EmailWorkspaceViewModel::snapshotChanged, this, [this] {
        if (m_model && m_model->selectedDraftID())
            openSelectedDraft();
    });
    // A draft selected before the connections were made has sent its signal already, so it is
    // looked for once here.
    openSelectedDraft();
    // The windows a killed or crashed process left open come back over the stored drafts.
    const auto reopen = [this] {
        // The loaded flag decides what a missing draft means: before the store is loaded its id is
        // kept for a later try, afterwards it is dropped.
        if (m_model && !m_presenter.draftsLeftOpen().isEmpty())
            m_presenter.reopenDraftsLeftOpen(m_workspace, m_model->hasLoadedSnapshotFromStore());
    };
    connect(model, &EmailWorkspaceViewModel::snapshotChanged, this, reopen);
    connect(model, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged, this, reopen);
    connect(model, &EmailWorkspaceViewModel::cloudSessionAuthorizationChanged, this, reopen);
    reopen();
}

EmailComposeRouting::~EmailComposeRouting()
{
    // When the model's own destruction deletes this child, the guarded pointer is already null and
    // the call is skipped.
    if (m_model)
        m_model->setOpenDraftsSaver({});
}

EmailComposeRouting *EmailComposeRouting::install(EmailWorkspaceViewModel *model, QQmlEngine *engine)
{
    if (!model)
        return nullptr;
    return new EmailComposeRouting(model, engine, EmailComposeWindowPresenter::shared());
}

EmailComposeWorkspace *EmailComposeRouting::workspace() const
{
    return m_workspace;
}

void EmailComposeRouting::openSelectedDraft()
{
    if (!m_model || !m_model->selectedDraftID())
        return;
    const std::optional<EmailDraftWorkItem> draft = m_model->selectedDraft();
    if (!draft)
        return;
    m_presenter.open(*draft, m_workspace);
    // Left in place, the selection would raise this window again at every snapshot change.
    m_model->setSelectedDraftID(std::nullopt);
}

} // namespace halvic
