/*
 * Decides what each navigation in a mail view may do, and writes and reads the links of attachment
 * cards. decideHTMLNavigation settles page loads itself and sorts clicks by scheme, handing
 * attachment links to parseAttachmentLink and mailto links to mailtoURLForHandler.
 * attachmentLinkURL and parseAttachmentLink are a pair: the host, the field names and the encoding
 * must change in both together. A navigation that matches no rule ends as cancel.
 */
#include "core/reading/EmailThreadAttachmentLink.h"

#include <QtCore/QUrlQuery>

namespace halvic {

EmailHTMLNavigationDecision EmailHTMLNavigationDecision::openExternally(QUrl url)
{
    EmailHTMLNavigationDecision d;
    d.m_kind = Kind::openExternally;
    d.m_url = std::move(url);
    return d;
}

EmailHTMLNavigationDecision EmailHTMLNavigationDecision::openAttachment(QString messageID, QString attachmentID)
{
    EmailHTMLNavigationDecision d;
    d.m_kind = Kind::openAttachment;
    d.m_messageID = std::move(messageID);
    d.m_attachmentID = std::move(attachmentID);
    return d;
}

EmailHTMLNavigationDecision EmailHTMLNavigationDecision::allow()
{
    EmailHTMLNavigationDecision d;
    d.m_kind = Kind::allow;
    return d;
}

// A default-constructed decision is already a cancel with no URL and no identifiers, so a decision
// that nothing has filled in opens nothing.
EmailHTMLNavigationDecision EmailHTMLNavigationDecision::cancel()
{
    return {};
}

namespace {

// Everything but the unreserved characters is encoded, so "&", "=", "#", "+" and "%" inside an
// identifier can never split or end the query.
QString encodeQueryValue(const QString &value)
{
    // The value becomes UTF-8 before it is encoded: "a&b" gives "a%26b" and "é" gives "%C3%A9".
    // The result is pure ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

std::optional<QString> decodeQueryValue(QStringView raw)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(raw.toUtf8());
    // A byte that is not UTF-8 decodes to the replacement character: "%FF" is the byte FF here,
    // but encodes back as EF BF BD, so the comparison below fails.
    const QString decoded = QString::fromUtf8(bytes);
    // Invalid UTF-8 would come back altered; such an identifier names nothing we wrote.
    if (decoded.toUtf8() != bytes)
        return std::nullopt;
    return decoded;
}

} // namespace

QString attachmentLinkURL(const QString &messageID, const QString &attachmentID)
{
    return QStringLiteral("halvic-email-attachment://open?messageID=") + encodeQueryValue(messageID)
        + QStringLiteral("&attachmentID=") + encodeQueryValue(attachmentID);
}

EmailHTMLNavigationDecision parseAttachmentLink(const QString &linkText)
{
    // scheme "://" host [ "?" query ] [ "#" fragment ]; the scheme is known to be ours.
    const qsizetype schemeEnd = linkText.indexOf(u':');
    if (schemeEnd < 0 || !linkText.mid(schemeEnd + 1).startsWith(u"//"))
        return EmailHTMLNavigationDecision::cancel();
    QStringView rest = QStringView(linkText).mid(schemeEnd + 3);
    // The fragment goes first, so that a "?" behind a "#" is not taken for the start of the query.
    const qsizetype fragment = rest.indexOf(u'#');
    if (fragment >= 0)
        rest = rest.left(fragment);
    const qsizetype queryStart = rest.indexOf(u'?');
    const QStringView authorityAndPath = queryStart >= 0 ? rest.left(queryStart) : rest;
    const QStringView query = queryStart >= 0 ? rest.mid(queryStart + 1) : QStringView();
    qsizetype hostEnd = authorityAndPath.indexOf(u'/');
    const QStringView host = hostEnd >= 0 ? authorityAndPath.left(hostEnd) : authorityAndPath;
    if (host != u"open")
        return EmailHTMLNavigationDecision::cancel();

    std::optional<QString> messageID;
    std::optional<QString> attachmentID;
    // The first field of each name decides, even when it has no value or a broken one:
    // "messageID=a&messageID=b" reads as a, and "messageID&messageID=b" leaves the identifier
    // unset, which cancels the link.
    bool sawMessageID = false;
    bool sawAttachmentID = false;
    for (const QStringView item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        const QStringView name = equals >= 0 ? item.left(equals) : item;
        const std::optional<QStringView> value = equals >= 0 ? std::optional(item.mid(equals + 1)) : std::nullopt;
        if (name == u"messageID" && !sawMessageID) {
            sawMessageID = true;
            if (value)
                messageID = decodeQueryValue(*value);
        } else if (name == u"attachmentID" && !sawAttachmentID) {
            sawAttachmentID = true;
            if (value)
                attachmentID = decodeQueryValue(*value);
        }
    }
    if (!messageID || !attachmentID || messageID->isEmpty() || attachmentID->isEmpty())
        return EmailHTMLNavigationDecision::cancel();
    return EmailHTMLNavigationDecision::openAttachment(*messageID, *attachmentID);
}

QUrl mailtoURLForHandler(const QUrl &url)
{
    static const QByteArrayList keptFields{"to", "cc", "bcc", "subject", "body"};
    // Addresses keep the characters they are written with; "?", "&", "#" and "%" are always
    // encoded, so nothing decoded from the recipients can start a field of its own.
    QByteArray rebuilt = "mailto:"
        + QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toPercentEncoding("@,+!$'()*;:=");
    char separator = '?';
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        // The name is decoded and lowercased before the lookup, so "%53ubject" counts as subject
        // and "%61ttach" is still dropped as attach.
        const QByteArray name = QByteArray::fromPercentEncoding(equals >= 0 ? item.left(equals) : item).toLower();
        if (!keptFields.contains(name))
            continue;
        // Decoded to bytes and encoded again, so that any value survives whatever it holds.
        const QByteArray value = equals >= 0 ? QByteArray::fromPercentEncoding(item.mid(equals + 1)) : QByteArray();
        rebuilt += separator + name + '=' + value.toPercentEncoding();
        separator = '&';
    }
    return QUrl::fromEncoded(rebuilt, QUrl::StrictMode);
}

bool isExternalLinkScheme(const QString &lowercasedScheme)
{
    return lowercasedScheme == u"http" || lowercasedScheme == u"https" || lowercasedScheme == u"mailto"
        || lowercasedScheme == u"tel";
}

EmailHTMLNavigationDecision decideHTMLNavigation(const std::optional<QUrl> &url, EmailHTMLNavigationType type,
                                                 const QUrl &ownDocumentURL, bool isMainFrame,
                                                 const std::optional<QString> &linkText)
{
    // Only a click goes past this block. A form, a redirect or a history move is cancelled even
    // when it leads to the view's own URL, and an empty ownDocumentURL allows no load at all.
    if (type != EmailHTMLNavigationType::linkActivated) {
        // A page that loads anything but itself (refresh, redirect, form, frame) could leave the
        // sanitised document for one nobody checked.
        const bool ownLoad = isMainFrame && url && !ownDocumentURL.isEmpty() && *url == ownDocumentURL
            && (type == EmailHTMLNavigationType::other || type == EmailHTMLNavigationType::typed
                || type == EmailHTMLNavigationType::reload);
        return ownLoad ? EmailHTMLNavigationDecision::allow() : EmailHTMLNavigationDecision::cancel();
    }
    if (!url || !url->isValid())
        return EmailHTMLNavigationDecision::cancel();
    const QString scheme = url->scheme().toLower();
    if (scheme.isEmpty())
        return EmailHTMLNavigationDecision::cancel();
    if (scheme == QStringView(emailAttachmentScheme))
        return parseAttachmentLink(linkText.value_or(url->toString(QUrl::FullyEncoded)));
    // This must stay ahead of the general check below, which also accepts mailto and would pass
    // the link on with all its fields.
    if (scheme == u"mailto")
        return EmailHTMLNavigationDecision::openExternally(mailtoURLForHandler(*url));
    if (isExternalLinkScheme(scheme))
        return EmailHTMLNavigationDecision::openExternally(*url);
    return EmailHTMLNavigationDecision::cancel();
}

} // namespace halvic
