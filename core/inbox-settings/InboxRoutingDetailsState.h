#pragma once

#include "cloud/inbox-records/FocusRecord.h"
#include "cloud/inbox-records/InboxViewRecord.h"
#include "core/overview/InboxWhyTarget.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("core/overview/EmailZoomableInboxViewModel.h")
Q_MOC_INCLUDE("core/inbox-settings/InboxSettingsRowsModel.h")
Q_MOC_INCLUDE("core/workspace/EmailWorkspaceViewModel.h")
Q_MOC_INCLUDE("core/inbox-settings/InboxRuleEditorSheetState.h")
Q_MOC_INCLUDE("core/reading/EmailProviderThreadReaderModel.h")

namespace halvic {

class EmailProviderThreadReaderModel;
class EmailWorkspaceViewModel;
class EmailZoomableInboxViewModel;
class InboxRuleEditorSheetState;
class InboxSettingsRowsModel;

/// The routing details of one Overview item: its rows, the note under them, the rule that routed
/// it with its actions, and its source email. The rule is looked up in the Overview model's
/// configuration again whenever that changes; the item itself stays as it was given.
class InboxRoutingDetailsState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halvic::EmailZoomableInboxViewModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(halvic::EmailWorkspaceViewModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)
    /// An InboxWhyTarget.
    Q_PROPERTY(QVariant target READ targetVariant WRITE setTargetVariant NOTIFY changed)
    /// Rows {label, value}, the labels upper case.
    Q_PROPERTY(halvic::InboxSettingsRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    /// "focus", "view" or "none".
    Q_PROPERTY(QString ruleKind READ ruleKind NOTIFY changed)
    Q_PROPERTY(QString editTitle READ editTitle NOTIFY changed)
    /// {title, state} of the lifecycle menu, in order.
    Q_PROPERTY(QVariantList lifecycleItems READ lifecycleItems NOTIFY changed)
    Q_PROPERTY(bool showsHandBack READ showsHandBack NOTIFY changed)
    Q_PROPERTY(bool showsOpenSource READ showsOpenSource NOTIFY changed)
    Q_PROPERTY(bool openSourceEnabled READ openSourceEnabled NOTIFY changed)

public:
    explicit InboxRoutingDetailsState(QObject *parent = nullptr);

    EmailZoomableInboxViewModel *model() const { return m_model; }
    void setModel(EmailZoomableInboxViewModel *model);
    EmailWorkspaceViewModel *workspace() const;
    void setWorkspace(EmailWorkspaceViewModel *workspace);
    const InboxWhyTarget &target() const { return m_target; }
    void setTarget(const InboxWhyTarget &target);
    QVariant targetVariant() const { return QVariant::fromValue(m_target); }
    void setTargetVariant(const QVariant &target);
    InboxSettingsRowsModel *rows() const { return m_rows; }
    QString note() const;
    QString ruleKind() const;
    QString editTitle() const;
    QVariantList lifecycleItems() const;
    bool showsHandBack() const;
    bool showsOpenSource() const;
    bool openSourceEnabled() const;

    /// The rule editor on the rule shown now; none without one.
    Q_INVOKABLE halvic::InboxRuleEditorSheetState *editRule(QObject *parent);
    /// `state` is "active", "paused", "completed" or "expired".
    Q_INVOKABLE void setLifecycle(const QString &state);
    Q_INVOKABLE void handBack();
    /// The live reader of the item's source email; none when it has no source to open.
    Q_INVOKABLE halvic::EmailProviderThreadReaderModel *makeSourceReader(QObject *parent);

Q_SIGNALS:
    void modelChanged();
    void workspaceChanged();
    void changed();

private:
    std::optional<FocusRecord> matchingFocus() const;
    std::optional<InboxViewRecord> matchingView() const;
    void reload();

    QPointer<EmailZoomableInboxViewModel> m_model;
    QPointer<EmailWorkspaceViewModel> m_workspace;
    InboxWhyTarget m_target;
    InboxSettingsRowsModel *const m_rows;
};

} // namespace halvic
