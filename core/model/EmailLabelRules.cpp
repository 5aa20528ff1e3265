// The label vocabulary that turns providers' free-form labels into mailbox membership.
#include "EmailMessageProjection.h"
#include "EmailSentMessageMode.h"
#include "EmailThreadProjection.h"
#include "foundation/RawCase.h"

#include <initializer_list>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Both prefixes are lower case because they are compared with labels that normalizedLabelSet has
// already lowercased.
const QString folderPathPrefix = u"folder:"_s;
const QString sentModePrefix = u"sent-mode:"_s;

// Exact members are tested first; only then is every "folder:" path scanned for an ending.
bool matches(const QSet<QString> &labels, std::initializer_list<QString> exactMembers,
             std::initializer_list<QStringView> pathEndings)
{
    // A set lookup that compares whole labels, so "inbox" does not match "inbox-old". Members have
    // to be written in lower case to be found.
    for (const QString &member : exactMembers) {
        if (labels.contains(member))
            return true;
    }
    for (const QString &label : labels) {
        if (!label.startsWith(folderPathPrefix))
            continue;
        // The endings start with a colon, so only a complete last path part counts:
        // "folder:gmail:performance-fixture:inbox" matches ":inbox", but a path ending in
        // ":myinbox" does not.
        for (QStringView ending : pathEndings) {
            if (label.endsWith(ending))
                return true;
        }
    }
    return false;
}

} // namespace

// Trimming and lowercasing make " Inbox" and "INBOX" the same entry. The contains functions and
// sentModeFromLabels do no such cleaning themselves, so labels have to pass through here first.
QSet<QString> EmailMessageProjection::normalizedLabelSet(const QStringList &labels)
{
    QSet<QString> set;
    set.reserve(labels.size());
    for (const QString &label : labels)
        set.insert(label.trimmed().toLower());
    return set;
}

bool EmailMessageProjection::containsInboxLabel(const QSet<QString> &labels)
{
    return matches(labels, {u"inbox"_s, u"folder inbox"_s, u"folder-name:inbox"_s, u"folder-role:inbox"_s},
                   {u":inbox"});
}

bool EmailMessageProjection::containsTrashLabel(const QSet<QString> &labels)
{
    return matches(labels,
                   {u"trash"_s, u"deleteditems"_s, u"deleted items"_s, u"folder trash"_s, u"folder deleted items"_s,
                    u"folder-name:trash"_s, u"folder-name:deleteditems"_s, u"folder-role:trash"_s},
                   {u":trash", u":deleteditems"});
}

bool EmailMessageProjection::containsArchiveLabel(const QSet<QString> &labels)
{
    return matches(
        labels, {u"archived"_s, u"archive"_s, u"folder archive"_s, u"folder-name:archive"_s, u"folder-role:archive"_s},
        {u":archive"});
}

bool EmailMessageProjection::containsSentLabel(const QSet<QString> &labels)
{
    return matches(labels, {u"sent"_s, u"local-sent"_s, u"folder sent"_s, u"folder-name:sent"_s, u"folder-role:sent"_s},
                   {u":sent"});
}

bool EmailMessageProjection::containsJunkLabel(const QSet<QString> &labels)
{
    return matches(labels,
                   {u"junk"_s, u"spam"_s, u"folder junk"_s, u"folder spam"_s, u"folder-name:junk"_s,
                    u"folder-name:spam"_s, u"folder-role:junk"_s},
                   {u":junk", u":spam"});
}

bool EmailMessageProjection::hasInboxMarker() const
{
    return containsInboxLabel(normalizedLabelSet(labels));
}

bool EmailMessageProjection::isSentMessage() const
{
    return containsSentLabel(normalizedLabelSet(labels));
}

bool EmailMessageProjection::isArchivedMessage() const
{
    return containsArchiveLabel(normalizedLabelSet(labels));
}

bool EmailMessageProjection::isTrashMessage() const
{
    return containsTrashLabel(normalizedLabelSet(labels));
}

bool EmailMessageProjection::isJunkMessage() const
{
    return containsJunkLabel(normalizedLabelSet(labels));
}

// Trash, archive and junk markers outweigh an inbox marker, so labels "inbox" and "archive" give
// false. A sent message counts only when it also carries an inbox marker.
bool EmailMessageProjection::isInboxResident() const
{
    // Normalized once and passed to each test, where the single-purpose methods above would
    // rebuild the set on every call.
    const QSet<QString> set = normalizedLabelSet(labels);
    if (containsTrashLabel(set) || containsArchiveLabel(set) || containsJunkLabel(set))
        return false;
    if (containsSentLabel(set))
        return containsInboxLabel(set);
    // A message without any recognised folder marker is taken to be in the inbox.
    return true;
}

// Demands an explicit inbox marker, unlike isInboxResident, so an unlabelled message is resident
// but not archivable. An archive marker is not looked at here.
bool EmailMessageProjection::isArchivableInboxMessage() const
{
    const QSet<QString> set = normalizedLabelSet(labels);
    return containsInboxLabel(set) && !containsSentLabel(set) && !containsTrashLabel(set) && !containsJunkLabel(set);
}

// The counterpart for moving mail back: an archive marker is required, while sent, trash or junk
// rules the message out.
bool EmailMessageProjection::isUnarchivableMessage() const
{
    const QSet<QString> set = normalizedLabelSet(labels);
    return containsArchiveLabel(set) && !containsSentLabel(set) && !containsTrashLabel(set) && !containsJunkLabel(set);
}

std::optional<EmailSentMessageMode> EmailMessageProjection::sentMode() const
{
    return sentModeFromLabels(normalizedLabelSet(labels));
}

// An inbox marker wins over all others here, the reverse of isInboxResident. Thread labels can be
// merged from several messages, as assembleThreads does, so "inbox" next to "archive" may mean
// that one message is still in the inbox. Without any known marker the thread counts as inbox.
bool EmailThreadProjection::defaultIsInboxThread(const QStringList &labels)
{
    const QSet<QString> set = EmailMessageProjection::normalizedLabelSet(labels);
    if (EmailMessageProjection::containsInboxLabel(set))
        return true;
    return !EmailMessageProjection::containsTrashLabel(set) && !EmailMessageProjection::containsArchiveLabel(set)
        && !EmailMessageProjection::containsSentLabel(set) && !EmailMessageProjection::containsJunkLabel(set);
}

// The raw form keeps the capital in "replyAll", whereas a sent-mode label has been lowercased.
// That is why sentModeFromLabels compares its own spellings and does not use fromRaw.
QString toRaw(EmailSentMessageMode mode)
{
    switch (mode) {
    case EmailSentMessageMode::reply: return u"reply"_s;
    case EmailSentMessageMode::replyAll: return u"replyAll"_s;
    case EmailSentMessageMode::forward: return u"forward"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailSentMessageMode> fromRaw<EmailSentMessageMode>(const QString &raw)
{
    return rawCase<EmailSentMessageMode>(raw, allCases<EmailSentMessageMode>());
}

// A QSet has no fixed order, so the answer is predictable only when a message carries at most one
// "sent-mode:" label.
std::optional<EmailSentMessageMode> sentModeFromLabels(const QSet<QString> &normalizedLabels)
{
    for (const QString &label : normalizedLabels) {
        if (!label.startsWith(sentModePrefix))
            continue;
        // Labels are lowercased, hence "replyall"; the walk ends at the first such label whatever it says.
        const QStringView rest = QStringView(label).mid(sentModePrefix.size());
        if (rest == u"reply")
            return EmailSentMessageMode::reply;
        if (rest == u"replyall")
            return EmailSentMessageMode::replyAll;
        if (rest == u"forward")
            return EmailSentMessageMode::forward;
        // An unknown mode gives no value, the same result as having no such label, so callers
        // cannot tell the two apart.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace halvic
