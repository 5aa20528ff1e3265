#pragma once

#include "cloud/inbox-records/FocusRecord.h"
#include "cloud/inbox-records/InboxConfigurationSnapshot.h"
#include "cloud/inbox-records/InboxDigestRecord.h"
#include "cloud/inbox-records/InboxViewRecord.h"
#include "cloud/inbox-records/InboxWorkEventRecord.h"
#include "cloud/inbox-records/MailAnalysisRecord.h"
#include "cloud/inbox-records/MailObligationRecord.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// One labelled value of the routing details. The label is already upper case, as shown.
struct InboxDetailRow
{
    QString label;
    QString value;

    bool operator==(const InboxDetailRow &) const = default;
};

/// Why a piece of assistant work was routed where it was, derived from the event and the focus
/// that matches it now (none when the configuration does not hold it).
struct InboxWorkWhyDetails
{
    QString focusLabel;
    QString owningBotLabel;
    QString configurationRevision;
    QString policyRevision;
    QString focusRevision;
    QString explanation;
    std::optional<QString> instruction;
    QString matchingPrompt;

    InboxWorkWhyDetails(const InboxWorkEventRecord &event, const std::optional<FocusRecord> &focus);

    bool operator==(const InboxWorkWhyDetails &) const = default;
};

/// The rule an analysis cites, who owns it and the prompt revision it was made under; each
/// falls back along a fixed chain when the record does not say.
QString analysisRuleLabel(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus);
QString analysisOwnerLabel(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus);
qint64 analysisPromptRevision(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus);

/// The detail rows of each kind of item, in the order shown; the context and source revision
/// rows of requests and summaries are included in their places.
QList<InboxDetailRow> obligationDetailRows(const MailObligationRecord &obligation, const QString &sourceStatusText);
QList<InboxDetailRow> analysisDetailRows(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus);
QList<InboxDetailRow> digestDetailRows(const InboxDigestRecord &digest, const std::optional<InboxViewRecord> &view);
QList<InboxDetailRow> workDetailRows(const InboxWorkWhyDetails &details);

/// A request's revision for one of its matched focus keys; a summary's source row for one of its
/// messages (none when the summary has no source revision for it).
InboxDetailRow contextRevisionRow(const MailObligationRecord &obligation, const QString &key);
std::optional<InboxDetailRow> sourceRevisionRow(const InboxDigestRecord &digest, const QString &key);

/// The note under the details.
QString obligationClosingNote();
QString digestClosingNote();
/// The current prompt of the rule that routed an analysis.
QString analysisClosingNote(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus,
                            const std::optional<InboxConfigurationSnapshot> &configuration);

} // namespace halvic
