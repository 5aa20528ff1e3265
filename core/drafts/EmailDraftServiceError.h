/*
 * Wraps a single refusal kind in an exception, so that the kind alone decides equality, hash and
 * displayed text. Throw sites can use the named factories, and code that knows just the base class
 * gets the sentence through displayMessage.
 */
#pragma once

#include "foundation/UserFacingError.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QString>

namespace halvic {

/// The refusals of drafts, thrown by the draft service and by the send pipeline under the same
/// rules, each with its fixed sentence.
class EmailDraftServiceError : public UserFacingError
{
public:
    enum class Kind { approvalRequired, sourceAccountRequired, sendAlreadyDispatched, noRecipients };

    explicit EmailDraftServiceError(Kind kind)
        : m_kind(kind)
    {
    }
    static EmailDraftServiceError approvalRequired() { return EmailDraftServiceError(Kind::approvalRequired); }
    static EmailDraftServiceError sourceAccountRequired()
    {
        return EmailDraftServiceError(Kind::sourceAccountRequired);
    }
    static EmailDraftServiceError sendAlreadyDispatched()
    {
        return EmailDraftServiceError(Kind::sendAlreadyDispatched);
    }
    static EmailDraftServiceError noRecipients() { return EmailDraftServiceError(Kind::noRecipients); }

    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    QString displayMessage() const override { return errorDescription(); }

    bool operator==(const EmailDraftServiceError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Built from the kind, the same field operator== compares, so equal errors get equal hashes for
// one seed, as QHash and QSet need.
inline size_t qHash(const EmailDraftServiceError &error, size_t seed = 0)
{
    return ::qHash(static_cast<int>(error.kind()), seed);
}

} // namespace halvic
