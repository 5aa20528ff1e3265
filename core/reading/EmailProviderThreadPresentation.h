#pragma once

#include "cloud/mail-records/MailThreadResponse.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QHash>
#include <QtCore/QList>

// A conversation read live from the provider, as in-memory projections for the ordinary thread
// views. Every identifier starts with "provider:", so none can meet synced mail, and nothing of
// it is ever stored.

namespace halvic {

struct EmailProviderThreadPresentation
{
    EmailThreadProjection thread;
    ChunkedList<EmailMessageProjection> messages;
    QHash<QString, EmailMessageContent> contents;

    bool operator==(const EmailProviderThreadPresentation &) const = default;
};

/// A reply that lists one provider message twice keeps the first and drops the repeat, so
/// every message id, and its content, stays unique.
EmailProviderThreadPresentation buildProviderThreadPresentation(const MailThreadResponse &response);

} // namespace halvic
