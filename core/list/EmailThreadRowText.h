#pragma once

#include "core/list/EmailThreadRowModel.h"

#include <QtCore/QString>

// The texts a thread row shows beside its fields, decided here so the row view only lays them
// out: the sender line, the account indicator, the tooltip and the accessibility label.

namespace halvic::EmailThreadRowText {

/// The display name trimmed, or the thread's sender when that is blank.
QString senderLine(const EmailThreadRowFields &row);
/// The same line of a display name and the sender it was read from.
QString senderLine(const QString &senderDisplayName, const QString &sender);
/// The part of the account label after its last "@", or the whole label when that part is empty.
QString accountIndicator(const QString &accountLabel);
/// "1 attachment", "3 attachments"; empty below one.
QString attachmentCount(qint64 count);
/// Provider and account, read state, flag, last reply or forward, attachments, joined by " - ".
QString helpText(const EmailThreadRowFields &row);
/// Sender line, subject, preview and help text, the empty ones left out, joined by ", ".
QString accessibilityLabel(const EmailThreadRowFields &row);
/// The same label of those four texts as the row shows them.
QString accessibilityLabel(const QString &senderLine, const QString &subject, const QString &preview,
                           const QString &helpText);

} // namespace halvic::EmailThreadRowText
