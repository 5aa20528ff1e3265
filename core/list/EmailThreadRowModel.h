#pragma once

#include "core/model/EmailThreadProjection.h"
#include "core/model/EmailUtf8Text.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace halvic {

/// A row's thread, compared by value. A derived row shares it with the list it was derived from
/// (a copy of every thread per derivation was a quarter of the rows' memory); a row made from a
/// value owns that value.
class EmailRowThread
{
public:
    /// The empty thread.
    EmailRowThread();
    // Implicit: a thread value is a row's thread.
    EmailRowThread(EmailThreadProjection thread); // NOLINT(google-explicit-constructor)
    /// A thread owned elsewhere, kept alive by the pointer.
    explicit EmailRowThread(std::shared_ptr<const EmailThreadProjection> thread);

    const EmailThreadProjection &operator*() const { return *m_thread; }
    const EmailThreadProjection *operator->() const { return m_thread.get(); }

    bool operator==(const EmailRowThread &other) const
    {
        return m_thread == other.m_thread || *m_thread == *other.m_thread;
    }

private:
    std::shared_ptr<const EmailThreadProjection> m_thread;
};

/// The texts of a row that many rows of one derivation share: those of its section, its
/// account and its sender. A derivation forms each combination once and its rows hold it by
/// pointer (a row holding eleven texts of its own was most of a large list's memory and of the
/// time to make and free it).
struct EmailThreadRowSharedTexts
{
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

    bool operator==(const EmailThreadRowSharedTexts &) const = default;
};

/// Everything one All Mail row shows, worked out once per derivation so that the view only lays
/// it out. Equal by value over every text.
struct EmailThreadRowFields
{
    /// The thread as filtered, with pending optimistic actions applied.
    EmailRowThread thread;
    /// As UTF-8, most often the bytes of the message's own text; read by the rows shown.
    EmailUtf8Text preview;
    QString dateLabel;
    /// Never null; rows made without texts share one empty value.
    std::shared_ptr<const EmailThreadRowSharedTexts> texts = emptyTexts();

    const QString &sectionID() const { return texts->sectionID; }
    const QString &sectionTitle() const { return texts->sectionTitle; }
    const QString &accountLabel() const { return texts->accountLabel; }
    const QString &providerLabel() const { return texts->providerLabel; }
    const QString &accountColorCode() const { return texts->accountColorCode; }
    const QString &senderDisplayName() const { return texts->senderDisplayName; }
    const std::optional<QString> &senderEmail() const { return texts->senderEmail; }
    const std::optional<QString> &senderDomain() const { return texts->senderDomain; }
    const std::optional<QString> &senderDomainBrand() const { return texts->senderDomainBrand; }
    const QString &senderInitials() const { return texts->senderInitials; }
    const QString &avatarKey() const { return texts->avatarKey; }

    bool operator==(const EmailThreadRowFields &other) const
    {
        return thread == other.thread && preview == other.preview && dateLabel == other.dateLabel
            && (texts == other.texts || *texts == *other.texts);
    }

    static const std::shared_ptr<const EmailThreadRowSharedTexts> &emptyTexts();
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
    const QString &id() const { return m_fields->thread->id; }
    /// The same row over another value of its thread; every text stays as it was.
    EmailThreadRowModel withThread(EmailThreadProjection thread) const;
    /// Two handles on the same fields, a cheap test that implies equality.
    bool sharesFields(const EmailThreadRowModel &other) const { return m_fields == other.m_fields; }

    bool operator==(const EmailThreadRowModel &other) const
    {
        return m_fields == other.m_fields || *m_fields == *other.m_fields;
    }

private:
    friend class EmailAllMailDerivationResult;
    /// A slot of a list being filled, holding no fields until it is assigned. The placeholder
    /// rows share one counter otherwise, which every thread filling a part of a large list
    /// would count up and down at once.
    struct Unfilled
    {
    };
    explicit EmailThreadRowModel(Unfilled) { }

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
