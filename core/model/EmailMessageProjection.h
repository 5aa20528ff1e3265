#pragma once

#include "core/model/EmailCompactText.h"
#include "core/model/EmailOptionalText.h"
#include "core/model/EmailSentMessageMode.h"
#include "core/model/EmailUtf8Text.h"
#include "core/model/MailProvider.h"
#include "foundation/ChunkedList.h"
#include "foundation/Date.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

struct MailMessageDto;

/// One provider message as the client keeps it. Mailbox membership is not stored: it is derived
/// from `labels` by the label rules below, which every mailbox view and mail move shares.
struct EmailMessageProjection
{
    // A mailbox holds one of these per message, so the fields are laid out without padding
    // (the provider sits with the flags) and optional texts take the room of one text.
    QString id;
    QString accountId;
    /// Provider identifiers are ASCII for nearly every provider: kept as UTF-8, half the bytes.
    EmailUtf8Text providerMessageId;
    /// A reply holds the bytes of the message it answers where that message is loaded.
    EmailCompactText inReplyToProviderMessageId;
    QString providerThreadId;
    QString sender;
    QStringList recipients;
    QStringList ccRecipients;
    /// Kept as UTF-8, pooled and shared with the thread's copy: read only where it is shown.
    EmailUtf8Text subject;
    EmailUtf8Text snippet;
    /// Kept as UTF-8, sharing the snippet's bytes when equal: the largest text of most messages,
    /// read only where one message is shown, quoted or summed up for its thread.
    EmailCompactText bodyPreview;
    Date receivedAt;
    /// Provider labels, folder markers and markers written when the user acts.
    QStringList labels;
    /// Attachment names known from the listing, before the content is fetched.
    QStringList attachmentHints;
    MailProvider provider = MailProvider::imap;
    bool isUnread = false;
    bool isFlagged = false;
    bool hasAttachments = false;

    bool operator==(const EmailMessageProjection &) const = default;

    static EmailMessageProjection fromJson(const QJsonValue &value);
    /// The local form of a cloud record. Total: every missing value gets a fixed default, and a
    /// record without any folder label lands in the inbox.
    static EmailMessageProjection fromCloudMessage(const MailMessageDto &record);
    QJsonObject toJson() const;
    /// The keys of toJson(), for json::TreeOut and json::StreamOut.
    template<typename Out>
    void writeFields(Out &out) const;

    /// Listing order: by receivedAt (oldest or newest first), then by id ascending in both
    /// directions, so equal times never reorder between passes.
    static bool precedes(const EmailMessageProjection &a, const EmailMessageProjection &b, bool oldestFirst);

    // Label rules. Labels arrive in each provider's own form ("INBOX", "folder Inbox",
    // "folder-role:inbox", "folder:Projects:Inbox"); normalising trims and lowercases them.
    static QSet<QString> normalizedLabelSet(const QStringList &labels);
    static bool containsInboxLabel(const QSet<QString> &labels);
    static bool containsTrashLabel(const QSet<QString> &labels);
    static bool containsArchiveLabel(const QSet<QString> &labels);
    static bool containsSentLabel(const QSet<QString> &labels);
    static bool containsJunkLabel(const QSet<QString> &labels);

    bool hasInboxMarker() const;
    bool isSentMessage() const;
    bool isArchivedMessage() const;
    bool isTrashMessage() const;
    bool isJunkMessage() const;
    /// Shown in the inbox: not trashed, archived or junk, and a sent message only with an inbox marker.
    bool isInboxResident() const;
    /// Carries an inbox marker and is neither sent, trashed nor junk (an archive marker does not matter).
    bool isArchivableInboxMessage() const;
    /// Carries an archive marker and is neither sent, trashed nor junk.
    bool isUnarchivableMessage() const;
    std::optional<EmailSentMessageMode> sentMode() const;
};

/// Compares two strings by Unicode scalar values (UTF-16 order differs above U+FFFF); negative,
/// zero or positive like QString::compare.
int compareByUnicodeScalars(QStringView a, QStringView b);

} // namespace halvic
