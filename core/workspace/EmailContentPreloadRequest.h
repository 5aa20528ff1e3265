#pragma once

#include "core/model/EmailMessageProjection.h"

#include <QtCore/QList>

namespace halvic {

/// One request for message bodies: who asks, for which messages, and whether missing bodies may
/// be fetched from the cloud and failures shown to the user.
struct EmailContentPreloadRequest
{
    enum class Source { inbox, currentMailbox, focusedThread };

    Source source = Source::focusedThread;
    ChunkedList<EmailMessageProjection> messages;
    bool allowProviderFetch = false;
    bool reportsErrors = false;
};

} // namespace halvic
