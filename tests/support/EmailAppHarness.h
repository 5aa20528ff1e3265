#pragma once

#include "FakeCloudServer.h"
#include "FakeFrontendApi.h"
#include "FakeMailbox.h"
#include "auth/FrontendApiAuthClient.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/mail-ui/EmailModelRootWorkspace.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <memory>

namespace halvic::test {

/// The application as its executable puts it together, over the hosted sign-in service's
/// Frontend API and the cloud, both fakes on loopback sockets, with every store in a folder of the
/// test's own: the start, the main window, sign-in and sign-out, and a restart over the same stores.
///
/// Test functions call setUp() first and tearDown() last (each may fail a QVERIFY). Between them
/// the cloud answers mail requests from `currentMailbox`, set by signIn(); a test may install
/// another fake in front of it (FakeInboxCloud::install) before startApp().
class EmailAppHarness
{
public:
    /// `mainWindow` is the application's main window file.
    explicit EmailAppHarness(QUrl mainWindow);
    ~EmailAppHarness();
    Q_DISABLE_COPY_MOVE(EmailAppHarness)

    void setUp();
    void tearDown();

    /// A person the sign-in service knows.
    void addUser(const QString &email, const QString &password);
    /// Starts the application: its model, root view and main window. With `withInboxClient` the
    /// Overview talks to the same cloud as the mail, as the application's does when configured.
    void startApp(bool withInboxClient = false);
    /// What the application does on its way out: the mail changes still queued are recorded and
    /// pending writes reach the disk first.
    void quitApp();
    /// Signs in with a password; the cloud then answers from `mailbox`.
    void signIn(const QString &email, const QString &password, FakeMailbox *mailbox);
    void signOut();

    /// The window's item of that object name, found in its object tree.
    QQuickItem *item(const QString &name) const;
    /// The first visible item of that name among the window's items (list rows and the pages of
    /// loaders are items of the window without being QObject children of it).
    QQuickItem *shownItem(const QString &name) const;
    /// The same below `root`.
    static QQuickItem *shownItem(QQuickItem *root, const QString &name);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<InMemoryKeychain> keychain;
    /// Where the owner databases' keys are kept across starts.
    std::shared_ptr<InMemoryKeychain> storeKeychain;
    std::unique_ptr<FakeFrontendApi> frontend;
    std::unique_ptr<FrontendApiAuthClient> auth;
    std::unique_ptr<FakeCloudServer> cloud;
    FakeMailbox *currentMailbox = nullptr;
    std::unique_ptr<EmailWorkspaceViewModel> model;
    std::unique_ptr<EmailModelRootWorkspace> workspace;
    std::unique_ptr<EmailAppRootView> rootState;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

private:
    void openWindow();

    QUrl m_mainWindow;
};

/// The harness of `mainWindow`, set up, with the user ada@example.com ("correct horse") and a mailbox
/// of her one account "acct-ada", whose clock is now and which holds no mail yet.
struct AdaAtTheWindow
{
    std::unique_ptr<EmailAppHarness> app;
    std::unique_ptr<FakeMailbox> mailbox;
};
AdaAtTheWindow adaAtTheWindow(const QUrl &mainWindow);

} // namespace halvic::test
