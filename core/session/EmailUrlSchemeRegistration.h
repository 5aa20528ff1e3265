#pragma once

#include <QtCore/QString>

namespace halvic {

/// Makes the desktop hand "<scheme>://…" URLs (the sign-in callback) to this application: a
/// desktop entry under the user's data folder that names the scheme, made the scheme's default.
namespace EmailUrlSchemeRegistration {

/// The desktop entry's text; the executable path quoted as desktop entries require.
QString desktopEntry(const QString &executable, const QString &scheme, const QString &name);
/// Writes "<applications folder>/<desktopId>" when it is missing or differs and asks xdg-mime to
/// make it the scheme's default. True when the entry was (re)written.
bool ensureRegistered(const QString &applicationsFolder, const QString &desktopId, const QString &executable,
                      const QString &scheme, const QString &name);

} // namespace EmailUrlSchemeRegistration

} // namespace halvic
