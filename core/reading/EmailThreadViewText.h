#pragma once

#include "core/model/MailProvider.h"

#include <QtCore/QString>

#include <optional>

// The texts the thread detail view derives from its data, and the page a single message body
// is shown in. Pure; tested apart from the views.

namespace halvic {
struct EmailDisplayHTML;
struct EmailReadingTheme;
} // namespace halvic

namespace halvic::EmailThreadViewText {

/// "1 attachment", "3 attachments".
QString attachmentCountText(qint64 count);
/// "Gmail", "Outlook", "IMAP".
QString providerLabel(MailProvider provider);

/// A sanitised message body framed as its own page with the message style sheet and `theme`'s
/// rules, its body in the direction and language the message gave it.
QString messageBodyPage(const EmailDisplayHTML &body, const EmailReadingTheme &theme);
/// The body view's height for a measured content height: 24 added, kept within 220-2400;
/// 344 when nothing could be measured.
double messageBodyHeight(std::optional<double> measuredContentHeight);

} // namespace halvic::EmailThreadViewText
