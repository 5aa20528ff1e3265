#include "InboxRecordSupport.h"

#include "foundation/Uuid.h"

#include <algorithm>

namespace halvic {

Date halvicInboxDate(qint64 epoch)
{
    // Converted to double before dividing: milliseconds keep their fraction, and no integer
    // arithmetic can overflow for extreme values.
    const double value = static_cast<double>(epoch);
    return Date::fromSecondsSince1970(epoch > 10'000'000'000LL ? value / 1000.0 : value);
}

} // namespace halvic

namespace halvic::inbox {

namespace {

// Every code point below U+0300 is unchanged by NFC and never composes with a preceding
// character, so texts made only of those need no normalisation to be compared.
bool isTriviallyNormalized(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x0300; });
}

} // namespace

bool sameText(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    if (isTriviallyNormalized(a) && isTriviallyNormalized(b))
        return false;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

bool sameText(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameText(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

QMap<QString, qint64> toInt64Map(const QJsonValue &value)
{
    return mapOf(json::toInt64)(value);
}

QJsonObject fromInt64Map(const QMap<QString, qint64> &map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QString freshRecordId()
{
    return newUuidString();
}

} // namespace halvic::inbox
