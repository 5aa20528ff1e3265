/*
 * Turns a raw sender string into an address, domain, brand, display name, avatar key and initials.
 * `parsing` works in that order because each step leans on earlier ones: the brand prefers the
 * address, the display name falls back on the brand, and the key and initials can depend on the
 * display name.
 */
#include "EmailSenderIdentity.h"

#include "core/text/EmailSenderName.h"
#include "crypto/Crypto.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QRegularExpression &addressPattern()
{
    // Compiled once, on first use. The last part needs two or more letters after a dot, so
    // "jane@localhost" does not match and `parsing` goes on to look for a domain alone.
    static const QRegularExpression pattern(u"[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

/// Spaces and ">" off both ends, then the remaining white space.
QString trimmedDomain(QString text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'>'))
        ++start;
    // Mixed runs go in one pass: "example.org> " loses the space, then the bracket. The bounds
    // check leaves an empty string when nothing else is there.
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'>'))
        --end;
    return text.mid(start, end - start).toLower().trimmed();
}

bool isWordSeparator(QChar c)
{
    return c.isSpace() || c == u'.' || c == u',' || c == u'_' || c == u'-';
}

QString firstCharacterUpper(QStringView word)
{
    // A surrogate pair is one character to a reader.
    const qsizetype length = word.size() > 1 && word.at(0).isHighSurrogate() && word.at(1).isLowSurrogate() ? 2 : 1;
    return word.first(length).toString().toUpper();
}

} // namespace

EmailSenderIdentity EmailSenderIdentity::parsing(const QString &sender)
{
    EmailSenderIdentity identity;
    const QString text = sender.trimmed();
    identity.original = text;

    if (text.contains(u'@')) {
        const QRegularExpressionMatch match = addressPattern().match(text);
        if (addressPattern().isValid() && match.hasMatch()) {
            const QString address = match.captured().toLower();
            identity.emailAddress = address;
            const QString domain = trimmedDomain(address.mid(address.lastIndexOf(u'@') + 1));
            if (!domain.isEmpty())
                identity.domain = domain;
        }
        if (!identity.domain) {
            if (const QRegularExpression *pattern = senderDomainRegex()) {
                const QRegularExpressionMatch domainMatch = pattern->match(text);
                if (domainMatch.hasMatch()) {
                    const QString domain = trimmedDomain(domainMatch.captured(1));
                    if (!domain.isEmpty())
                        identity.domain = domain;
                }
            }
        }
    }

    // With an address found, only the address is passed on, so the sender's free text has no say
    // in the brand.
    identity.domainBrand = senderDomainBrand(identity.emailAddress ? u'<' + *identity.emailAddress + u'>' : text);
    const QString fallback = identity.domainBrand.value_or(identity.emailAddress.value_or(u"Unknown"_s));
    identity.displayName = senderDisplayName(text, fallback, 80);

    // The prefixes keep the kinds of key apart: a domain "example.org" and a display name
    // "example.org" hash differently. Lower-casing makes senders that differ only in case share a
    // key.
    QString keyText;
    if (identity.emailAddress)
        keyText = *identity.emailAddress;
    else if (identity.domain)
        keyText = u"domain:"_s + *identity.domain;
    else
        keyText = u"sender:"_s + identity.displayName;
    identity.avatarKey = crypto::sha256Hex(keyText.toLower().toUtf8());

    identity.initials = initialsOf(identity.displayName.isEmpty() ? text : identity.displayName);
    return identity;
}

QString EmailSenderIdentity::initialsOf(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return u"?"_s;
    QString kept = trimmed;
    const qsizetype bracket = trimmed.indexOf(u'<');
    if (bracket >= 0) {
        // Split at the first bracket only; a leading "<" leaves the text after it.
        const QString before = trimmed.left(bracket);
        const QString first = (before.isEmpty() ? trimmed.mid(bracket + 1) : before).trimmed();
        kept = first.isEmpty() ? trimmed : first;
    }
    if (!kept.contains(u' ') && kept.contains(u'@'))
        kept = kept.left(kept.indexOf(u'@'));

    QList<QStringView> words;
    qsizetype start = -1;
    // Running one step past the text treats its end as a separator, which closes the last word.
    // The scan stops at two words, so "Anna Maria Berg" gives "AM".
    for (qsizetype i = 0; i <= kept.size() && words.size() < 2; ++i) {
        const bool separator = i == kept.size() || isWordSeparator(kept.at(i));
        if (separator && start >= 0) {
            words.append(QStringView(kept).sliced(start, i - start));
            start = -1;
        } else if (!separator && start < 0) {
            start = i;
        }
    }
    if (!words.isEmpty()) {
        QString initials;
        for (QStringView word : words)
            initials += firstCharacterUpper(word);
        return initials;
    }
    if (kept.isEmpty())
        return u"?"_s;
    // Reached when only separators are left: "--" gives "-". Going through UCS-4 takes a whole
    // character, never half a surrogate pair.
    const QList<uint> scalars = kept.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()), 1).toUpper();
}

} // namespace halvic
