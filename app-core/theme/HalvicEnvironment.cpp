/*
 * Keeps one process-wide object that carries state set from C++ to QML bindings. The density and
 * notice setters return early on an equal value, so bindings re-evaluate only after a real change.
 * The notice is stored as a typed optional and turned into a QML value on each read.
 */
#include "HalvicEnvironment.h"

#include <QtQml/QQmlEngine>

using namespace Qt::StringLiterals;

namespace halvic {

HalvicEnvironment::HalvicEnvironment(QObject *parent)
    : QObject(parent)
{
}

HalvicEnvironment &HalvicEnvironment::shared()
{
    static HalvicEnvironment *environment = new HalvicEnvironment(nullptr);
    return *environment;
}

HalvicEnvironment *HalvicEnvironment::create(QQmlEngine *, QJSEngine *)
{
    HalvicEnvironment *environment = &shared();
    // The object has no parent and lives as long as the process, so the engine must not take
    // ownership and delete it when it goes.
    QJSEngine::setObjectOwnership(environment, QJSEngine::CppOwnership);
    return environment;
}

void HalvicEnvironment::setEmailDensity(const QString &density)
{
    if (density == m_emailDensity)
        return;
    m_emailDensity = density;
    Q_EMIT emailDensityChanged();
}

QVariant HalvicEnvironment::noticeValue(const std::optional<HalvicUpdateNoticeState> &notice)
{
    // A null variant rather than an invalid one, so QML reads null and not undefined.
    if (!notice)
        return QVariant::fromValue(nullptr);
    return QVariantMap{{u"version"_s, notice->version},
                       {u"isReadyToInstall"_s, notice->isReadyToInstall},
                       {u"label"_s, notice->label()},
                       {u"accessibilityLabel"_s, notice->accessibilityLabel()},
                       {u"helpText"_s, notice->helpText()}};
}

QVariant HalvicEnvironment::updateNotice() const
{
    return noticeValue(m_notice);
}

void HalvicEnvironment::setUpdateAvailability(const HalvicUpdateAvailability &availability)
{
    const auto notice = HalvicUpdateNoticeState::fromAvailability(availability);
    if (notice == m_notice)
        return;
    m_notice = notice;
    Q_EMIT updateNoticeChanged();
}

void HalvicEnvironment::setInstallUpdateAction(std::function<void()> action)
{
    // Bindings see only whether an action exists, so replacing one action with another emits
    // nothing.
    const bool had = bool(m_installUpdate);
    m_installUpdate = std::move(action);
    if (had != bool(m_installUpdate))
        Q_EMIT installUpdateChanged();
}

bool HalvicEnvironment::installUpdate()
{
    if (!m_installUpdate)
        return false;
    m_installUpdate();
    return true;
}

} // namespace halvic
