#pragma once

#include "core/model/MailProvider.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <optional>

namespace halvic {

/// The seven account colours, and the colour an account gets when the user chose none: derived
/// from its identity by a fixed hash, so it stays the same across launches and machines.
namespace EmailAccountAccent {

struct Option
{
    QString code;
    QString name;
    QColor color;
    bool operator==(const Option &) const = default;
};

/// blue, green, amber, violet, teal, indigo, slate: the position is the hash index.
const QList<Option> &options();
/// The option of a code (trimmed, lower-cased); none for any other code.
std::optional<Option> option(const QString &code);
/// djb2 over the key's Unicode scalars, wrapping at 2^64, modulo the number of options.
qsizetype optionIndex(const QString &key);
QString defaultCode(MailProvider provider, const QString &accountID);
/// The colour of a code, or the first option's when the code matches none.
QColor color(const QString &code);

} // namespace EmailAccountAccent

} // namespace halvic
