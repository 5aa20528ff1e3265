#pragma once

#include "core/model/EmailBackendAccount.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace halvic {

class EmailAccountColorStore;
class EmailBackendAccountStore;
class HalvicMailCloudClient;

/// The connected-accounts panel's model: the accounts the signed-in user connected in the cloud
/// (one row each, in the cloud's order), their cached copy and colours, disconnect, the page
/// where accounts are connected, and every text, count and colour the panel shows.
class EmailConnectionsViewModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isCloudAuthorized READ isCloudAuthorized NOTIFY isCloudAuthorizedChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY summaryChanged)
    Q_PROPERTY(QString valueText READ valueText NOTIFY summaryChanged)
    /// "blue", "amber" or "green": a key of the theme's accents.
    Q_PROPERTY(QString accent READ accent NOTIFY summaryChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY summaryChanged)

public:
    enum Role {
        AccountIdRole = Qt::UserRole + 1,
        DisplayAddressRole,
        ConnectionDetailRole,
        StatusLabelRole,
        /// "danger", "warning" or "success": which text colour the status label takes.
        StatusToneRole,
        ColorCodeRole,
        AccountColorRole,
        NeedsReconnectRole,
    };
    Q_ENUM(Role)

    struct Environment
    {
        /// Absent when the cloud is not configured.
        std::shared_ptr<HalvicMailCloudClient> client;
        EmailAccountColorStore *colorStore = nullptr;
        EmailBackendAccountStore *accountStore = nullptr;
        std::function<bool()> cloudAccessIsAuthorized;
        /// The owner of the local data right now; a reply that lands under another owner is dropped.
        std::function<std::optional<QString>()> currentOwner;
        /// The cloud web application's integrations page; none when no cloud is configured.
        std::optional<QUrl> integrationsUrl;
        std::function<bool(const QUrl &)> openUrl;
        std::function<Date()> now;
    };

    /// The application's model: the configured cloud, the standard user defaults and the sign-in.
    explicit EmailConnectionsViewModel(QObject *parent = nullptr);
    explicit EmailConnectionsViewModel(Environment environment, QObject *parent = nullptr);
    ~EmailConnectionsViewModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<EmailBackendAccount> &connections() const { return m_connections; }
    bool isBusy() const { return m_isBusy; }
    bool isCloudAuthorized() const { return m_isCloudAuthorized; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool hasErrorMessage() const { return m_errorMessage.has_value(); }

    QString statusText() const;
    QString valueText() const;
    QString accent() const;

    QString colorCode(const EmailBackendAccount &account) const;
    QColor color(const EmailBackendAccount &account) const;
    QString connectionDetail(const EmailBackendAccount &account) const;
    QString statusTone(const EmailBackendAccount &account) const;

    /// Never throw; every failure becomes `errorMessage`.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void disconnect(const QString &accountId);
    Q_INVOKABLE void openIntegrationsPage();
    Q_INVOKABLE void updateColor(const QString &code, const QString &accountId);

    /// The sign-in and the stored caches as the application's model reads them.
    static Environment applicationEnvironment();
    /// The configured cloud base URL with "settings/integrations", or none.
    static std::optional<QUrl> backendIntegrationsURL();

Q_SIGNALS:
    void isBusyChanged();
    void isCloudAuthorizedChanged();
    void errorMessageChanged();
    void summaryChanged();
    /// A reload or disconnect has run to its end (tests and the panel's busy state follow it).
    void operationFinished();

private:
    friend struct EmailConnectionsOperations;
    QList<EmailBackendAccount> cachedWithColors() const;
    std::optional<QString> currentOwner() const;
    void setConnections(const QList<EmailBackendAccount> &connections);
    void setBusy(bool busy);
    void setCloudAuthorized(bool authorized);
    void setErrorMessage(std::optional<QString> message);
    qsizetype rowOf(const QString &accountId) const;

    Environment m_environment;
    QList<EmailBackendAccount> m_connections;
    bool m_isBusy = false;
    bool m_isCloudAuthorized = false;
    std::optional<QString> m_errorMessage;
};

} // namespace halvic
