/*
 * Checks and converts the markers stamped on an operation. Reading from JSON does not judge the
 * values, so a reader calls isValid() on the result. Both JSON outputs go through writeFields(),
 * which keeps their keys the same.
 */
#include "HalvicProductOperationOrigin.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

bool isAsciiAlphanumeric(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

} // namespace

// The first character may not be a separator: "permanent-v1" passes, "-v1" does not.
bool isGenerationToken(const QString &text)
{
    // Every accepted character is ASCII, so the character count equals the UTF-8 length.
    if (text.isEmpty() || text.size() > 64 || !isAsciiAlphanumeric(text.front().unicode()))
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return isAsciiAlphanumeric(u) || u == u'_' || u == u'-';
    });
}

QString HalvicProductOperationOrigin::permanentJournalGeneration()
{
    return u"permanent-v1"_s;
}

bool HalvicProductOperationOrigin::isValid() const
{
    // Zero, the default protocol of an unfilled origin, fails here, as does its empty data
    // generation. The journal generation must match exactly, not just be well formed.
    return clientProtocol >= 1 && clientProtocol <= maximumProtocolNumber && isGenerationToken(dataGeneration)
        && operationJournalGeneration == permanentJournalGeneration();
}

HalvicProductOperationOrigin HalvicProductOperationOrigin::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    HalvicProductOperationOrigin origin;
    origin.clientProtocol = reader.int64(u"clientProtocol"_s);
    origin.dataGeneration = reader.string(u"dataGeneration"_s);
    origin.operationJournalGeneration = reader.string(u"operationJournalGeneration"_s);
    return origin;
}

QJsonObject HalvicProductOperationOrigin::toJson() const
{
    return json::TreeOut::of(*this);
}

template<typename Out>
void HalvicProductOperationOrigin::writeFields(Out &out) const
{
    out.field(u"clientProtocol"_s, clientProtocol);
    out.field(u"dataGeneration"_s, dataGeneration);
    out.field(u"operationJournalGeneration"_s, operationJournalGeneration);
}

// The template body is visible in this source file alone, so each writer type used elsewhere needs
// an instantiation here; a new one without it fails at link time.
template void HalvicProductOperationOrigin::writeFields(json::TreeOut &) const;
template void HalvicProductOperationOrigin::writeFields(json::StreamOut &) const;

} // namespace halvic
