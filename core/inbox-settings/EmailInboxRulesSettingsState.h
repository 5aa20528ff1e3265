#pragma once

#include "cloud/inbox-records/FocusRecord.h"
#include "cloud/inbox-records/InboxViewRecord.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("core/overview/EmailZoomableInboxViewModel.h")
Q_MOC_INCLUDE("core/inbox-settings/InboxSettingsRowsModel.h")
Q_MOC_INCLUDE("core/inbox-settings/InboxRuleEditorSheetState.h")

namespace halvic {

class EmailZoomableInboxViewModel;
class InboxRuleEditorSheetState;
class InboxSettingsRowsModel;

/// The rules tab: the policy, views (by display order) and focuses of the Overview model's
/// configuration as cards, and the card actions. A card's action acts on the record the card
/// shows.
class EmailInboxRulesSettingsState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halvic::EmailZoomableInboxViewModel *model READ model WRITE setModel NOTIFY modelChanged)
    /// "configured", "loading" or "unavailable".
    Q_PROPERTY(QString displayState READ displayState NOTIFY changed)
    Q_PROPERTY(QString migrationMessage READ migrationMessage NOTIFY changed)
    Q_PROPERTY(QString policyOwner READ policyOwner NOTIFY changed)
    Q_PROPERTY(QString policyPrompt READ policyPrompt NOTIFY changed)
    Q_PROPERTY(bool policyIsUserManaged READ policyIsUserManaged NOTIFY changed)
    /// Rows {recordId, name, detail, owner, chipText, chipColor, isUserManaged}.
    Q_PROPERTY(halvic::InboxSettingsRowsModel *views READ views CONSTANT)
    Q_PROPERTY(halvic::InboxSettingsRowsModel *focuses READ focuses CONSTANT)

public:
    explicit EmailInboxRulesSettingsState(QObject *parent = nullptr);

    EmailZoomableInboxViewModel *model() const { return m_model; }
    void setModel(EmailZoomableInboxViewModel *model);
    QString displayState() const;
    QString migrationMessage() const;
    QString policyOwner() const;
    QString policyPrompt() const;
    bool policyIsUserManaged() const;
    InboxSettingsRowsModel *views() const { return m_viewRows; }
    InboxSettingsRowsModel *focuses() const { return m_focusRows; }
    /// The views as shown: by display order, equal orders as the configuration lists them.
    const QList<InboxViewRecord> &shownViews() const { return m_views; }

    Q_INVOKABLE halvic::InboxRuleEditorSheetState *editPolicy(QObject *parent);
    Q_INVOKABLE halvic::InboxRuleEditorSheetState *editView(int row, QObject *parent);
    Q_INVOKABLE halvic::InboxRuleEditorSheetState *editFocus(int row, QObject *parent);
    /// The editor of a new view, placed after the views shown; none without a configuration.
    Q_INVOKABLE halvic::InboxRuleEditorSheetState *newView(QObject *parent);
    /// `state` is "active", "paused", "completed" or "expired".
    Q_INVOKABLE void setViewLifecycle(int row, const QString &state);
    Q_INVOKABLE void setFocusLifecycle(int row, const QString &state);
    Q_INVOKABLE void returnPolicyToZovo();
    Q_INVOKABLE void returnViewToZovo(int row);
    Q_INVOKABLE void returnFocusToZovo(int row);

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    void reload();

    QPointer<EmailZoomableInboxViewModel> m_model;
    QList<InboxViewRecord> m_views;
    QList<FocusRecord> m_focuses;
    InboxSettingsRowsModel *const m_viewRows;
    InboxSettingsRowsModel *const m_focusRows;
};

} // namespace halvic
