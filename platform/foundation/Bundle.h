#pragma once

#include <QtCore/QVariantMap>

#include <optional>

namespace halvic {

/// The application's information resource: build-time settings such as the cloud's base URL,
/// compiled in from CMake cache variables (":/halvic/Info.json"). Values keep their JSON types,
/// so a setting that is not a string can be told apart and ignored.
class Bundle
{
public:
    explicit Bundle(QVariantMap values);

    /// The application's own resource; empty when the executable carries none.
    static const Bundle &main();

    QVariant object(const QString &key) const;
    /// The value when it is a string.
    std::optional<QString> string(const QString &key) const;
    const QVariantMap &values() const { return m_values; }

    QString bundleIdentifier() const;
    QString shortVersion() const;
    QString buildVersion() const;

private:
    QVariantMap m_values;
};

} // namespace halvic
