/*
 * Decides from an obligation record which source text, source link and response form its card
 * offers. The form rules build on each other: acceptsAnswers narrows showsResponseForm, and
 * responseBlockedText explains the gap between the two.
 */
#include "InboxObligationCardRules.h"

namespace halvic::InboxObligationCard {

namespace {
// Shared by sourceStatusText and showsSourceLine, which must agree on it so that the archived
// sentence gets its line.
const QString archivedReason = QStringLiteral("archived");
}

QString sourceStatusText(const MailObligationRecord &obligation)
{
    switch (obligation.sourceState) {
    case MailObligationSourceState::stale:
        return QStringLiteral("Source changed. Review the latest email before acting.");
    case MailObligationSourceState::unavailable:
        return QStringLiteral("Source unavailable. This request remains visible for your review.");
    case MailObligationSourceState::unknown: return QStringLiteral("Source status is unavailable.");
    // Only a current source goes on to the archive check; a stale or unavailable one keeps its own
    // text even if the reason says archived.
    case MailObligationSourceState::current: break;
    }
    if (obligation.sourceStateReason == archivedReason)
        return QStringLiteral("Email archived. Request completion is tracked separately.");
    return QStringLiteral("Source is current.");
}

bool showsSourceLine(const MailObligationRecord &obligation)
{
    return obligation.sourceState != MailObligationSourceState::current
        || obligation.sourceStateReason == archivedReason;
}

// A stale source can still be opened, which its status text relies on when it asks for a review of
// the latest email.
bool canOpenSource(const MailObligationRecord &obligation)
{
    return obligation.sourceState != MailObligationSourceState::unavailable
        && obligation.sourceState != MailObligationSourceState::unknown;
}

bool showsResponseForm(const MailObligationRecord &obligation)
{
    return obligation.responseRequest && obligation.responseRequest->isSupported()
        && obligation.status == MailObligationStatus::open
        && obligation.sourceState == MailObligationSourceState::current;
}

bool acceptsAnswers(const MailObligationRecord &obligation)
{
    return showsResponseForm(obligation) && obligation.allowsCompletionChange();
}

QString responseBlockedText(const MailObligationRecord &obligation)
{
    // Empty in two cases: no form is shown, or the form takes answers.
    if (!showsResponseForm(obligation) || acceptsAnswers(obligation))
        return {};
    return QStringLiteral("This request needs an updated Halvic client before it can be answered here.");
}

} // namespace halvic::InboxObligationCard
