#pragma once

#include "core/model/EmailAttachmentProjection.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QByteArray>

#include <optional>

// Where a calendar invitation from mail goes: the calendar model decodes the file, keeps the
// event and reports its own outcome. The mail side only hands the bytes over.

namespace halvic {

class EmailCalendarInviteImporter
{
public:
    virtual ~EmailCalendarInviteImporter() = default;
    virtual void ingestAttachmentInvite(const QByteArray &data, const EmailAttachmentProjection &attachment,
                                        const EmailMessageProjection &message,
                                        const std::optional<EmailThreadProjection> &thread) = 0;
};

} // namespace halvic
