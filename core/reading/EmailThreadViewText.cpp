/*
 * Derives the small texts and sizes of the thread view, and frames one message body as a complete
 * page. The page is put together in layers: a fixed head, the theme's rules after it so that they
 * can override it, then the body element with the message's own attributes and markup. The
 * functions keep nothing between calls except that head, which is built once.
 */
#include "core/reading/EmailThreadViewText.h"

#include "core/reading/EmailReadingTheme.h"
#include "core/text/EmailHTMLSanitizer.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>

namespace halvic::EmailThreadViewText {

QString attachmentCountText(qint64 count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" attachment") : QStringLiteral(" attachments"));
}

QString providerLabel(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return QStringLiteral("Gmail");
    case MailProvider::outlook: return QStringLiteral("Outlook");
    case MailProvider::imap: return QStringLiteral("IMAP");
    }
    // Reached only by a value outside the three enumerators. The switch has no default, so
    // compilers can still warn when a new provider is added without a label.
    return QStringLiteral("IMAP");
}

QString messageBodyPage(const EmailDisplayHTML &body, const EmailReadingTheme &theme)
{
    // Built on the first call and shared by later ones, so only what does not depend on the theme
    // or the message may go in here.
    static const QString head =
        QStringLiteral("<!doctype html>\n<html>\n<head>\n  <meta name=\"viewport\" content=\"width=device-width, "
                       "initial-scale=1\">\n  <style>\n"
                       "    :root { color-scheme: light dark; }\n"
                       "    html, body { font-family: ")
        + EmailReadingTheme::pageFontFamily()
        + QStringLiteral(
            "; font-size: 15px; color: CanvasText; background: "
            "transparent; margin: 0; "
            "line-height: 1.42; -webkit-text-size-adjust: 100%; overflow-wrap: anywhere; word-break: "
            "break-word; overflow-x: hidden; }\n"
            "    * { box-sizing: border-box; max-width: 100%; }\n"
            "    a, p, div, span, td, th, pre { overflow-wrap: anywhere; word-break: break-word; }\n"
            "    img { max-width: 100%; height: auto; }\n"
            "    table { max-width: 100% !important; border-collapse: collapse; }\n"
            "    pre { white-space: pre-wrap; }\n"
            "    blockquote { margin: 8px 0; padding-left: 12px; border-left: 3px solid color-mix(in srgb, "
            "CanvasText 24%, transparent); "
            "color: color-mix(in srgb, CanvasText 70%, transparent); }\n"
            "    a { color: color-mix(in srgb, CanvasText 22%, rgb(56, 109, 240) 78%); }\n"
            "  </style>\n</head>\n");
    // The theme's rules follow the sheet, in a style element of their own. The direction and
    // language the message gave its whole body are the page's body's.
    QString page = EmailReadingTheme::applyStyleSheet(head, theme.messageBodyStyleSheet()) + QStringLiteral("<body");
    // Escaping covers the double quote, so a value cannot end its attribute early. A direction of
    // rtl with an empty language yields the dir attribute alone.
    if (!body.direction.isEmpty())
        page += QStringLiteral(" dir=\"") + body.direction.toHtmlEscaped() + u'"';
    if (!body.language.isEmpty())
        page += QStringLiteral(" lang=\"") + body.language.toHtmlEscaped() + u'"';
    // The body goes in as markup, unescaped, so callers must pass one that is already sanitised.
    return page + u'>' + body.html + QStringLiteral("</body>\n</html>");
}

// A measured 600 gives 624, 100 is raised to 220 and 3000 is cut to 2400. A measured 0 counts as a
// measurement and gives 220, not 344.
double messageBodyHeight(std::optional<double> measuredContentHeight)
{
    if (!measuredContentHeight || !std::isfinite(*measuredContentHeight))
        return 344;
    return std::clamp(*measuredContentHeight + 24, 220.0, 2400.0);
}

} // namespace halvic::EmailThreadViewText
