#pragma once

#include "foundation/UserFacingError.h"

#include <QtCore/QString>

#include <utility>

namespace halvic {

/// A refusal or failure of the owner's local storage, with the sentence the user sees. The store
/// throws it, and so do the rules of the records it keeps (the journal, drafts, draft files),
/// which must not depend on the store itself.
class StorageError : public UserFacingError
{
public:
    explicit StorageError(QString message)
        : message(std::move(message))
    {
    }
    QString displayMessage() const override { return message; }

    static StorageError openFailed();
    static StorageError newerSchema();
    static StorageError generic();
    static StorageError unreadableRecord();

    QString message;
};

} // namespace halvic
