#pragma once

#include "RawEnum.h"

#include <initializer_list>
#include <optional>

namespace halvic {

/// The case among `cases` whose raw value (`toRaw`) is exactly `raw`: the body of every fromRaw,
/// as in `return rawCase(raw, allCases<MailProvider>());` or `rawCase(raw, {E::a, E::b})`.
template<typename E, typename Cases>
std::optional<E> rawCase(const QString &raw, const Cases &cases)
{
    for (const E candidate : cases) {
        if (toRaw(candidate) == raw)
            return candidate;
    }
    return std::nullopt;
}

template<typename E>
std::optional<E> rawCase(const QString &raw, std::initializer_list<E> cases)
{
    return rawCase<E, std::initializer_list<E>>(raw, cases);
}

} // namespace halvic
