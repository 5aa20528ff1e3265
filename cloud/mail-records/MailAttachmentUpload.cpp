/*
 * Maps the description of an uploaded attachment to and from JSON. All five fields are required in
 * reading and always written, so the two directions mirror each other.
 */
#include "MailAttachmentUpload.h"

#include "json/JsonReader.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailAttachmentUpload MailAttachmentUpload::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailAttachmentUpload upload;
    upload.uploadId = r.string(u"uploadId"_s);
    upload.blobUrl = r.string(u"blobUrl"_s);
    upload.fileName = r.string(u"fileName"_s);
    upload.contentType = r.string(u"contentType"_s);
    // Read as a 64-bit integer, so sizes beyond 2 GiB fit; the field's default of 0 never stands
    // in for a missing size.
    upload.size = r.int64(u"size"_s);
    return upload;
}

QJsonObject MailAttachmentUpload::toJson() const
{
    return QJsonObject{{u"uploadId"_s, uploadId},
                       {u"blobUrl"_s, blobUrl},
                       {u"fileName"_s, fileName},
                       {u"contentType"_s, contentType},
                       {u"size"_s, size}};
}

} // namespace halvic
