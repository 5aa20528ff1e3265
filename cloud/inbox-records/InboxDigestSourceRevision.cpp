/*
 * Reads and writes the three tokens of a digest's source message as a flat JSON object; both
 * directions spell the keys the same way, so a record written by toJson decodes back to an equal
 * one.
 */
#include "InboxDigestSourceRevision.h"

#include "json/JsonReader.h"

using namespace Qt::StringLiterals;

namespace halvic {

InboxDigestSourceRevision InboxDigestSourceRevision::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxDigestSourceRevision record;
    record.analysisId = reader.string(u"analysisId"_s);
    record.sourceRevision = reader.string(u"sourceRevision"_s);
    record.providerMetadataRevision = reader.string(u"providerMetadataRevision"_s);
    return record;
}

QJsonObject InboxDigestSourceRevision::toJson() const
{
    return QJsonObject{
        {u"analysisId"_s, analysisId},
        {u"sourceRevision"_s, sourceRevision},
        {u"providerMetadataRevision"_s, providerMetadataRevision},
    };
}

} // namespace halvic
