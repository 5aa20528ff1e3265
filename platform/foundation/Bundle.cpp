/*
 * Parses the JSON resource built into the executable into a map and answers look-ups by key from
 * it.
 */
#include "Bundle.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace halvic {

Bundle::Bundle(QVariantMap values)
    : m_values(std::move(values))
{
}

const Bundle &Bundle::main()
{
    // Built on the first call, once even if threads race for it.
    static const Bundle bundle = [] {
        QFile file(QStringLiteral(":/halvic/Info.json"));
        if (!file.open(QIODevice::ReadOnly))
            return Bundle({});
        // Malformed JSON or a top-level array yields an empty object, so the bundle is then empty
        // too.
        return Bundle(QJsonDocument::fromJson(file.readAll()).object().toVariantMap());
    }();
    return bundle;
}

QVariant Bundle::object(const QString &key) const
{
    return m_values.value(key);
}

std::optional<QString> Bundle::string(const QString &key) const
{
    const QVariant value = m_values.value(key);
    // Checked before converting, since toString() would turn a number such as 42 into "42"; a
    // missing key also ends here.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QString Bundle::bundleIdentifier() const
{
    return string(QStringLiteral("CFBundleIdentifier")).value_or(QString());
}

QString Bundle::shortVersion() const
{
    return string(QStringLiteral("CFBundleShortVersionString")).value_or(QString());
}

QString Bundle::buildVersion() const
{
    return string(QStringLiteral("CFBundleVersion")).value_or(QString());
}

} // namespace halvic
