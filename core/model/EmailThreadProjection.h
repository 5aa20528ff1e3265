#pragma once

#include "core/model/CaseIterable.h"
#include "core/model/EmailOptionalText.h"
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

/// An optional user action in the room of the action alone (16 bytes instead of
/// std::optional's 24, for a field of every conversation): absent is a kind no action has. It
/// offers the part of std::optional's interface that readers use.
class EmailOptionalUserAction
{
public:
    EmailOptionalUserAction() = default;
    EmailOptionalUserAction(std::nullopt_t) noexcept { }
    EmailOptionalUserAction(const EmailThreadUserAction &action) noexcept
        : m_action(action)
    {
    }
    EmailOptionalUserAction(const std::optional<EmailThreadUserAction> &action) noexcept
    {
        if (action)
            m_action = *action;
    }

    bool has_value() const noexcept { return m_action.kind != none; }
    explicit operator bool() const noexcept { return has_value(); }
    /// The action; only when present, as with std::optional.
    const EmailThreadUserAction &operator*() const noexcept { return m_action; }
    const EmailThreadUserAction *operator->() const noexcept { return &m_action; }
    void reset() noexcept { m_action = EmailThreadUserAction{none, Date()}; }
    std::optional<EmailThreadUserAction> toOptional() const
    {
        return has_value() ? std::optional(m_action) : std::nullopt;
    }

    /// Absent equals only absent; present actions compare as actions.
    friend bool operator==(const EmailOptionalUserAction &a, const EmailOptionalUserAction &b) noexcept
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_action == b.m_action);
    }

private:
    static constexpr EmailThreadUserActionKind none = static_cast<EmailThreadUserActionKind>(-1);

    EmailThreadUserAction m_action{none, Date()};
};

/// One conversation rolled up from its messages.
struct EmailThreadProjection
{
    // A mailbox holds one of these per conversation, so the provider and the flags sit together
    // at the end instead of each padded to eight bytes, the optional action takes the room of
    // an action, and the wiki path, which hardly any conversation has, that of a pointer.
    QString id;
    QString accountId;
    QString providerThreadId;
    EmailUtf8Text subject;
    QString sender;
    QStringList participants;
    EmailUtf8Text snippet;
    /// ids of the member messages.
    QStringList messageIDs;
    Date newestMessageAt;
    QStringList labels;
    qint64 attachmentCount = 0;
    EmailSeldomText wikiEntryPath;
    EmailOptionalUserAction lastUserAction;
    MailProvider provider = MailProvider::imap;
    bool isUnread = false;
    bool isFlagged = false;
    bool isInboxThread = false;

    bool operator==(const EmailThreadProjection &) const = default;

    /// Builds a thread; without an explicit `isInboxThread` the flag follows defaultIsInboxThread
    /// of the labels. Decoding never applies that default.
    static EmailThreadProjection make(QString id, MailProvider provider, QString accountId, QString providerThreadId,
                                      EmailUtf8Text subject, QString sender, QStringList participants,
                                      EmailUtf8Text snippet, QStringList messageIDs, Date newestMessageAt,
                                      bool isUnread, bool isFlagged, QStringList labels,
                                      std::optional<bool> isInboxThread = std::nullopt,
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
