#include "core/text/EmailSenderName.h"

#include "core/text/EmailPlainText.h"
#include "foundation/IsOneOf.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace halvic {
namespace {

// Sender texts are short, so these patterns stay regular expressions. Each is built once per
// process (a function-local static is initialised once even under concurrent first calls);
// one that does not compile is treated as absent and its step is skipped.
const QRegularExpression *buildOnce(const QRegularExpression &pattern)
{
    return pattern.isValid() ? &pattern : nullptr;
}

constexpr auto caselessUnicode =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression *senderAddressRegex()
{
    static const QRegularExpression pattern(u"[A-Z0-9._%+-]+@([A-Z0-9.-]+\\.[A-Z]{2,})"_s, caselessUnicode);
    static const QRegularExpression *built = buildOnce(pattern);
    return built;
}

const QRegularExpression *angleAddressRegex()
{
    static const QRegularExpression pattern(u"\\s*<[^>]+>"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression *built = buildOnce(pattern);
    return built;
}

const QRegularExpression *nonAlphanumericRunRegex()
{
    static const QRegularExpression pattern(u"[^a-z0-9]+"_s);
    static const QRegularExpression *built = buildOnce(pattern);
    return built;
}

constexpr std::array<QStringView, 8> genericDomainLabels{
    u"mail", u"email", u"emails", u"news", u"updates", u"notifications", u"send", u"links",
};

// The labels a country's registry puts between its code and a name (shop.co.uk, shop.com.au,
// shop.ac.jp): never a brand of their own.
constexpr std::array<QStringView, 14> countryRegistryLabels{
    u"co", u"com", u"net", u"org", u"ac", u"gov", u"edu", u"ne", u"or", u"go", u"gob", u"ltd", u"plc", u"mil",
};

constexpr std::array<QStringView, 17> genericSenderNames{
    u"support",      u"hello",         u"hi",           u"team",     u"info",      u"news",
    u"newsletter",   u"notifications", u"notification", u"no reply", u"noreply",   u"donotreply",
    u"do not reply", u"orders",        u"receipts",     u"sales",    u"marketing",
};

// A brand name from a domain label: each space-separated word gets an upper-case first letter
// and lower-case rest; the runs of spaces between words stay as they are.
QString brandCapitalized(const QString &text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (result[i] == u' ') {
            wordStart = true;
        } else if (wordStart) {
            result[i] = result[i].toUpper();
            wordStart = false;
        }
    }
    return result;
}

} // namespace

const QRegularExpression *senderDomainRegex()
{
    static const QRegularExpression pattern(u"@([A-Z0-9.-]+\\.[A-Z]{2,})"_s, caselessUnicode);
    static const QRegularExpression *built = buildOnce(pattern);
    return built;
}

std::optional<QString> senderDomainBrand(const QString &fromAddress)
{
    const QRegularExpression *address = senderAddressRegex();
    if (!address)
        return std::nullopt;
    const QRegularExpressionMatch match = address->match(fromAddress);
    if (!match.hasMatch())
        return std::nullopt;
    const QStringList labels = match.captured(1).toLower().split(u'.', Qt::SkipEmptyParts);
    if (labels.isEmpty())
        return std::nullopt;
    // The walk starts left of the top-level label, and of a country's registry label before it.
    qsizetype suffixLabels = 1;
    if (labels.size() >= 3 && labels.constLast().size() == 2
        && isOneOf(QStringView(labels.at(labels.size() - 2)), countryRegistryLabels))
        suffixLabels = 2;
    QString label = labels.constFirst();
    for (qsizetype i = labels.size() - 1 - suffixLabels; i >= 0; --i) {
        if (!isOneOf(QStringView(labels.at(i)), genericDomainLabels)) {
            label = labels.at(i);
            break;
        }
    }
    const QString brand = brandCapitalized(label.replace(u'-', u' '));
    if (brand.isEmpty())
        return std::nullopt;
    return brand;
}

bool isGenericSenderName(const QString &name)
{
    QString normalized = name;
    if (const QRegularExpression *angle = angleAddressRegex())
        normalized.remove(*angle);
    normalized.remove(u'"');
    normalized = normalized.trimmed().toLower();
    if (const QRegularExpression *run = nonAlphanumericRunRegex())
        normalized.replace(*run, u" "_s);
    return isOneOf(QStringView(normalized.trimmed()), genericSenderNames);
}

QString senderDisplayName(const QString &sender, const QString &fallback, std::optional<int> maxLength)
{
    const QString trimmed = sender.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    const std::optional<QString> brand = senderDomainBrand(trimmed);
    const qsizetype angle = trimmed.indexOf(u'<');
    if (angle >= 0) {
        const QString namePart = trimmed.left(angle).trimmed();
        if (!namePart.isEmpty()) {
            const QString name = collapseWhitespace(namePart, maxLength);
            return brand && isGenericSenderName(name) ? *brand : name;
        }
    }
    if (brand && isGenericSenderName(trimmed))
        return *brand;
    if (brand && trimmed.contains(u'@'))
        return *brand;
    return collapseWhitespace(trimmed, maxLength);
}

} // namespace halvic
