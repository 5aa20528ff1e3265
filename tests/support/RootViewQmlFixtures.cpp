/*
 * Builds a root view state for QML tests over a recording workspace and passes the tests' changes
 * and questions on to that workspace. rootState() comes first: before it there is no workspace, so
 * the setters do nothing and calls() is empty. The defaults file lives in a temporary folder and
 * is shared by every state one fixture makes.
 */
#include "RootViewQmlFixtures.h"

#include "RecordingRootWorkspace.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "foundation/UserDefaults.h"

#include <QtQml/QQmlEngine>

namespace halvic::test {

RootViewQmlFixtures::RootViewQmlFixtures(QObject *parent)
    : QObject(parent)
    , m_defaults(std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.json"))))
{
}

RootViewQmlFixtures::~RootViewQmlFixtures()
{
    // The state was handed plain pointers to the workspace and the defaults, so it goes before
    // them.
    m_rootState.reset();
}

EmailAppRootView *RootViewQmlFixtures::rootState(const QString &destination, bool cloudClient)
{
    // The old state must go first, since the next line destroys the workspace it points to.
    // Pointers returned earlier are invalid from here on.
    m_rootState.reset();
    m_workspace = std::make_unique<RecordingRootWorkspace>();
    m_workspace->cloudClient = cloudClient;
    // A name that matches no destination falls back to all mail.
    m_workspace->currentDestination = fromRaw<EmailDestination>(destination).value_or(EmailDestination::allMail);
    EmailAppRootView::Dependencies dependencies;
    dependencies.workspace = m_workspace.get();
    dependencies.defaults = m_defaults.get();
    dependencies.setDockBadge = [](const std::optional<QString> &) {};
    dependencies.observesApplicationState = false;
    m_rootState = std::make_unique<EmailAppRootView>(std::move(dependencies));
    // QML may otherwise take ownership of a parentless object returned from an invokable and
    // delete what the unique_ptr owns.
    QQmlEngine::setObjectOwnership(m_rootState.get(), QQmlEngine::CppOwnership);
    return m_rootState.get();
}

QStringList RootViewQmlFixtures::calls() const
{
    return m_workspace ? m_workspace->calls : QStringList();
}

void RootViewQmlFixtures::clearCalls()
{
    if (m_workspace)
        m_workspace->calls.clear();
}

void RootViewQmlFixtures::setSyncing(bool syncing)
{
    if (m_workspace)
        m_workspace->setSyncing(syncing);
}

void RootViewQmlFixtures::setUnreadCount(int count)
{
    if (m_workspace)
        m_workspace->setUnreadCount(count);
}

void RootViewQmlFixtures::registerIn(QQmlEngine *engine)
{
    // The engine is the parent, so the fixture is destroyed along with it.
    qmlRegisterSingletonInstance("Halvic.TestFixtures", 1, 0, "RootFixtures", new RootViewQmlFixtures(engine));
}

} // namespace halvic::test
