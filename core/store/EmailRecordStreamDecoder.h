#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QByteArrayView>

#include <optional>

namespace halvic {

/// Decodes the records a whole load reads by the hundred thousand straight from the stored
/// bytes, without building a JSON tree for each.
///
/// `message` and `thread` give exactly what `T::fromJson(json::parse(bytes))` gives, refusals and
/// their messages included: the streamed reading accepts only strict JSON whose known keys each
/// appear once with a value of the right type, and hands everything else (a null, a repeated
/// key, an unusual number or escape, malformed bytes) to the tree decoder, which then decides.
struct EmailRecordStreamDecoder
{
    static EmailMessageProjection message(QByteArrayView bytes);
    static EmailThreadProjection thread(QByteArrayView bytes);

    /// The streamed reading alone: none wherever it leaves the decision to the tree decoder.
    static std::optional<EmailMessageProjection> streamedMessage(QByteArrayView bytes);
    static std::optional<EmailThreadProjection> streamedThread(QByteArrayView bytes);
};

} // namespace halvic
