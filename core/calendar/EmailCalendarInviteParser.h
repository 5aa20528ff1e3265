#pragma once

#include "core/calendar/EmailCalendarPendingInvite.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/UserFacingError.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QStringView>

// Turns iCalendar text found in mail into invitation records: the first complete VEVENT of a
// text, a fixed set of its properties, and its time zone. Stateless; safe on any thread.

namespace halvic {

class EmailCalendarInviteParserError : public UserFacingError
{
public:
    enum class Kind { noEvent, missingUID, missingDates, tooComplex };
    explicit EmailCalendarInviteParserError(Kind kind)
        : m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    QString displayMessage() const override;

private:
    Kind m_kind;
};

/// One unfolded content line.
struct ICalField
{
    /// Upper case.
    QString name;
    /// Names upper case; values without their surrounding double quotes.
    QHash<QString, QString> parameters;
    /// After the first colon, escapes replaced, not trimmed.
    QString value;

    bool operator==(const ICalField &) const = default;
};

class EmailCalendarInviteParser
{
public:
    /// Mail text is untrusted: a candidate text longer than this many characters is not parsed.
    static constexpr qsizetype maximumTextLength = 1024 * 1024;
    /// Nor is one of more lines than this, once unfolded.
    static constexpr qsizetype maximumLineCount = 20000;

    // What one invitation may bring to the desktop's calendar. The calendar service goes through
    // a series' listed dates, and its occurrences up to the day read, on every read of the
    // calendar; through every occurrence of a counted repeat when it stores it; and stores each
    // changed occurrence with a call of its own. A read of all calendars, like a whole add, has
    // one call's time limit (the store's ten seconds). Measured on the service: at these bounds
    // one invitation costs a read under 0.2 s and its add under 0.5 s with the machine at three
    // times its cores' load, and each under 2 s in the sanitizer build that records every
    // allocation's whole stack. An invitation past one is not added.

    /// EXDATE and RDATE values of the series.
    static constexpr qsizetype maximumListedDates = 1000;
    /// Moved or cancelled occurrences that come with the series.
    static constexpr qsizetype maximumChangedOccurrences = 50;
    /// Occurrences of the repeat rule: its COUNT, and those from its start up to today.
    static constexpr qint64 maximumRuleOccurrences = 10000;

    /// Every invitation of the content's bodies, in candidate order; failures are dropped.
    QList<EmailCalendarPendingInvite> invitations(const EmailMessageContent &content,
                                                  const EmailMessageProjection &message,
                                                  const std::optional<EmailThreadProjection> &thread) const;
    /// The same, in the thread `threadID`.
    QList<EmailCalendarPendingInvite> invitations(const EmailMessageContent &content,
                                                  const EmailMessageProjection &message, const QString &threadID) const;
    /// Throws EmailCalendarInviteParserError, and nothing else.
    EmailCalendarPendingInvite invitation(const QString &text, const EmailMessageProjection &message,
                                          const QString &threadID,
                                          const std::optional<QString> &providerAttachmentId) const;
    /// The bytes as UTF-8, else as ISO Latin-1.
    EmailCalendarPendingInvite invitation(const QByteArray &data, const EmailMessageProjection &message,
                                          const QString &threadID,
                                          const std::optional<QString> &providerAttachmentId) const;

    /// The plain body and the cleaned HTML body that mention an event, without duplicates.
    static QStringList candidateTexts(const EmailMessageContent &content);
    /// Whether a body within the bound mentions an event ("BEGIN:VEVENT" in any case): content
    /// without one gives no invitation, so a collection parses only what passes.
    static bool mayHoldInvitation(const EmailMessageContent &content);
    /// "BEGIN:VEVENT" in any case, anywhere in the text.
    static bool mentionsEvent(QStringView text);
    static QList<ICalField> unfoldedFields(const QString &text);
    static std::optional<ICalField> parseContentLine(const QString &line);
};

} // namespace halvic
