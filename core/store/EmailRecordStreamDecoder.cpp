#include "EmailRecordStreamDecoder.h"

#include "EmailRecordJsonReader.h"
#include "EmailStringPool.h"
#include "core/model/MailProvider.h"
#include "json/JsonReader.h"

#include <QtCore/QStringList>
#include <QtCore/QVarLengthArray>

#include <string_view>

namespace halvic {

namespace {

/// The JSON reader with the record's own reads: texts a mailbox repeats are shared through the
/// pool as they are read, and a thread's texts with its members'.
class StoredRecordReader : public EmailRecordJsonReader
{
public:
    using EmailRecordJsonReader::EmailRecordJsonReader;

    using Take = QString (EmailStringPool::*)(QStringView);

    /// Like readString, but with a pool the text is read into the reused buffer and handed to
    /// the pool, which makes, pools or holds it (`take`).
    bool readTakenString(QString &out, Take take)
    {
        if (!m_pool)
            return readString(out);
        QStringView text;
        if (!readText(text))
            return false;
        out = (m_pool->*take)(text);
        return true;
    }

    /// A message's preview, read before its snippet or after it, in UTF-8. Many messages
    /// preview exactly their snippet, and then hold it once. A preview read before its snippet
    /// waits in a buffer until the snippet shows whether it is that, so that no copy of it is
    /// made and dropped among the texts kept.
    bool readPreview(EmailMessageProjection &m)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        if (!m_snippetRead) {
            previewBuffer().assign(text.begin(), text.end());
            m_previewPending = true;
            return true;
        }
        m.bodyPreview = previewOf(text, m.snippet);
        return true;
    }

    /// A message's snippet, in UTF-8 straight from the document; then a preview read before it.
    bool readSnippet(EmailMessageProjection &m)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        m.snippet = keptOnce(text);
        m_snippetRead = true;
        if (m_previewPending) {
            m_previewPending = false;
            const std::vector<char> &pending = previewBuffer();
            m.bodyPreview = previewOf(QByteArrayView(pending.data(), qsizetype(pending.size())), m.snippet);
        }
        return true;
    }

    /// A message's subject, in UTF-8 straight from the document. Pooled so that a reply's "Re: "
    /// subject and the one it answers share a buffer.
    bool readSubject(EmailUtf8Text &out)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        out = m_pool ? m_pool->sharedSubject(text) : EmailUtf8Text::fromUtf8(text);
        return true;
    }

    /// A thread's text in UTF-8 that its members (read before it) hold as well: a member's copy
    /// when one is equal, else the pooled one.
    bool readMemberUtf8Text(EmailUtf8Text &out, EmailUtf8Text EmailMessageProjection::*field)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        if (!m_pool) {
            out = EmailUtf8Text::fromUtf8(text);
            return true;
        }
        for (const EmailMessageProjection *member : m_members) {
            if (member->*field == text) {
                out = member->*field;
                return true;
            }
        }
        out = m_pool->sharedUtf8Text(text);
        return true;
    }

    /// A thread's snippet, most often a member's snippet or preview: then that text's bytes.
    bool readThreadSnippet(EmailUtf8Text &out)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        for (const EmailMessageProjection *member : m_members) {
            if (member->snippet == text) {
                out = member->snippet;
                return true;
            }
            if (const std::optional<QByteArrayView> preview = member->bodyPreview.utf8(); preview && *preview == text) {
                out = member->bodyPreview.toUtf8Text();
                return true;
            }
        }
        // Without members known yet (a row whose keys are not sorted), the members are compared
        // once the thread is read (shareDecoded), and a text allocated alone is freed then.
        out = m_members.isEmpty() ? EmailUtf8Text::fromUtf8(text) : kept(text);
        return true;
    }

    /// Like readString, but a text the pool already holds is looked up from the reused buffer
    /// and shared, so only a text not seen before is allocated.
    bool readPooledString(QString &out)
    {
        if (!m_pool)
            return readString(out);
        QStringView text;
        if (!readText(text))
            return false;
        out = text.isEmpty() ? emptyText() : m_pool->shared(text);
        return true;
    }

    /// A message's conversation identifier, pooled; a new one is made after the head its
    /// thread's identifier puts before it ("provider:account:"), so that the thread's
    /// identifier is that text with its head (EmailStringPool::placeThreadID). The provider and
    /// account come first among stored keys; read otherwise, the head is only unused room.
    bool readConversationID(EmailMessageProjection &m)
    {
        if (!m_pool)
            return readString(m.providerThreadId);
        QStringView text;
        if (!readText(text))
            return false;
        const QString provider = toRaw(m.provider);
        QVarLengthArray<char16_t, 96> head;
        head.append(QStringView(provider).utf16(), provider.size());
        head.append(u':');
        head.append(QStringView(m.accountId).utf16(), m.accountId.size());
        head.append(u':');
        m.providerThreadId = m_pool->sharedAfter(QStringView(head.data(), head.size()), text);
        return true;
    }

    /// A text of the record's own (an identifier), in UTF-8 straight from the document.
    bool readOwnUtf8(EmailUtf8Text &out)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        out = kept(text);
        return true;
    }

    /// The provider identifier a reply answers: the bytes of the answered message's identifier
    /// where the pool has read that message, looked up straight from the document.
    bool readAnsweredID(EmailCompactText &out)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        if (text.isEmpty() || !m_pool)
            out = EmailCompactText::sharing(EmailUtf8Text::fromUtf8(text));
        else
            out = EmailCompactText::sharing(m_pool->answeredID(text));
        return true;
    }

    /// A member's identifier, the member's own copy where the pool knows it; the member is
    /// remembered for the thread's texts read after it (readMemberText).
    bool readMemberID(QString &out)
    {
        QStringView text;
        if (!readText(text))
            return false;
        const EmailMessageProjection *member = text.isEmpty() ? nullptr : m_pool->member(text);
        if (member)
            m_members.push_back(member);
        out = member ? member->id : m_pool->made(text);
        return true;
    }

    /// A thread's text that its members (read before it) hold as well: a member's copy when one
    /// is equal, else the pooled one.
    bool readMemberText(QString &out, QString EmailMessageProjection::*field)
    {
        if (!m_pool)
            return readString(out);
        QStringView text;
        if (!readText(text))
            return false;
        if (text.isEmpty()) {
            out = emptyText();
            return true;
        }
        for (const EmailMessageProjection *member : m_members) {
            if (QStringView(member->*field) == text) {
                out = member->*field;
                return true;
            }
        }
        out = m_pool->shared(text);
        return true;
    }

    /// A list of pooled texts, itself pooled. It is looked up by its texts as they stand in a
    /// buffer, so an equal list read before costs neither an allocation nor a lookup per text.
    bool readPooledStringList(QStringList &out)
    {
        if (!m_pool)
            return readStringList(out);
        std::vector<char16_t> &chars = m_pool->listTextBuffer();
        std::vector<qsizetype> &ends = m_pool->listTextEnds();
        chars.clear();
        ends.clear();
        if (!skipSpace() || !take('[') || !skipSpace())
            return false;
        if (*m_at == ']') {
            ++m_at;
            out = QStringList();
            return true;
        }
        for (;;) {
            QStringView text;
            if (!readText(text))
                return false;
            chars.insert(chars.end(), text.utf16(), text.utf16() + text.size());
            ends.push_back(qsizetype(chars.size()));
            if (!skipSpace())
                return false;
            if (*m_at == ']') {
                ++m_at;
                break;
            }
            if (!take(','))
                return false;
        }
        // Strings over the buffer, made only now that it no longer grows; they never leave here.
        QStringList &scratch = m_pool->listBuffer();
        scratch.clear();
        qsizetype begin = 0;
        for (const qsizetype end : ends) {
            scratch.append(QString::fromRawData(reinterpret_cast<const QChar *>(chars.data()) + begin, end - begin));
            begin = end;
        }
        out = m_pool->sharedList(scratch);
        scratch.clear();
        return true;
    }

    /// A list of message identifiers, each the member's own identifier where the pool knows it.
    bool readMemberIDs(QStringList &out)
    {
        if (!m_pool)
            return readStringList(out);
        QStringList &scratch = m_pool->listBuffer();
        m_members.clear();
        if (!readList(
                scratch, [this](QString &text) { return readMemberID(text); }, false))
            return false;
        // Copied element by element, so the list holds no spare room of the scratch list's.
        out = QStringList(scratch.cbegin(), scratch.cend());
        return true;
    }

private:
    /// A copy of `utf8` to keep, beside the pool's other texts when there is a pool.
    EmailUtf8Text kept(QByteArrayView utf8) { return m_pool ? m_pool->made(utf8) : EmailUtf8Text::fromUtf8(utf8); }
    /// The same, sharing the bytes of an equal text kept before (messages of one conversation
    /// often repeat a snippet).
    EmailUtf8Text keptOnce(QByteArrayView utf8)
    {
        return m_pool ? m_pool->sharedUtf8(utf8) : EmailUtf8Text::fromUtf8(utf8);
    }

    /// A preview: its snippet's bytes when equal, else a copy of its own.
    EmailCompactText previewOf(QByteArrayView text, const EmailUtf8Text &snippet)
    {
        return EmailCompactText::sharing(snippet == text ? snippet : keptOnce(text));
    }

    /// The members of the thread being read that the pool knows, once its identifiers are read.
    QVarLengthArray<const EmailMessageProjection *, 8> m_members;
    /// A message's preview was read before its snippet, into the preview buffer.
    bool m_previewPending = false;
    bool m_snippetRead = false;
};

/// Marks each known key once; a second appearance is left to the tree (it keeps the last one).
class SeenKeys
{
public:
    bool mark(int field)
    {
        const quint32 bit = 1u << field;
        if (m_seen & bit)
            return false;
        m_seen |= bit;
        return true;
    }
    bool hasAll(quint32 required) const { return (m_seen & required) == required; }

private:
    quint32 m_seen = 0;
};

template<std::size_t N>
int fieldIndex(QByteArrayView key, const std::string_view (&names)[N])
{
    for (std::size_t index = 0; index < N; ++index) {
        // Lengths known at compile time: most names are told apart by their length alone.
        if (std::string_view(key.data(), size_t(key.size())) == names[index])
            return int(index);
    }
    return -1;
}

bool readProvider(StoredRecordReader &reader, MailProvider &out)
{
    QString raw;
    if (!reader.readString(raw))
        return false;
    const std::optional<MailProvider> provider = fromRaw<MailProvider>(raw);
    if (!provider)
        return false;
    out = *provider;
    return true;
}

bool readDate(StoredRecordReader &reader, Date &out)
{
    double seconds = 0;
    if (!reader.readNumber(seconds))
        return false;
    // A date outside the supported range is refused by the tree decoder, in its own words.
    const Date date(seconds);
    if (!date.isSupported())
        return false;
    out = date;
    return true;
}

template<typename OptionalText>
bool readOptionalString(StoredRecordReader &reader, OptionalText &out)
{
    QString text;
    if (!reader.readString(text))
        return false;
    out = std::move(text);
    return true;
}

constexpr std::string_view messageFields[] = {"id",
                                              "provider",
                                              "accountId",
                                              "providerMessageId",
                                              "inReplyToProviderMessageId",
                                              "providerThreadId",
                                              "sender",
                                              "recipients",
                                              "ccRecipients",
                                              "subject",
                                              "snippet",
                                              "bodyPreview",
                                              "receivedAt",
                                              "isUnread",
                                              "isFlagged",
                                              "labels",
                                              "hasAttachments",
                                              "attachmentHints"};
// Every field but inReplyToProviderMessageId (4), ccRecipients (8) and bodyPreview (11).
constexpr quint32 requiredMessageFields = ((1u << 18) - 1) & ~((1u << 4) | (1u << 8) | (1u << 11));

bool readMessageField(StoredRecordReader &reader, int field, EmailMessageProjection &m)
{
    switch (field) {
    // Identifiers are the record's own: made beside the pool's texts, not pooled.
    case 0: return reader.readTakenString(m.id, &EmailStringPool::made);
    case 1: return readProvider(reader, m.provider);
    case 2: return reader.readPooledString(m.accountId);
    case 3: return reader.readOwnUtf8(m.providerMessageId);
    case 4: return reader.readAnsweredID(m.inReplyToProviderMessageId);
    case 5: return reader.readConversationID(m);
    case 6: return reader.readPooledString(m.sender);
    case 7: return reader.readPooledStringList(m.recipients);
    case 8: return reader.readPooledStringList(m.ccRecipients);
    case 9: return reader.readSubject(m.subject);
    case 10: return reader.readSnippet(m);
    // Stored keys are sorted: most often the preview comes before its snippet.
    case 11: return reader.readPreview(m);
    case 12: return readDate(reader, m.receivedAt);
    case 13: return reader.readBool(m.isUnread);
    case 14: return reader.readBool(m.isFlagged);
    case 15: return reader.readPooledStringList(m.labels);
    case 16: return reader.readBool(m.hasAttachments);
    case 17: return reader.readPooledStringList(m.attachmentHints);
    default: return reader.skipValue();
    }
}

constexpr std::string_view threadFields[] = {
    "id",           "provider",        "accountId",     "providerThreadId", "subject",       "sender",
    "participants", "snippet",         "messageIDs",    "newestMessageAt",  "isUnread",      "isFlagged",
    "labels",       "attachmentCount", "wikiEntryPath", "isInboxThread",    "lastUserAction"};
// Every field but wikiEntryPath (14) and lastUserAction (16).
constexpr quint32 requiredThreadFields = ((1u << 17) - 1) & ~((1u << 14) | (1u << 16));

bool readUserAction(StoredRecordReader &reader, EmailOptionalUserAction &out)
{
    // A nested object: the reader's first-key state belongs to the enclosing one.
    const bool outer = reader.firstKeyState();
    if (!reader.beginObject())
        return false;
    static constexpr std::string_view fields[] = {"kind", "occurredAt"};
    SeenKeys seen;
    EmailThreadUserAction action;
    QByteArrayView key;
    bool finished = false;
    while (reader.nextKey(key, finished)) {
        const int field = fieldIndex(key, fields);
        if (field >= 0 && (!seen.mark(field) || reader.nextIsNull()))
            return false;
        bool ok = false;
        if (field == 0) {
            QString raw;
            ok = reader.readString(raw);
            const auto kind = fromRaw<EmailThreadUserActionKind>(raw);
            if (!kind)
                return false;
            action.kind = *kind;
        } else if (field == 1) {
            ok = readDate(reader, action.occurredAt);
        } else {
            ok = reader.skipValue();
        }
        if (!ok)
            return false;
    }
    if (!finished || !seen.hasAll(0b11))
        return false;
    reader.restoreFirstKeyState(outer);
    out = action;
    return true;
}

bool readThreadField(StoredRecordReader &reader, int field, EmailThreadProjection &t)
{
    switch (field) {
    // Held until the thread is read whole, when it may turn out to be its conversation
    // identifier's text with a head.
    case 0: return reader.readTakenString(t.id, &EmailStringPool::heldThreadID);
    case 1: return readProvider(reader, t.provider);
    case 2: return reader.readPooledString(t.accountId);
    // Stored keys are sorted: the members are known by now, and hold these texts too.
    case 3: return reader.readMemberText(t.providerThreadId, &EmailMessageProjection::providerThreadId);
    case 4: return reader.readMemberUtf8Text(t.subject, &EmailMessageProjection::subject);
    case 5: return reader.readMemberText(t.sender, &EmailMessageProjection::sender);
    case 6: return reader.readPooledStringList(t.participants);
    case 7: return reader.readThreadSnippet(t.snippet);
    case 8: return reader.readMemberIDs(t.messageIDs);
    case 9: return readDate(reader, t.newestMessageAt);
    case 10: return reader.readBool(t.isUnread);
    case 11: return reader.readBool(t.isFlagged);
    case 12: return reader.readPooledStringList(t.labels);
    case 13: return reader.readInteger(t.attachmentCount);
    case 14: return readOptionalString(reader, t.wikiEntryPath);
    case 15: return reader.readBool(t.isInboxThread);
    case 16: return readUserAction(reader, t.lastUserAction);
    default: return reader.skipValue();
    }
}

template<typename T, std::size_t N, typename ReadField>
std::optional<T> streamed(QByteArrayView bytes, EmailStringPool *pool, const std::string_view (&fields)[N],
                          quint32 required, ReadField readField)
{
    StoredRecordReader reader(bytes, pool);
    if (!reader.beginObject())
        return std::nullopt;
    T record;
    SeenKeys seen;
    QByteArrayView key;
    bool finished = false;
    while (reader.nextKey(key, finished)) {
        const int field = fieldIndex(key, fields);
        // A null on a known key means absent to the tree decoder; it decides what that costs.
        if (field >= 0 && (!seen.mark(field) || reader.nextIsNull()))
            return std::nullopt;
        if (!readField(reader, field, record))
            return std::nullopt;
    }
    if (!finished || !reader.atEnd() || !seen.hasAll(required))
        return std::nullopt;
    return record;
}

} // namespace

std::optional<EmailMessageProjection> EmailRecordStreamDecoder::streamedMessage(QByteArrayView bytes,
                                                                                EmailStringPool *pool)
{
    return streamed<EmailMessageProjection>(bytes, pool, messageFields, requiredMessageFields, readMessageField);
}

std::optional<EmailThreadProjection> EmailRecordStreamDecoder::streamedThread(QByteArrayView bytes,
                                                                              EmailStringPool *pool)
{
    std::optional<EmailThreadProjection> thread =
        streamed<EmailThreadProjection>(bytes, pool, threadFields, requiredThreadFields, readThreadField);
    if (thread && pool) {
        pool->shareDecoded(*thread);
        // Once its conversation identifier is its member's, whichever order the keys came in.
        pool->placeThreadID(*thread);
    }
    return thread;
}

EmailMessageProjection EmailRecordStreamDecoder::message(QByteArrayView bytes, EmailStringPool *pool)
{
    if (std::optional<EmailMessageProjection> message = streamedMessage(bytes, pool))
        return std::move(*message);
    EmailMessageProjection message = EmailMessageProjection::fromJson(json::parse(bytes.toByteArray()));
    if (pool)
        pool->share(message);
    return message;
}

EmailThreadProjection EmailRecordStreamDecoder::thread(QByteArrayView bytes, EmailStringPool *pool)
{
    if (std::optional<EmailThreadProjection> thread = streamedThread(bytes, pool))
        return std::move(*thread);
    EmailThreadProjection thread = EmailThreadProjection::fromJson(json::parse(bytes.toByteArray()));
    if (pool)
        pool->share(thread);
    return thread;
}

} // namespace halvic
