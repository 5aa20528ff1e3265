#pragma once

#include "core/model/CaseIterable.h"
#include "core/model/EmailUtf8Text.h"
#include "core/model/MailProvider.h"
#include "foundation/ChunkedList.h"
#include "foundation/Date.h"
#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

enum class EmailThreadUserActionKind { replied, forwarded };

template<>
struct CaseList<EmailThreadUserActionKind>
{
    static constexpr std::array all{EmailThreadUserActionKind::replied, EmailThreadUserActionKind::forwarded};
};

QString toRaw(EmailThreadUserActionKind kind);
template<>
std::optional<EmailThreadUserActionKind> fromRaw<EmailThreadUserActionKind>(const QString &raw);

/// The user's last reply or forward in a conversation.
struct EmailThreadUserAction
{
    EmailThreadUserActionKind kind = EmailThreadUserActionKind::replied;
    Date occurredAt;

    bool operator==(const EmailThreadUserAction &) const = default;

    static EmailThreadUserAction fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    /// The keys of toJson(), for json::TreeOut and json::StreamOut.
    template<typename Out>
    void writeFields(Out &out) const;
};

/// One conversation rolled up from its messages.
struct EmailThreadProjection
{
    // A mailbox holds one of these per conversation, so the provider and the flags sit together
    // at the end instead of each padded to eight bytes.
    QString id;
    QString accountId;
    QString providerThreadId;
    QString subject;
    QString sender;
    QStringList participants;
    EmailUtf8Text snippet;
    /// ids of the member messages.
    QStringList messageIDs;
    Date newestMessageAt;
    QStringList labels;
    qint64 attachmentCount = 0;
    std::optional<QString> wikiEntryPath;
    std::optional<EmailThreadUserAction> lastUserAction;
    MailProvider provider = MailProvider::imap;
    bool isUnread = false;
    bool isFlagged = false;
    bool isInboxThread = false;

    bool operator==(const EmailThreadProjection &) const = default;

    /// Builds a thread; without an explicit `isInboxThread` the flag follows defaultIsInboxThread
    /// of the labels. Decoding never applies that default.
    static EmailThreadProjection make(QString id, MailProvider provider, QString accountId, QString providerThreadId,
                                      QString subject, QString sender, QStringList participants, EmailUtf8Text snippet,
                                      QStringList messageIDs, Date newestMessageAt, bool isUnread, bool isFlagged,
                                      QStringList labels, std::optional<bool> isInboxThread = std::nullopt,
                                      std::optional<EmailThreadUserAction> lastUserAction = std::nullopt,
                                      qint64 attachmentCount = 0, std::optional<QString> wikiEntryPath = std::nullopt);

    /// An inbox marker wins; otherwise any trash, archive, sent or junk marker keeps the thread
    /// out. Unlike message residency, inbox plus trash gives the flag.
    static bool defaultIsInboxThread(const QStringList &labels);

    static EmailThreadProjection fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    /// The keys of toJson(), for json::TreeOut and json::StreamOut.
    template<typename Out>
    void writeFields(Out &out) const;
};

} // namespace halvic
