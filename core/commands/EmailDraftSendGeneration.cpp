#include "EmailDraftSendGeneration.h"

#include "core/model/StorageError.h"

namespace halvic {

void validateSendGeneration(const EmailDraftWorkItem &draft, const std::optional<EmailDraftWorkItem> &previous)
{
    if (draft.sendOrigin
        && (!draft.sendOrigin->isValid() || !draft.sendOperationID || draft.sendOperationID->trimmed().isEmpty()))
        throw StorageError(
            QStringLiteral("This draft's saved send generation is invalid. Existing work was preserved."));
    // The same send operation must keep the stamp it was journalled with; a new operation id is
    // a new send intention and may carry any valid stamp.
    if (previous && draft.sendOperationID && previous->sendOperationID
        && *draft.sendOperationID == *previous->sendOperationID && draft.sendOrigin != previous->sendOrigin)
        throw StorageError(QStringLiteral(
            "The original send generation must be preserved. Review a new send intention before changing it."));
}

} // namespace halvic
