#pragma once

#include "json/JsonDecodingError.h"

#include <QtCore/QString>

#include <optional>
#include <utility>

namespace halvic::test {

/// The `E` that `body` throws, or none when it returns. Any other exception passes through, so a
/// test that expected `E` fails on it.
template<typename E, typename F>
std::optional<E> thrown(F &&body)
{
    try {
        std::forward<F>(body)();
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}

/// The kind() of the `E` that `body` throws, or none when it returns; compares with a bare kind.
template<typename E, typename F>
auto thrownKind(F &&body) -> std::optional<decltype(std::declval<const E &>().kind())>
{
    const std::optional<E> error = thrown<E>(std::forward<F>(body));
    if (!error)
        return std::nullopt;
    return error->kind();
}

/// The sentence (displayMessage) of the `E` that `body` throws, or an empty text when it returns.
template<typename E, typename F>
QString thrownMessage(F &&body)
{
    const std::optional<E> error = thrown<E>(std::forward<F>(body));
    return error ? error->displayMessage() : QString();
}

/// Where a decoding failed (the path of the JsonDecodingError that `decode` throws), or
/// "(decoded)" when it did not.
template<typename F>
QString decodingFailurePath(F &&decode)
{
    const std::optional<JsonDecodingError> error = thrown<JsonDecodingError>(std::forward<F>(decode));
    return error ? error->path() : QStringLiteral("(decoded)");
}

} // namespace halvic::test
