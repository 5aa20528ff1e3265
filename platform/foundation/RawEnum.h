#pragma once

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// Enumerations with raw string values declare, next to the enum:
///   QString toRaw(MailProvider provider);
///   template<> std::optional<MailProvider> fromRaw<MailProvider>(const QString &raw);
/// fromRaw gives none for a word that is not exactly one of the raw values, so readers can
/// fail or fall back as each record's rules say (json::enumeration(fromRaw<MailProvider>)).
template<typename E>
std::optional<E> fromRaw(const QString &raw);

} // namespace halvic
