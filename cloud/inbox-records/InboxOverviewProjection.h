#pragma once

#include "InboxCheckpointRecord.h"
#include "InboxDigestRecord.h"
#include "InboxWorkEventRecord.h"
#include "MailAnalysisRecord.h"
#include "MailObligationRecord.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>

#include <optional>

namespace halvic {

/// One opaque paging cursor per section; an absent cursor means the section has nothing more.
struct InboxOverviewContinuation
{
    std::optional<QString> needsYou;
    std::optional<QString> summaries;
    std::optional<QString> handledByZovo;
    std::optional<QString> routingConflicts;
    std::optional<QString> security;

    bool operator==(const InboxOverviewContinuation &) const = default;

    static InboxOverviewContinuation fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The cloud's statement whether new mail is still being analysed for the user.
struct InboxAnalysisAccess
{
    QString status; ///< "active" when new analysis is available
    QString message;
    std::optional<double> verifiedAt;
    std::optional<double> accessUntil;

    bool operator==(const InboxAnalysisAccess &other) const;

    /// "status" and "message" are required.
    static InboxAnalysisAccess fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One Overview page: the sections of one checkpoint's review set.
struct InboxOverviewProjection
{
    std::optional<InboxCheckpointRecord> checkpoint;
    QList<MailObligationRecord> needsYou;
    QList<InboxDigestRecord> summaries;
    QList<InboxWorkEventRecord> handledByZovo;
    InboxCoverageRecord coverage; ///< the page's own, independent of the checkpoint's
    QList<MailAnalysisRecord> routingConflicts;
    QList<MailAnalysisRecord> security;
    InboxOverviewContinuation continuation;
    std::optional<InboxAnalysisAccess> analysisAccess;

    bool operator==(const InboxOverviewProjection &) const = default;

    /// Every key is lenient, but one bad element anywhere fails the whole page.
    static InboxOverviewProjection fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
