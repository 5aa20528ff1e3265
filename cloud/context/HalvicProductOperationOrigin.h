#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace halvic {

/// The protocol markers stamped on a journalled operation (and a draft's send), so that a later
/// session can tell whether the operation was made under the markers the cloud still accepts.
struct HalvicProductOperationOrigin
{
    qint64 clientProtocol = 0;
    QString dataGeneration;
    QString operationJournalGeneration;

    bool operator==(const HalvicProductOperationOrigin &) const = default;

    /// The only journal generation whose operations may be replayed or checked.
    static QString permanentJournalGeneration();
    /// Largest protocol number the cloud accepts: the largest integer a JSON peer keeps exactly.
    static constexpr qint64 maximumProtocolNumber = 9007199254740991;

    /// A stored origin that fails this is rejected by its reader, never trusted.
    bool isValid() const;

    static HalvicProductOperationOrigin fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    /// The keys of toJson(), for json::TreeOut and json::StreamOut.
    template<typename Out>
    void writeFields(Out &out) const;
};

/// 1 to 64 ASCII characters: a letter or digit, then letters, digits, "_" or "-".
bool isGenerationToken(const QString &text);

} // namespace halvic
