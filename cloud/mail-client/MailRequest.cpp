/*
 * Sets up a request so that only the exact method "GET" may be resent by default.
 */
#include "MailRequest.h"

using namespace Qt::StringLiterals;

namespace halvic {

// The last initializer reads the member `method`, not the moved-from `m`, so `method` must stay
// declared before `retriesOnTransientFailure`.
MailRequest::MailRequest(QString p, QString m)
    : path(std::move(p))
    , method(std::move(m))
    , retriesOnTransientFailure(method == u"GET"_s)
{
}

} // namespace halvic
