#pragma once

#include "foundation/UserFacingError.h"

#include <QtCore/QString>

namespace halvic {

/// A mail action refused before anything was sent, with the sentence the user sees.
class EmailOptimisticActionError : public UserFacingError
{
public:
    explicit EmailOptimisticActionError(QString message)
        : m_message(std::move(message))
    {
    }
    QString displayMessage() const override { return m_message; }

private:
    QString m_message;
};

} // namespace halvic
