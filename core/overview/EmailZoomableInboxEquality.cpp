#include "EmailZoomableInboxEquality.h"

#include <algorithm>

namespace halvic::observed {

bool sameText(const QString &a, const QString &b)
{
    // Not isSharedWith: loaded texts share blocks with other texts (EmailTextArena).
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

bool sameTexts(const QMap<QString, QString> &a, const QMap<QString, QString> &b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || !sameText(it.value(), other.value()))
            return false;
    }
    return true;
}

QStringList normalizedIds(const QStringList &ids)
{
    QStringList result = ids;
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

QVariantMap textMap(const QMap<QString, QString> &map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

} // namespace halvic::observed
