#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <memory>

class QQmlEngine;

namespace halvic {
class EmailAppRootView;
class UserDefaults;
} // namespace halvic

namespace halvic::test {

class RecordingRootWorkspace;

/// Gives the Qt Quick tests of the root view its state over a recording workspace
/// ("RootFixtures" in "Halvic.TestFixtures"). Sign-in is the process-wide one that the
/// "Fixtures" singleton configures.
class RootViewQmlFixtures : public QObject
{
    Q_OBJECT
public:
    explicit RootViewQmlFixtures(QObject *parent = nullptr);
    ~RootViewQmlFixtures() override;

    /// A fresh root view state over a fresh recording workspace showing `destination`; the
    /// workspace has a cloud client when `cloudClient`.
    Q_INVOKABLE halvic::EmailAppRootView *rootState(const QString &destination = QStringLiteral("allMail"),
                                                    bool cloudClient = true);
    Q_INVOKABLE void clearCalls();
    /// What the workspace was asked, in order.
    Q_INVOKABLE QStringList calls() const;
    Q_INVOKABLE void setSyncing(bool syncing);
    Q_INVOKABLE void setUnreadCount(int count);

    static void registerIn(QQmlEngine *engine);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<RecordingRootWorkspace> m_workspace;
    std::unique_ptr<EmailAppRootView> m_rootState;
};

} // namespace halvic::test
