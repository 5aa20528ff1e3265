/*
 * Reads and writes the client's message records as JSON and defines the order in which they are
 * listed. writeFields holds the single list of output keys; toJson runs it through the tree writer
 * and the stream writer can use the same list, so the two outputs cannot drift apart in their
 * keys. fromJson names the keys again and has to be kept in step by hand. Listing order compares
 * times first and falls back on compareByUnicodeScalars when they are equal.
 */
#include "EmailMessageProjection.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Maps a UTF-16 unit so that unit order equals code point order: surrogates (which only occur
// for code points above U+FFFF) move above U+E000..U+FFFF.
constexpr char32_t scalarOrderKey(char16_t unit)
{
    // The two ranges trade places: 0xD800..0xDFFF becomes 0xF800..0xFFFF, and 0xE000..0xFFFF
    // becomes 0xD800..0xF7FF. No two units share a key, so differing units never compare as equal.
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return char32_t(unit) + 0x2000;
    if (unit >= 0xE000)
        return char32_t(unit) - 0x800;
    return unit;
}

// A large mailbox holds one per message: padding or a wider field shows in its peak memory.
static_assert(sizeof(void *) != 8 || sizeof(EmailMessageProjection) <= 296);

} // namespace

// The first differing unit decides. For U+FF5E against U+1F600 the units are 0xFF5E and 0xD83D,
// whose keys 0xF75E and 0xF83D give -1; the raw units would give the opposite order.
int compareByUnicodeScalars(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t ua = a[i].unicode();
        const char16_t ub = b[i].unicode();
        if (ua != ub)
            return scalarOrderKey(ua) < scalarOrderKey(ub) ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter comes first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A message does not precede itself: equal time and id give false, as a sorting comparison
// requires.
bool EmailMessageProjection::precedes(const EmailMessageProjection &a, const EmailMessageProjection &b,
                                      bool oldestFirst)
{
    if (a.receivedAt != b.receivedAt)
        return oldestFirst ? a.receivedAt < b.receivedAt : a.receivedAt > b.receivedAt;
    return compareByUnicodeScalars(a.id, b.id) < 0;
}

EmailMessageProjection EmailMessageProjection::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailMessageProjection message;
    message.id = reader.string(u"id"_s);
    message.provider = reader.required(u"provider"_s, json::enumeration(fromRaw<MailProvider>));
    message.accountId = reader.string(u"accountId"_s);
    message.providerMessageId = reader.string(u"providerMessageId"_s);
    message.inReplyToProviderMessageId = reader.optionalString(u"inReplyToProviderMessageId"_s);
    message.providerThreadId = reader.string(u"providerThreadId"_s);
    message.sender = reader.string(u"sender"_s);
    message.recipients = reader.stringList(u"recipients"_s);
    // An empty list is passed as the default here, unlike for the recipients above.
    message.ccRecipients = reader.withDefault(u"ccRecipients"_s, json::toStringList, QStringList());
    message.subject = reader.string(u"subject"_s);
    message.snippet = reader.string(u"snippet"_s);
    message.bodyPreview = reader.optionalString(u"bodyPreview"_s);
    message.receivedAt = reader.date(u"receivedAt"_s);
    message.isUnread = reader.boolean(u"isUnread"_s);
    message.isFlagged = reader.boolean(u"isFlagged"_s);
    message.labels = reader.stringList(u"labels"_s);
    message.hasAttachments = reader.boolean(u"hasAttachments"_s);
    message.attachmentHints = reader.stringList(u"attachmentHints"_s);
    return message;
}

QJsonObject EmailMessageProjection::toJson() const
{
    return json::TreeOut::of(*this);
}

template<typename Out>
void EmailMessageProjection::writeFields(Out &out) const
{
    out.field(u"id"_s, id);
    out.field(u"provider"_s, toRaw(provider));
    out.field(u"accountId"_s, accountId);
    out.field(u"providerMessageId"_s, providerMessageId.toString());
    out.optional(u"inReplyToProviderMessageId"_s, inReplyToProviderMessageId.toOptional());
    out.field(u"providerThreadId"_s, providerThreadId);
    out.field(u"sender"_s, sender);
    out.field(u"recipients"_s, recipients);
    out.field(u"ccRecipients"_s, ccRecipients);
    out.field(u"subject"_s, subject.toString());
    out.field(u"snippet"_s, snippet.toString());
    out.optional(u"bodyPreview"_s, bodyPreview.toOptional());
    out.field(u"receivedAt"_s, receivedAt);
    out.field(u"isUnread"_s, isUnread);
    out.field(u"isFlagged"_s, isFlagged);
    out.field(u"labels"_s, labels);
    out.field(u"hasAttachments"_s, hasAttachments);
    out.field(u"attachmentHints"_s, attachmentHints);
}

// The template body is visible only in this source file, so both writers are instantiated here; a
// further writer type needs its own line, or callers elsewhere fail to link.
template void EmailMessageProjection::writeFields(json::TreeOut &) const;
template void EmailMessageProjection::writeFields(json::StreamOut &) const;

} // namespace halvic
