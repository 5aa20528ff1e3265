#pragma once

#include "cloud/inbox-records/MailObligationRecord.h"

#include <QtCore/QString>

namespace halvic {

/// What a request's card shows and offers, decided from the record alone. The routing-details
/// sheet uses the source-status text too.
namespace InboxObligationCard {

/// One sentence for the state of the email the request came from.
QString sourceStatusText(const MailObligationRecord &obligation);
/// The card warns about the source unless it is current and was not archived.
bool showsSourceLine(const MailObligationRecord &obligation);
/// "Source email" can open the source unless it is unavailable or its state unknown.
bool canOpenSource(const MailObligationRecord &obligation);
/// The request carries a form this client can present, and it is open with a current source.
bool showsResponseForm(const MailObligationRecord &obligation);
/// Whether an answer given in the form would be sent. A request whose completion may not change
/// is refused by the model without a word, so its form is shown disabled with
/// `responseBlockedText` rather than taking an answer that goes nowhere.
bool acceptsAnswers(const MailObligationRecord &obligation);
/// Why the form takes no answer; empty when it does.
QString responseBlockedText(const MailObligationRecord &obligation);

} // namespace InboxObligationCard

} // namespace halvic
