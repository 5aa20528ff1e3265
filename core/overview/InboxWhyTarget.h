#pragma once

#include "cloud/inbox-records/InboxDigestRecord.h"
#include "cloud/inbox-records/InboxWorkEventRecord.h"
#include "cloud/inbox-records/MailAnalysisRecord.h"
#include "cloud/inbox-records/MailObligationRecord.h"

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <variant>

namespace halvic {

/// The item whose routing details are shown: a request, an analysed message, a summary or a
/// piece of bot work. Views hold it as a plain value; its `id` decides whether a new target
/// replaces the sheet that shows the old one.
class InboxWhyTarget
{
    Q_GADGET
    /// "obligation:", "analysis:", "digest:" or "work:" followed by the record's id.
    Q_PROPERTY(QString id READ id CONSTANT)
    /// "obligation", "analysis", "digest" or "work".
    Q_PROPERTY(QString kind READ kindRaw CONSTANT)
    /// The record's own id.
    Q_PROPERTY(QString recordId READ recordId CONSTANT)

public:
    enum class Kind { obligation, analysis, digest, work };

    /// An empty target (an obligation record with no id); the screen never shows one.
    InboxWhyTarget() = default;
    static InboxWhyTarget obligation(MailObligationRecord record);
    static InboxWhyTarget analysis(MailAnalysisRecord record);
    static InboxWhyTarget digest(InboxDigestRecord record);
    static InboxWhyTarget work(InboxWorkEventRecord record);

    Kind kind() const { return static_cast<Kind>(m_record.index()); }
    QString kindRaw() const;
    QString recordId() const;
    QString id() const { return kindRaw() + u':' + recordId(); }

    /// The record of the matching kind; null for the other kinds.
    const MailObligationRecord *obligationRecord() const { return std::get_if<MailObligationRecord>(&m_record); }
    const MailAnalysisRecord *analysisRecord() const { return std::get_if<MailAnalysisRecord>(&m_record); }
    const InboxDigestRecord *digestRecord() const { return std::get_if<InboxDigestRecord>(&m_record); }
    const InboxWorkEventRecord *workRecord() const { return std::get_if<InboxWorkEventRecord>(&m_record); }

    bool operator==(const InboxWhyTarget &other) const { return m_record == other.m_record; }

private:
    // In the order of `Kind`.
    std::variant<MailObligationRecord, MailAnalysisRecord, InboxDigestRecord, InboxWorkEventRecord> m_record;
};

} // namespace halvic

Q_DECLARE_METATYPE(halvic::InboxWhyTarget)
