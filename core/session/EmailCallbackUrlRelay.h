#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

class QLocalServer;

namespace halvic {

/// One running instance per user: the first process listens on a socket only its user can
/// open; a later start hands its sign-in callback URL over and exits, so the browser's callback
/// reaches the process whose sign-in is waiting for it. The URL carries the sign-in's state and
/// nonce, so both ends make sure the other runs as the same user, and the socket lives only in
/// a folder of that user's own.
class EmailCallbackUrlRelay : public QObject
{
    Q_OBJECT
public:
    /// `socketPath`: empty for the user's runtime folder. The socket's folder must be private
    /// (see `isPrivateFolder`), or the relay neither listens nor hands anything over.
    explicit EmailCallbackUrlRelay(QString socketPath = {}, QObject *parent = nullptr);
    ~EmailCallbackUrlRelay() override;

    /// The socket in the first private folder of: the runtime folder ($XDG_RUNTIME_DIR), then
    /// a folder of the application's own in the user's cache folder, made 0700 when missing;
    /// empty when neither is private.
    static QString defaultSocketPath();
    /// Whether `path` is a folder only this user can use: a folder (not a link to one), owned by
    /// this user, with no rights for its group or others.
    static bool isPrivateFolder(const QString &path);
    /// Whether the process at the other end of the connected local socket `descriptor` runs as
    /// this user.
    static bool peerIsThisUser(qintptr descriptor);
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
