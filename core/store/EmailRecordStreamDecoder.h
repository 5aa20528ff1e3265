#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QByteArrayView>

#include <optional>

namespace halvic {

class EmailStringPool;

/// Decodes the records a whole load reads by the hundred thousand straight from the stored
/// bytes, without building a JSON tree for each.
///
/// `message` and `thread` give exactly what `T::fromJson(json::parse(bytes))` gives, refusals and
/// their messages included: the streamed reading accepts only strict JSON whose known keys each
/// appear once with a value of the right type, and hands everything else (a null, a repeated
/// key, an unusual number or escape, malformed bytes) to the tree decoder, which then decides.
struct EmailRecordStreamDecoder
{
    /// With a pool, the texts a mailbox repeats are looked up in it as they are read and shared
    /// (a new one is pooled), and a thread shares its members' identifiers and snippet (after
    /// `EmailStringPool::shareAmong`): the record is equal to the one decoded without.
    static EmailMessageProjection message(QByteArrayView bytes, EmailStringPool *pool = nullptr);
    static EmailThreadProjection thread(QByteArrayView bytes, EmailStringPool *pool = nullptr);

    /// The streamed reading alone: none wherever it leaves the decision to the tree decoder.
    static std::optional<EmailMessageProjection> streamedMessage(QByteArrayView bytes, EmailStringPool *pool = nullptr);
    static std::optional<EmailThreadProjection> streamedThread(QByteArrayView bytes, EmailStringPool *pool = nullptr);
};

} // namespace halvic
