/*
 * Builds the error path from the inside out: each reading level calls under, which returns a new
 * error with its segment put in front.
 */
#include "JsonDecodingError.h"

namespace halvic {

namespace {
// An index joins without a dot: "isInboxThread" under "[3]" gives "[3].isInboxThread", and that
// under "threads" gives "threads[3].isInboxThread".
QString joinedPath(const QString &segment, const QString &inner)
{
    if (inner.isEmpty())
        return segment;
    if (inner.startsWith(u'['))
        return segment + inner;
    return segment + u'.' + inner;
}
} // namespace

JsonDecodingError::JsonDecodingError(QString path, QString reason)
    : std::runtime_error((path.isEmpty() ? reason : path + QStringLiteral(": ") + reason).toStdString())
    , m_path(std::move(path))
    , m_reason(std::move(reason))
{
}

QString JsonDecodingError::message() const
{
    return m_path.isEmpty() ? m_reason : m_path + QStringLiteral(": ") + m_reason;
}

JsonDecodingError JsonDecodingError::under(const QString &segment) const
{
    return JsonDecodingError(joinedPath(segment, m_path), m_reason);
}

JsonEncodingError::JsonEncodingError(const QString &reason)
    : std::runtime_error(reason.toStdString())
{
}

} // namespace halvic
