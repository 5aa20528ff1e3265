#pragma once

#include "app-core/update/HalvicUpdateAvailability.h"

#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace halvic {

/// What the main program hands down to every view: the list density, the update notice and
/// the install-update action (absent when updates cannot be checked).
class HalvicEnvironment : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /// Raw value of the list density; "comfortable" unless the host chose another.
    Q_PROPERTY(QString emailDensity READ emailDensity WRITE setEmailDensity NOTIFY emailDensityChanged)
    /// Null without a known update; else {version, isReadyToInstall, label, accessibilityLabel, helpText}.
    Q_PROPERTY(QVariant updateNotice READ updateNotice NOTIFY updateNoticeChanged)
    Q_PROPERTY(bool installUpdateAvailable READ installUpdateAvailable NOTIFY installUpdateChanged)

public:
    // No default: QML would make a singleton of its own through it and never ask create().
    explicit HalvicEnvironment(QObject *parent);
    static HalvicEnvironment &shared();
    static HalvicEnvironment *create(QQmlEngine *, QJSEngine *);

    QString emailDensity() const { return m_emailDensity; }
    void setEmailDensity(const QString &density);
    QVariant updateNotice() const;
    std::optional<HalvicUpdateNoticeState> notice() const { return m_notice; }
    void setUpdateAvailability(const HalvicUpdateAvailability &availability);
    bool installUpdateAvailable() const { return bool(m_installUpdate); }
    /// An empty action clears it.
    void setInstallUpdateAction(std::function<void()> action);

    /// Runs the install-update action when there is one; answers whether it ran.
    Q_INVOKABLE bool installUpdate();

    static QVariant noticeValue(const std::optional<HalvicUpdateNoticeState> &notice);

Q_SIGNALS:
    void emailDensityChanged();
    void updateNoticeChanged();
    void installUpdateChanged();

private:
    QString m_emailDensity = QStringLiteral("comfortable");
    std::optional<HalvicUpdateNoticeState> m_notice;
    std::function<void()> m_installUpdate;
};

} // namespace halvic
