#pragma once

#include <QtCore/QString>

#include <stdexcept>

namespace halvic {

/// A JSON document did not match the record it was read as. `path` names the bad value,
/// e.g. "threads[3].isInboxThread"; it is empty when the top-level value itself is wrong.
class JsonDecodingError : public std::runtime_error
{
public:
    JsonDecodingError(QString path, QString reason);

    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    /// "path: reason", or the reason alone for the top-level value.
    QString message() const;

    /// The same error seen from one level up: `segment` is a key ("threads") or an index ("[3]").
    JsonDecodingError under(const QString &segment) const;

private:
    QString m_path;
    QString m_reason;
};

/// A value could not be written as JSON (a NaN or an infinite number).
class JsonEncodingError : public std::runtime_error
{
public:
    explicit JsonEncodingError(const QString &reason);
};

} // namespace halvic
