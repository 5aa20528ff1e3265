#pragma once

#include "core/model/EmailThreadProjection.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace halvic {

/// Everything one All Mail row shows, worked out once per derivation so that the view only lays
/// it out.
struct EmailThreadRowFields
{
    /// The thread as filtered, with pending optimistic actions applied.
    EmailThreadProjection thread;
    QString preview;
    QString dateLabel;
    /// "today", "yesterday", "last-week" or "month-YYYY-MM".
    QString sectionID;
    QString sectionTitle;
    QString accountLabel;
    /// "Gmail", "Outlook" or "IMAP".
    QString providerLabel;
    /// One of the seven accent codes.
    QString accountColorCode;
    QString senderDisplayName;
    std::optional<QString> senderEmail;
    std::optional<QString> senderDomain;
    std::optional<QString> senderDomainBrand;
    QString senderInitials;
    QString avatarKey;

    bool operator==(const EmailThreadRowFields &) const = default;
};

/// One row of the thread list: an immutable value whose fields are shared between copies. A
/// result of 75,000 rows copies as pointers, so a patch that changes one row shares every other
/// one with the list it came from.
class EmailThreadRowModel
{
public:
    EmailThreadRowModel();
    explicit EmailThreadRowModel(EmailThreadRowFields fields);
    /// A row whose fields live elsewhere, e.g. inside a block of rows allocated together.
    explicit EmailThreadRowModel(std::shared_ptr<const EmailThreadRowFields> fields);

    const EmailThreadRowFields &operator*() const { return *m_fields; }
    const EmailThreadRowFields *operator->() const { return m_fields.get(); }
    /// The row's identity: its thread's identifier.
    const QString &id() const { return m_fields->thread.id; }
    /// The same row over another value of its thread; every text stays as it was.
    EmailThreadRowModel withThread(EmailThreadProjection thread) const;
    /// Two handles on the same fields, a cheap test that implies equality.
    bool sharesFields(const EmailThreadRowModel &other) const { return m_fields == other.m_fields; }

    bool operator==(const EmailThreadRowModel &other) const
    {
        return m_fields == other.m_fields || *m_fields == *other.m_fields;
    }

private:
    std::shared_ptr<const EmailThreadRowFields> m_fields;
};

/// A dated section: a run of consecutive rows with one `sectionID`. It names its rows by their
/// positions in the result it belongs to, so each row is stored once.
struct EmailAllMailSectionModel
{
    QString id;
    /// The first row's `sectionTitle`.
    QString title;
    qsizetype firstRow = 0;
    qsizetype rowCount = 0;

    bool operator==(const EmailAllMailSectionModel &) const = default;
};

} // namespace halvic
