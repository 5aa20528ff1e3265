#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("core/overview/EmailZoomableInboxViewModel.h")
Q_MOC_INCLUDE("core/inbox-settings/InboxBotConfigurationEditorState.h")

namespace halvic {

class EmailZoomableInboxViewModel;
class InboxBotConfigurationEditorState;

/// What the router tab shows of the Overview model's router link, pairing code and bot
/// configuration, and the tab's actions. The sender key passes through `saveConnection` to the
/// model and is kept nowhere here.
class EmailRouterSettingsState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halvic::EmailZoomableInboxViewModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString chipText READ chipText NOTIFY changed)
    Q_PROPERTY(QString detailLine READ detailLine NOTIFY changed)
    /// A text colour token name: "warning", "accent", "success" or "danger".
    Q_PROPERTY(QString stateColor READ stateColor NOTIFY changed)
    /// Whether a link with saved credentials exists: its status rows, pairing and disconnect.
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY changed)
    /// {label, value} of the configured link's rows that have a value.
    Q_PROPERTY(QVariantList statusRows READ statusRows NOTIFY changed)
    Q_PROPERTY(QString routerError READ routerError NOTIFY changed)
    Q_PROPERTY(bool hasBehavior READ hasBehavior NOTIFY changed)
    Q_PROPERTY(QString behaviorOwner READ behaviorOwner NOTIFY changed)
    Q_PROPERTY(QString behaviorInstructions READ behaviorInstructions NOTIFY changed)
    Q_PROPERTY(QString behaviorCounts READ behaviorCounts NOTIFY changed)
    Q_PROPERTY(bool behaviorIsUserManaged READ behaviorIsUserManaged NOTIFY changed)
    Q_PROPERTY(bool hasPairingCode READ hasPairingCode NOTIFY changed)
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY changed)
    Q_PROPERTY(QString pairingInstruction READ pairingInstruction NOTIFY changed)
    Q_PROPERTY(bool isMutating READ isMutating NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    explicit EmailRouterSettingsState(QObject *parent = nullptr);

    EmailZoomableInboxViewModel *model() const { return m_model; }
    void setModel(EmailZoomableInboxViewModel *model);

    QString chipText() const;
    QString detailLine() const;
    QString stateColor() const;
    bool isConfigured() const;
    QVariantList statusRows() const;
    QString routerError() const;
    bool hasBehavior() const;
    QString behaviorOwner() const;
    QString behaviorInstructions() const;
    QString behaviorCounts() const;
    bool behaviorIsUserManaged() const;
    bool hasPairingCode() const;
    QString pairingCode() const;
    QString pairingInstruction() const;
    bool isMutating() const;
    QString errorMessage() const;

    /// Sends the typed webhook URL and sender key once; `connectionSaved` follows a success, so
    /// the tab can empty both fields. An address that is not https with a host, or that carries
    /// user information, is refused before anything is sent.
    Q_INVOKABLE void saveConnection(const QString &webhookURL, const QString &senderKey);
    Q_INVOKABLE void createPairingCode();
    Q_INVOKABLE void refreshStatus();
    Q_INVOKABLE void disconnectRouter();
    Q_INVOKABLE void returnBehaviorToZovo();
    /// An editor over the bot record shown now; it keeps that record, so a save made after a
    /// newer one arrived is checked against the revision the user opened.
    Q_INVOKABLE halvic::InboxBotConfigurationEditorState *makeBehaviorEditor(QObject *parent);

    static inline const QString invalidConnectionText =
        QStringLiteral("Enter the HTTPS Routine webhook URL and sender key from Zovo desktop.");

Q_SIGNALS:
    void modelChanged();
    void changed();
    void connectionSaved();
    /// The model refused or failed the save; the fields keep their text.
    void connectionRefused();

private:
    QPointer<EmailZoomableInboxViewModel> m_model;
    /// A refusal of this tab's own, shown where the model's errors are; the next model change
    /// of the error replaces it.
    QString m_localError;
};

} // namespace halvic
