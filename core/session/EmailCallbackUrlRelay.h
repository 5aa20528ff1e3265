#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

class QLocalServer;

namespace halvic {

/// One running instance per user: the first process listens on a socket only its user can
/// open; a later start hands its sign-in callback URL over and exits, so the browser's callback
/// reaches the process whose sign-in is waiting for it.
class EmailCallbackUrlRelay : public QObject
{
    Q_OBJECT
public:
    /// `socketPath`: empty for the user's runtime folder.
    explicit EmailCallbackUrlRelay(QString socketPath = {}, QObject *parent = nullptr);
    ~EmailCallbackUrlRelay() override;

    static QString defaultSocketPath();
    /// The URLs among launch arguments that use `scheme` (ignoring case).
    static QList<QUrl> callbackUrls(const QStringList &arguments, const QString &scheme);

    /// Hands `urls` to a running instance; true when one took them (this process should exit).
    bool forwardToRunningInstance(const QList<QUrl> &urls) const;
    /// Becomes the running instance; false when the socket cannot be taken.
    bool listen();

Q_SIGNALS:
    /// Another start of the application reached this one: its window should come forward.
    void activationRequested();
    /// A URL another start of the application handed over.
    void urlReceived(const QUrl &url);

private:
    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};

} // namespace halvic
