#pragma once

#include <QtCore/QString>

#include <exception>

namespace halvic {

/// Base of every failure that can reach a person: each carries a whole sentence for display.
class UserFacingError : public std::exception
{
public:
    virtual QString displayMessage() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

} // namespace halvic
