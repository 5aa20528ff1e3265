#pragma once

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The count on the application's launcher icon, sent as the desktop's launcher-entry signal on
/// the session bus. Without a session bus (or a launcher that listens) it does nothing, silently.
class DockBadge
{
public:
    /// `desktopFileName` names the application's .desktop entry ("halvic-email.desktop").
    explicit DockBadge(QString desktopFileName);

    /// Shows the label's count, or removes the badge for none. The launcher entry carries a
    /// number, so a label that is not a count removes the badge too.
    void setBadgeLabel(const std::optional<QString> &label);

private:
    QString m_appUri;
};

} // namespace halvic
