/*
 * Hands QML the thread view helpers, turning its plain values into the types they take, and serves
 * a message body by sanitising it, framing it in the theme and registering the page.
 */
#include "core/reading/EmailThreadViews.h"

#include "core/model/EmailAccountAccent.h"
#include "core/reading/EmailMailWebProfile.h"
#include "core/reading/EmailReadingTheme.h"
#include "core/reading/EmailThreadViewText.h"
#include "core/text/EmailHTMLSanitizer.h"

namespace halvic {

QString EmailThreadViews::attachmentCountText(qint64 count)
{
    return EmailThreadViewText::attachmentCountText(count);
}

QColor EmailThreadViews::accountColor(const QString &colorCode)
{
    return EmailAccountAccent::color(colorCode);
}

// Only the exact text "dark" selects the dark scheme; anything else, an empty text included, is
// light.
QUrl EmailThreadViews::registerMessageBody(const QString &html, const HalvicPaletteColors &palette,
                                           const QString &scheme)
{
    // Mail and draft bodies alike come from outside: the same sanitiser as the thread page.
    const EmailReadingTheme theme =
        EmailReadingTheme::fromPalette(palette, scheme == u"dark" ? HalvicColorScheme::dark : HalvicColorScheme::light);
    return EmailMailWebProfile::shared().registerDocument(
        EmailThreadViewText::messageBodyPage(sanitizedDisplayBody(html), theme));
}

// NaN also fails the comparison and becomes no measurement, giving 344; infinity passes here and
// is caught by the finite check further on.
double EmailThreadViews::messageBodyHeight(double measuredContentHeight)
{
    return EmailThreadViewText::messageBodyHeight(measuredContentHeight >= 0 ? std::optional(measuredContentHeight)
                                                                             : std::nullopt);
}

} // namespace halvic
