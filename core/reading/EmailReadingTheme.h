#pragma once

#include "app-core/theme/HalvicThemePalette.h"

#include <QtCore/QString>
#include <QtGui/QColor>

// The app's theme as the mail pages read it. The pages are built without a theme (the PDF of a
// thread is the same in every theme); a view applies one when it loads a page, as a style sheet
// of its own placed after the page's, and loads again when the theme changes. Page scripts are
// off in the mail views, so the theme can only travel in the page's text. Pure; any thread.

namespace halvic {

struct EmailReadingTheme
{
    HalvicColorScheme scheme = HalvicColorScheme::light;
    QColor text;
    QColor secondaryText;
    /// Behind the messages of a thread page.
    QColor page;
    /// A message's card and an attachment's card.
    QColor card;
    QColor cardHover;
    QColor border;
    QColor strongBorder;
    QColor link;

    bool operator==(const EmailReadingTheme &) const = default;

    static EmailReadingTheme fromPalette(const HalvicPaletteColors &palette, HalvicColorScheme scheme);
    /// The shared theme manager's theme now.
    static EmailReadingTheme current();

    /// The rules a thread page gets over its own style sheet.
    QString threadPageStyleSheet() const;
    /// The rules a single message body gets over its own style sheet; its page stays transparent
    /// over the card it is shown on.
    QString messageBodyStyleSheet() const;

    /// The CSS font-family of the mail pages, the same in every theme and in print: the
    /// desktop's own text face, as the app's theme uses it, then the engine's sans-serif (all a
    /// process without a GUI names). Safe on any thread.
    static QString pageFontFamily();

    /// `page` with `styleSheet` as the last style element of its head (before "</head>"); a page
    /// without a head gets it at its start.
    static QString applyStyleSheet(const QString &page, const QString &styleSheet);
};

} // namespace halvic
