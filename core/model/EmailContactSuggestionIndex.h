#pragma once

#include "core/model/EmailMessageProjection.h"
#include "foundation/Date.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// One address the user has corresponded with, as the composer's recipient fields offer it.
struct EmailContactSuggestion
{
    /// Normalised: trimmed, stripped of surrounding punctuation, lower-cased.
    QString email;
    /// The preferred display name; never empty.
    std::optional<QString> displayName;
    /// Where the address was seen, first sightings first.
    QStringList sources;
    /// Weighted count of sightings.
    int frequency = 0;
    std::optional<Date> lastSeenAt;

    /// A suggestion with `email` normalised and a blank name left out.
    static EmailContactSuggestion make(const QString &email, const std::optional<QString> &displayName,
                                       QStringList sources = {}, int frequency = 0,
                                       std::optional<Date> lastSeenAt = std::nullopt);

    const QString &id() const { return email; }
    /// The text put into a recipient field: "name <address>" (the name quoted when it holds a
    /// separator or a quote), or the address alone when there is no other name.
    QString displayLabel() const;
    /// Frequency (at most 200) plus a recency bonus of 90 that falls by one per whole day.
    int rankScore(Date now = Date::now()) const;

    bool operator==(const EmailContactSuggestion &) const = default;
};

/// The ranked recipient suggestions built from the mail already seen. An immutable value: the
/// workspace builds a new one and replaces the old as a whole. Safe on any thread.
class EmailContactSuggestionIndex
{
public:
    static constexpr qsizetype defaultLimit = 8;

    EmailContactSuggestionIndex() = default;
    /// The suggestions in index order: higher rank first, then by label.
    explicit EmailContactSuggestionIndex(QList<EmailContactSuggestion> suggestions, Date now = Date::now());

    /// Senders, recipients and copy recipients of `messages`, and the Markdown files under
    /// `sourcesDirectory` when one is given (at most 1,000 files, 6,144 bytes of each).
    static EmailContactSuggestionIndex build(const ChunkedList<EmailMessageProjection> &messages,
                                             const std::optional<QString> &sourcesDirectory = std::nullopt,
                                             Date now = Date::now());

    const QList<EmailContactSuggestion> &suggestions() const { return m_suggestions; }
    /// At most `limit` suggestions for the fragment after the field's last separator; none for a
    /// fragment shorter than two characters.
    QList<EmailContactSuggestion> suggestions(const QString &fieldText, qsizetype limit, Date now = Date::now()) const;

    /// The text after the last separator of the field, trimmed.
    static QString currentAddressToken(const QString &fieldText);
    /// The field with its fragment replaced by the suggestion's label and ", ".
    static QString replacingCurrentAddressToken(const QString &fieldText, const EmailContactSuggestion &suggestion);

    bool operator==(const EmailContactSuggestionIndex &) const = default;

private:
    QList<EmailContactSuggestion> m_suggestions;
};

} // namespace halvic
