/*
 * Resolves account colour codes and picks a code from an account's identity. One fixed table
 * serves both: option() searches it by code, while defaultCode() hashes provider and account ID to
 * a position in it.
 */
#include "EmailAccountAccent.h"

#include "app-core/theme/HalvicDesignTokens.h"

using namespace Qt::StringLiterals;

namespace halvic::EmailAccountAccent {

const QList<Option> &options()
{
    // Adding, removing or moving a row changes the default colour of existing accounts.
    static const QList<Option> table{
        {u"blue"_s, u"Blue"_s, HalvicDesignColor::blue500()},
        {u"green"_s, u"Green"_s, HalvicDesignColor::green600()},
        {u"amber"_s, u"Amber"_s, HalvicDesignColor::amber500()},
        {u"violet"_s, u"Violet"_s, QColor::fromRgbF(0.486f, 0.227f, 0.929f)},
        {u"teal"_s, u"Teal"_s, QColor::fromRgbF(0.055f, 0.58f, 0.62f)},
        {u"indigo"_s, u"Indigo"_s, QColor::fromRgbF(0.263f, 0.318f, 0.792f)},
        {u"slate"_s, u"Slate"_s, HalvicDesignColor::slate700()},
    };
    return table;
}

std::optional<Option> option(const QString &code)
{
    const QString wanted = code.trimmed().toLower();
    for (const Option &candidate : options()) {
        if (candidate.code == wanted)
            return candidate;
    }
    return std::nullopt;
}

qsizetype optionIndex(const QString &key)
{
    // For the key "a" the hash is 5381 * 33 + 97 = 177670, and modulo 7 that is 3, violet.
    // Unsigned arithmetic keeps the index from being negative.
    quint64 hash = 5381;
    for (const char32_t scalar : key.toUcs4())
        hash = hash * 33 + scalar;
    return qsizetype(hash % quint64(options().size()));
}

QString defaultCode(MailProvider provider, const QString &accountID)
{
    return options().at(optionIndex(toRaw(provider) + u':' + accountID)).code;
}

QColor color(const QString &code)
{
    if (const auto found = option(code))
        return found->color;
    return options().first().color;
}

} // namespace halvic::EmailAccountAccent
