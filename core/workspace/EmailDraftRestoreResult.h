#pragma once

#include "core/model/EmailDraftWorkItem.h"

#include <QtCore/QList>

namespace halvic {

/// What a backup restore gave back: every restored draft and how many stored drafts it kept.
struct EmailDraftRestoreResult
{
    QList<EmailDraftWorkItem> restored;
    qint64 preservedCount = 0;
};

} // namespace halvic
