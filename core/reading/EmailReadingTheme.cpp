#include "core/reading/EmailReadingTheme.h"

#include "app-core/theme/HalvicThemeManager.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>

namespace halvic {

namespace {

QString cssColor(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

// Mail is written for a light page. On a dark one, a message that sets only a background (a
// white table) would show the theme's light text on it: it gets dark text, as the light page it
// was written for has it. One that sets only a text colour (dark grey) would show it on the dark
// page: that colour gives way to the theme's text, over the style attribute that set it. A light
// surface behind it instead would band every inline run of text, and the engine cannot find the
// block that holds them (it has no :has()). A colour set on or inside a background of the
// message's own is the author's pairing and is kept. `scope` is the element that holds the
// message's own markup; `text` is the theme's text colour.
QString readingLegibilityRules(const QString &scope, const QString &text)
{
    const QString background = QStringLiteral("[bgcolor], [background], [style*=\"background\" i]");
    // "color" at the start of a declaration: not "background-color" or "border-color".
    const QString foreground = QStringLiteral("[color], [style^=\"color\" i], [style*=\";color\" i], "
                                              "[style*=\"; color\" i], [style*=\"\\9 color\" i]");
    // A text colour that stays as the message set it: on or inside one of its own backgrounds.
    const QString keptForeground = QStringLiteral(":is(") + background + QStringLiteral(") :is(") + foreground
        + QStringLiteral("), :is(") + background + QStringLiteral("):is(") + foreground + QStringLiteral(")");
    QString css;
    css += QStringLiteral("    ") + scope + QStringLiteral(" :is(") + background + QStringLiteral("):not(:is(")
        + foreground + QStringLiteral(")):not(:is(") + keptForeground + QStringLiteral(") *) { color: #141414; }\n");
    css += QStringLiteral("    ") + scope + QStringLiteral(" :is(") + foreground + QStringLiteral("):not(:is(")
        + background + QStringLiteral(")):not(:is(") + background + QStringLiteral(") *) { color: ") + text
        + QStringLiteral(" !important; }\n");
    return css;
}

QString schemeName(HalvicColorScheme scheme)
{
    return scheme == HalvicColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

} // namespace

EmailReadingTheme EmailReadingTheme::fromPalette(const HalvicPaletteColors &palette, HalvicColorScheme scheme)
{
    EmailReadingTheme theme;
    theme.scheme = scheme;
    theme.text = palette.textPrimary;
    theme.secondaryText = palette.textSecondary;
    theme.page = palette.background;
    theme.card = palette.raised;
    theme.cardHover = palette.floating;
    theme.border = palette.border;
    theme.strongBorder = palette.borderStrong;
    theme.link = palette.accent;
    return theme;
}

EmailReadingTheme EmailReadingTheme::current()
{
    const HalvicThemeManager &manager = HalvicThemeManager::shared();
    return fromPalette(manager.palette(), manager.effectiveScheme());
}

QString EmailReadingTheme::threadPageStyleSheet() const
{
    const QString t = cssColor(text), s = cssColor(secondaryText), c = cssColor(card), b = cssColor(border),
                  bs = cssColor(strongBorder);
    QString css = QStringLiteral("    :root { color-scheme: ") + schemeName(scheme) + QStringLiteral("; }\n");
    css += QStringLiteral("    body { color: ") + t + QStringLiteral("; background: ") + cssColor(page)
        + QStringLiteral("; }\n");
    css += QStringLiteral("    .message { background: ") + c + QStringLiteral("; border-color: ") + b
        + QStringLiteral("; border-left-color: ") + bs + QStringLiteral("; }\n");
    css += QStringLiteral("    .date, .recipients, .placeholder, .attachments-summary, .attachment-size { color: ") + s
        + QStringLiteral("; }\n");
    css += QStringLiteral("    .body a { color: ") + cssColor(link) + QStringLiteral("; }\n");
    css += QStringLiteral("    .body blockquote { color: ") + s + QStringLiteral("; border-left-color: ") + bs
        + QStringLiteral("; }\n");
    css += QStringLiteral("    .attachment-card { background: ") + c + QStringLiteral("; color: ") + t
        + QStringLiteral("; border-color: ") + b + QStringLiteral("; }\n");
    css += QStringLiteral("    .attachment-card:hover { background: ") + cssColor(cardHover)
        + QStringLiteral("; border-color: ") + bs + QStringLiteral("; }\n");
    if (scheme == HalvicColorScheme::dark)
        css += readingLegibilityRules(QStringLiteral(".body"), t);
    return css;
}

QString EmailReadingTheme::messageBodyStyleSheet() const
{
    QString css = QStringLiteral("    :root { color-scheme: ") + schemeName(scheme) + QStringLiteral("; }\n");
    css += QStringLiteral("    html, body { color: ") + cssColor(text) + QStringLiteral("; }\n");
    css += QStringLiteral("    a { color: ") + cssColor(link) + QStringLiteral("; }\n");
    css += QStringLiteral("    blockquote { color: ") + cssColor(secondaryText)
        + QStringLiteral("; border-left-color: ") + cssColor(strongBorder) + QStringLiteral("; }\n");
    if (scheme == HalvicColorScheme::dark)
        css += readingLegibilityRules(QStringLiteral("body"), cssColor(text));
    return css;
}

QString EmailReadingTheme::pageFontFamily()
{
    // The desktop's face changes only with a new session; one lookup serves every page.
    static const QString family = []() -> QString {
        QString css = QStringLiteral("sans-serif");
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return css;
        const QString name = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        if (name.isEmpty())
            return css;
        // A CSS string: quotes and backslashes escaped, and "<" too, so that no name can end the
        // style element it stands in.
        QString quoted;
        for (const QChar c : name) {
            if (c == u'"' || c == u'\\')
                quoted += u'\\';
            if (c == u'<')
                quoted += QStringLiteral("\\3c ");
            else if (c.unicode() >= 0x20)
                quoted += c;
        }
        return u'"' + quoted + QStringLiteral("\", ") + css;
    }();
    return family;
}

QString EmailReadingTheme::applyStyleSheet(const QString &page, const QString &styleSheet)
{
    const QString element = QStringLiteral("  <style>\n") + styleSheet + QStringLiteral("  </style>\n");
    // The page's own head comes before any message's markup, so the first one is the page's.
    const qsizetype headEnd = page.indexOf(QStringLiteral("</head>"));
    if (headEnd < 0)
        return element + page;
    QString themed = page;
    themed.insert(headEnd, element);
    return themed;
}

} // namespace halvic
