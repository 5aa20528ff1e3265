#pragma once

#include "HalvicProductOperationOrigin.h"
#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <optional>

namespace halvic {

namespace HalvicProductGeneration {
/// The data generation this client works in; sent as "x-halvic-data-generation".
inline constexpr char16_t current[] = u"zovo-v1";
} // namespace HalvicProductGeneration

/// Ordered header list; names are compared without regard to case when replaced.
using HalvicHeaderList = QList<QPair<QByteArray, QByteArray>>;

/// The client's version markers for one request.
struct HalvicProductRequestContext
{
    std::optional<qint64> clientProtocol;
    std::optional<QString> dataGeneration;
    std::optional<QString> operationJournalGeneration;

    bool operator==(const HalvicProductRequestContext &) const = default;

    /// The markers as request headers; absent fields send no header.
    HalvicHeaderList headers() const;

    /// The context of a stamped origin, every field present.
    static HalvicProductRequestContext fromOrigin(const HalvicProductOperationOrigin &origin);

    static HalvicProductRequestContext fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The service's contract, sent with the bootstrap reply.
struct HalvicProductProtocolContract
{
    qint64 schemaVersion = 0;
    qint64 revision = 0;
    QString state;
    qint64 minimumClientProtocol = 0;
    qint64 currentClientProtocol = 0;
    QString dataGeneration;
    QString operationJournalGeneration;

    bool operator==(const HalvicProductProtocolContract &) const = default;

    bool isValid() const;

    static HalvicProductProtocolContract fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

enum class HalvicProductRequestPurpose { bootstrap, recovery, read, newIntention };

QString toRaw(HalvicProductRequestPurpose purpose);
template<>
std::optional<HalvicProductRequestPurpose> fromRaw<HalvicProductRequestPurpose>(const QString &raw);

/// Whether a request may go ahead under a contract; a refusal carries an HTTP status and a code.
struct HalvicProductRequestDecision
{
    bool allowed = false;
    std::optional<qint64> status;
    std::optional<QString> code;

    bool operator==(const HalvicProductRequestDecision &) const = default;

    static HalvicProductRequestDecision allow();
    static HalvicProductRequestDecision refuse(qint64 status, const QString &code);

    /// `operationOrigin` is the context of the operation's stamped origin, when it has one.
    static HalvicProductRequestDecision evaluate(const std::optional<HalvicProductProtocolContract> &contract,
                                                 const HalvicProductRequestContext &request,
                                                 HalvicProductRequestPurpose purpose,
                                                 const std::optional<HalvicProductRequestContext> &operationOrigin);

    static HalvicProductRequestDecision fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The bootstrap reply.
struct HalvicProductBootstrap
{
    qint64 schemaVersion = 0;
    QString ownerId;
    qint64 supportedClientProtocol = 0;
    std::optional<HalvicProductProtocolContract> contract;
    HalvicProductRequestDecision currentRead;

    bool operator==(const HalvicProductBootstrap &) const = default;

    /// Whether the reply is consistent with the request that fetched it.
    bool validates(const QString &ownerId, const HalvicProductRequestContext &request) const;

    static HalvicProductBootstrap fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
