#pragma once

#include "EmailWorkspaceViewModel.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// What a status line's reconnect link asks of the window's workspace model, for views that hold
/// that model only as a plain object (the connections panel sits below the workspace).
class EmailReconnectLinkState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// The window's EmailWorkspaceViewModel; anything else, or none, gives no link.
    Q_PROPERTY(QObject *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)
    /// A reconnect is under way: the link shows but does nothing.
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)

public:
    using QObject::QObject;

    QObject *workspace() const { return m_workspace; }
    void setWorkspace(QObject *workspace)
    {
        auto *model = qobject_cast<EmailWorkspaceViewModel *>(workspace);
        if (model == m_workspace)
            return;
        disconnect(m_reconnectFollow);
        m_workspace = model;
        if (model)
            m_reconnectFollow = connect(model, &EmailWorkspaceViewModel::activeReconnectAccountIDChanged, this,
                                        &EmailReconnectLinkState::reconnectingChanged);
        Q_EMIT workspaceChanged();
        Q_EMIT reconnectingChanged();
    }

    bool reconnecting() const { return m_workspace && m_workspace->activeReconnectAccountID().has_value(); }

    /// The link `message` deserves as an `emailReconnectIssue`; undefined for plain text. Empty
    /// strings stand for no account and no provider.
    Q_INVOKABLE QVariant issueFor(const QString &message, const QString &relatedAccountID,
                                  const QString &provider) const
    {
        if (!m_workspace)
            return {};
        std::optional<MailProvider> named;
        if (!provider.isEmpty()) {
            named = fromRaw<MailProvider>(provider);
            // A provider this build does not know matches no account.
            if (!named)
                return {};
        }
        const std::optional<EmailReconnectIssue> issue = m_workspace->reconnectIssue(
            message, relatedAccountID.isEmpty() ? std::nullopt : std::optional(relatedAccountID), named);
        return issue ? QVariant::fromValue(*issue) : QVariant();
    }

    /// The link's action: Settings, the cloud's integrations page, the accounts reloaded.
    Q_INVOKABLE void open()
    {
        if (m_workspace && !reconnecting())
            QCoro::connect(m_workspace->openIntegrationsSettings(), m_workspace.data(), [] {});
    }

Q_SIGNALS:
    void workspaceChanged();
    void reconnectingChanged();

private:
    QPointer<EmailWorkspaceViewModel> m_workspace;
    QMetaObject::Connection m_reconnectFollow;
};

} // namespace halvic
