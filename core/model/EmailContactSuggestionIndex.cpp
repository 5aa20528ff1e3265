/*
 * Collects addresses from messages and Markdown files, merges the sightings of each address, and
 * completes what is typed in a recipient field. build() feeds a SuggestionBuilder, whose add()
 * filters and counts; the constructor then sorts the finished suggestions. A query takes the text
 * after the last separator, scores the stored suggestions against it and sorts the matches.
 * replacingCurrentAddressToken() cuts the field at the same separator, so the part that was
 * searched for is the part replaced.
 */
#include "EmailContactSuggestionIndex.h"

#include "core/text/EmailRecipientText.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <cmath>

namespace halvic {

namespace {

// What one sighting adds to an address's frequency: one mail sent and two copies received give 6 +
// 2 + 2 = 10.
constexpr int senderWeight = 6;
constexpr int recipientWeight = 3;
constexpr int ccRecipientWeight = 2;
constexpr int sourceFileWeight = 2;
constexpr qsizetype sourcesKept = 5;
constexpr int frequencyCap = 200;
constexpr int recencyBonus = 90;
constexpr qsizetype longestAddress = 254;
constexpr qsizetype shortestFragment = 2;
constexpr int sourceFilesUsed = 1000;
constexpr qint64 sourceFilePrefixBytes = 6144;

const QString strippedPunctuation = QStringLiteral("<>()[]{}\"'.,;:");

/// Localised order without regard to case.
int compareLabels(const QString &a, const QString &b)
{
    return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded());
}

QString normalizedAddress(const QString &text)
{
    QString value = text.trimmed();
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && strippedPunctuation.contains(value.at(begin)))
        ++begin;
    while (end > begin && strippedPunctuation.contains(value.at(end - 1)))
        --end;
    return value.mid(begin, end - begin).toLower();
}

// Expects a normalised address: the prefixes are compared case-sensitively and would miss
// "NoReply@".
bool isSuggestibleAddress(const QString &address)
{
    if (!address.contains(u'@') || address.size() > longestAddress)
        return false;
    for (const char *refused : {"no-reply@", "noreply@", "donotreply@", "do-not-reply@"}) {
        if (address.startsWith(QLatin1String(refused)))
            return false;
    }
    return true;
}

const QRegularExpression &addressPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Cuts a header label at the first colon, then quotes, then a leading number: both From: "Ann Lee"
// and "3 Ann Lee" give Ann Lee. The number goes after the quotes, so one inside them is removed
// too.
std::optional<QString> cleanedDisplayName(const QString &candidate)
{
    QString name = candidate.trimmed();
    if (const qsizetype colon = name.indexOf(u':'); colon >= 0)
        name = name.mid(colon + 1);
    name = name.trimmed();
    static const QString quotes = QStringLiteral("\"'<>");
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && quotes.contains(name.at(begin)))
        ++begin;
    while (end > begin && quotes.contains(name.at(end - 1)))
        --end;
    name = name.mid(begin, end - begin);
    static const QRegularExpression leadingNumber(QStringLiteral("^\\d+\\s+"));
    // Blanks must follow the digits, so "2nd Desk" keeps its number.
    name.remove(leadingNumber);
    name = name.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

/// The name written next to the address that matched at [start, start + length) in `text`.
std::optional<QString> displayNameAround(const QString &text, qsizetype start, qsizetype length)
{
    // The search for a name stays on the line of the match, so a file with one address per line
    // does not lend a name to its neighbour.
    qsizetype lineStart = start;
    while (lineStart > 0 && text.at(lineStart - 1) != u'\n' && text.at(lineStart - 1) != u'\r')
        --lineStart;
    qsizetype lineEnd = start + length;
    while (lineEnd < text.size() && text.at(lineEnd) != u'\n' && text.at(lineEnd) != u'\r')
        ++lineEnd;
    const QString line = text.mid(lineStart, lineEnd - lineStart).trimmed();
    const QString matched = text.mid(start, length);
    const QString address = normalizedAddress(matched);

    const qsizetype found = line.indexOf(address, 0, Qt::CaseInsensitive);
    const QString head = found >= 0 ? line.left(found) : line;
    QString candidate;
    if (const qsizetype bracket = head.lastIndexOf(u'<'); bracket >= 0) {
        candidate = line.left(bracket);
    } else if (const qsizetype colon = line.indexOf(u':'); colon >= 0) {
        const QString after = line.mid(colon + 1);
        const qsizetype at = after.indexOf(matched, 0, Qt::CaseInsensitive);
        if (at < 0)
            return std::nullopt;
        const QStringList pieces = after.left(at).split(u',');
        candidate = pieces.isEmpty() ? QString() : pieces.last();
    } else {
        return std::nullopt;
    }
    return cleanedDisplayName(candidate);
}

struct Candidate
{
    QString email;
    std::optional<QString> displayName;
};

QList<Candidate> candidatesIn(const QString &text)
{
    QList<Candidate> candidates;
    auto matches = addressPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // The address is kept as written; add() normalises and filters it.
        candidates.append({match.captured(), displayNameAround(text, match.capturedStart(), match.capturedLength())});
    }
    return candidates;
}

/// Strings in the order first inserted, each once, blanks ignored.
struct OrderedStringSet
{
    QStringList values;
    QSet<QString> seen;

    void insert(const QString &value)
    {
        const QString trimmed = value.trimmed();
        if (trimmed.isEmpty() || seen.contains(trimmed))
            return;
        seen.insert(trimmed);
        values.append(trimmed);
    }
};

// Merges sightings into one entry per normalised address. add() puts a new address into m_entries
// and m_order together, so suggestions() finds an entry for each address it walks through.
class SuggestionBuilder
{
public:
    void add(const QString &emailText, const std::optional<QString> &displayName, const QString &source, int weight,
             std::optional<Date> seenAt)
    {
        const QString address = normalizedAddress(emailText);
        if (!isSuggestibleAddress(address))
            return;
        auto found = m_entries.find(address);
        if (found == m_entries.end()) {
            found = m_entries.insert(address, Entry{address, {}, {}, 0, std::nullopt});
            m_order.append(address);
        }
        Entry &entry = *found;
        // Even a zero or negative weight counts as one sighting, so frequency never falls.
        const int w = std::max(weight, 1);
        entry.frequency += w;
        if (displayName) {
            const QString name = displayName->trimmed();
            if (!name.isEmpty() && name.compare(address, Qt::CaseInsensitive) != 0 && !name.contains(u'@'))
                entry.displayNames[name] += w;
        }
        if (!source.isEmpty())
            entry.sources.insert(source);
        // Sightings may arrive in any order, so only a later date replaces the stored one, and a
        // sighting without a date leaves it alone.
        if (seenAt && (!entry.lastSeenAt || *entry.lastSeenAt < *seenAt))
            entry.lastSeenAt = seenAt;
    }

    void addText(const QString &text, const QString &source, int weight, std::optional<Date> seenAt)
    {
        for (const Candidate &candidate : candidatesIn(text))
            add(candidate.email, candidate.displayName, source, weight, seenAt);
    }

    void addSources(const QString &directory)
    {
        QDirIterator files(directory, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        // Canonical because it is compared with canonical file paths below. It is empty for a
        // directory that does not exist, and then nothing is read.
        QString base = QFileInfo(directory).canonicalFilePath();
        if (base.isEmpty())
            return;
        // The closing slash keeps "/notes" from matching a file under "/notes-old".
        if (!base.endsWith(u'/'))
            base += u'/';
        // Counts only files whose text was searched; other types, unreadable files and empty ones
        // do not use up the limit.
        int used = 0;
        while (files.hasNext() && used < sourceFilesUsed) {
            const QFileInfo file(files.next());
            if (file.suffix().toLower() != u"md" || !file.isFile())
                continue;
            QFile handle(file.filePath());
            if (!handle.open(QIODevice::ReadOnly))
                continue;
            // Addresses beyond the prefix are not found. A character cut in half at its end
            // decodes to a replacement character, which the address pattern cannot match.
            const QString text = QString::fromUtf8(handle.read(sourceFilePrefixBytes));
            if (text.isEmpty())
                continue;
            const QString path = file.canonicalFilePath();
            // A link whose target lies outside the directory does not share the base path and is
            // labelled by its file name alone.
            const QString relative = path.startsWith(base) ? path.mid(base.size()) : file.fileName();
            const QDateTime modified = file.lastModified();
            const std::optional<Date> date =
                modified.isValid() ? std::optional(Date::fromDateTime(modified)) : std::nullopt;
            addText(text, QStringLiteral("sources/") + relative, sourceFileWeight, date);
            ++used;
        }
    }

    // Keeps the first five sources in order of sighting. build() adds mail before files, so an
    // address with all three mail labels has room for two files.
    QList<EmailContactSuggestion> suggestions() const
    {
        QList<EmailContactSuggestion> result;
        result.reserve(m_order.size());
        for (const QString &address : m_order) {
            const Entry &entry = m_entries[address];
            result.append(EmailContactSuggestion::make(entry.email, preferredDisplayName(entry),
                                                       entry.sources.values.mid(0, sourcesKept), entry.frequency,
                                                       entry.lastSeenAt));
        }
        return result;
    }

private:
    struct Entry
    {
        QString email;
        QHash<QString, int> displayNames;
        OrderedStringSet sources;
        int frequency = 0;
        std::optional<Date> lastSeenAt;
    };

    // Names are weighed like addresses: one seen once as sender (6) beats one seen as recipient
    // and copy (3 + 2 = 5). A tie goes to the label that sorts first, because the order of a QHash
    // is arbitrary.
    static std::optional<QString> preferredDisplayName(const Entry &entry)
    {
        if (entry.displayNames.isEmpty())
            return std::nullopt;
        auto best = entry.displayNames.cbegin();
        for (auto it = entry.displayNames.cbegin(); it != entry.displayNames.cend(); ++it) {
            if (it.value() > best.value() || (it.value() == best.value() && compareLabels(it.key(), best.key()) < 0))
                best = it;
        }
        return best.key();
    }

    QHash<QString, Entry> m_entries;
    QStringList m_order; // first sightings first, so equal ranks keep a stable order
};

} // namespace

// Normalises the address again, so a caller may pass it as written. A blank name becomes an absent
// one, which displayLabel() relies on.
EmailContactSuggestion EmailContactSuggestion::make(const QString &email, const std::optional<QString> &displayName,
                                                    QStringList sources, int frequency, std::optional<Date> lastSeenAt)
{
    EmailContactSuggestion suggestion;
    suggestion.email = normalizedAddress(email);
    if (displayName) {
        const QString name = displayName->trimmed();
        if (!name.isEmpty())
            suggestion.displayName = name;
    }
    suggestion.sources = std::move(sources);
    suggestion.frequency = frequency;
    suggestion.lastSeenAt = lastSeenAt;
    return suggestion;
}

QString EmailContactSuggestion::displayLabel() const
{
    if (displayName && displayName->compare(email, Qt::CaseInsensitive) != 0)
        return EmailRecipientText::formatted(*displayName, email);
    return email;
}

// Frequency up to the cap plus a bonus that loses one point per full day: frequency 12, last seen
// 10 days ago, gives 12 + 80 = 92. After 90 days, or without a date, only the frequency counts.
int EmailContactSuggestion::rankScore(Date now) const
{
    int bonus = 0;
    if (lastSeenAt) {
        // A date in the future counts as today, so a wrong clock cannot raise the bonus above its
        // maximum.
        const double seconds = std::max(0.0, now.secondsSince(*lastSeenAt));
        const double days = std::floor(seconds / 86400.0);
        // The minimum is taken as a double before the cast, because a very old date could give
        // more days than an int holds.
        bonus = recencyBonus - static_cast<int>(std::min<double>(days, recencyBonus));
    }
    return std::min(frequency, frequencyCap) + bonus;
}

EmailContactSuggestionIndex::EmailContactSuggestionIndex(QList<EmailContactSuggestion> suggestions, Date now)
    : m_suggestions(std::move(suggestions))
{
    // Both sides are scored with the same captured time, which keeps the comparison consistent
    // during the sort. Stability leaves full ties in the order of first sighting.
    std::stable_sort(m_suggestions.begin(), m_suggestions.end(),
                     [now](const EmailContactSuggestion &a, const EmailContactSuggestion &b) {
                         const int scoreA = a.rankScore(now);
                         const int scoreB = b.rankScore(now);
                         if (scoreA != scoreB)
                             return scoreA > scoreB;
                         return compareLabels(a.displayLabel(), b.displayLabel()) < 0;
                     });
}

EmailContactSuggestionIndex EmailContactSuggestionIndex::build(const ChunkedList<EmailMessageProjection> &messages,
                                                               const std::optional<QString> &sourcesDirectory, Date now)
{
    SuggestionBuilder builder;
    for (const EmailMessageProjection &message : messages) {
        builder.addText(message.sender, QStringLiteral("Mail sender"), senderWeight, message.receivedAt);
        for (const QString &recipient : message.recipients)
            builder.addText(recipient, QStringLiteral("Mail recipient"), recipientWeight, message.receivedAt);
        for (const QString &recipient : message.ccRecipients)
            builder.addText(recipient, QStringLiteral("Mail cc recipient"), ccRecipientWeight, message.receivedAt);
    }
    // Files come after all mail, so their labels are the first to be dropped when an address has
    // too many sources.
    if (sourcesDirectory)
        builder.addSources(*sourcesDirectory);
    return EmailContactSuggestionIndex(builder.suggestions(), now);
}

QList<EmailContactSuggestion> EmailContactSuggestionIndex::suggestions(const QString &fieldText, qsizetype limit,
                                                                       Date now) const
{
    const QString fragment = currentAddressToken(fieldText).toLower();
    if (fragment.size() < shortestFragment || limit <= 0)
        return {};
    struct Scored
    {
        // Points into m_suggestions, which this const method does not change; only the suggestions
        // returned are copied.
        const EmailContactSuggestion *suggestion;
        int query;
        int rank;
    };
    QList<Scored> scored;
    for (const EmailContactSuggestion &suggestion : m_suggestions) {
        const QString email = suggestion.email.toLower();
        const QString name = suggestion.displayName.value_or(QString()).toLower();
        int match = 0;
        // The kind of match sets the base score and the rank, at most 200 + 90 = 290, is added. A
        // prefix match thus always beats a match inside the text (850 against at most 420 + 290 =
        // 710), while a well-used name prefix can pass a rarely used address prefix (850 + 290 =
        // 1140 against 1000 and its rank).
        if (email.startsWith(fragment))
            match = 1000;
        else if (name.startsWith(fragment))
            match = 850;
        else if (email.contains(fragment))
            match = 420;
        else if (name.contains(fragment))
            match = 320;
        else
            continue;
        // Computed for the time of the query, so recency keeps fading after the index was built.
        const int rank = suggestion.rankScore(now);
        scored.append({&suggestion, match + rank, rank});
    }
    // Equal totals can come from different kinds of match; the higher rank then wins, and after
    // that the label.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
        if (a.query != b.query)
            return a.query > b.query;
        if (a.rank != b.rank)
            return a.rank > b.rank;
        return compareLabels(a.suggestion->displayLabel(), b.suggestion->displayLabel()) < 0;
    });
    QList<EmailContactSuggestion> result;
    for (qsizetype i = 0; i < std::min(limit, scored.size()); ++i)
        result.append(*scored.at(i).suggestion);
    return result;
}

QString EmailContactSuggestionIndex::currentAddressToken(const QString &fieldText)
{
    return fieldText.mid(EmailRecipientText::lastSeparatorIndex(fieldText) + 1).trimmed();
}

QString EmailContactSuggestionIndex::replacingCurrentAddressToken(const QString &fieldText,
                                                                  const EmailContactSuggestion &suggestion)
{
    QString text = fieldText.left(EmailRecipientText::lastSeparatorIndex(fieldText) + 1);
    if (!text.isEmpty() && !text.endsWith(u' ') && !text.endsWith(u'\n'))
        text += u' ';
    // The closing comma and space end this recipient, so the next one can be typed at once.
    return text + suggestion.displayLabel() + u", ";
}

} // namespace halvic
