#pragma once

#include "cloud/inbox-records/HalvicRouterConnectionRecord.h"
#include "cloud/inbox-records/InboxAuditEventRecord.h"
#include "cloud/inbox-records/InboxJSONValue.h"
#include "cloud/inbox-records/InboxLifecycleRecord.h"
#include "cloud/inbox-records/InboxManagedBy.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// The tabs of the inbox product settings, in the order they are shown.
enum class EmailInboxSettingsTab { zovo, rules, activity, sync, mail, appearance };

QString toRaw(EmailInboxSettingsTab tab);
/// Exact raw values only: "Zovo" or "" give no tab.
template<>
std::optional<EmailInboxSettingsTab> fromRaw<EmailInboxSettingsTab>(const QString &raw);

/// The token names of the state colours; the views map them onto the theme's palette, so a
/// theme change recolours without a new derivation.
namespace InboxStateColor {
inline const QString success = QStringLiteral("success");
inline const QString warning = QStringLiteral("warning");
inline const QString danger = QStringLiteral("danger");
inline const QString accent = QStringLiteral("accent");
inline const QString secondary = QStringLiteral("secondary");
} // namespace InboxStateColor

/// A capability text typed by the user ("a, b" or one per line) as the list the cloud gets:
/// separated at commas and line breaks taken as whole characters, trimmed, blanks dropped, and
/// repeats (canonically equivalent texts count as one) dropped after their first place.
QStringList capabilityList(const QString &text);

/// One line of plain text for any JSON value of the configuration activity.
QString jsonSummary(const InboxJSONValue &value);

/// Each space-separated word with its first letter upper case and the rest lower case. Locale
/// title-casing is not used: the result must not depend on the user's language.
QString capitalizeWords(const QString &text);

/// "You · r3" for a user-managed record, "Zovo · r3" for any other owner.
QString ownerCaption(InboxManagedBy managedBy, qint64 revision);

/// The chip text and colour of a view's or focus's lifecycle state.
QString lifecycleChipText(InboxLifecycleState state);
QString lifecycleColor(InboxLifecycleState state);

/// How the router link is shown: chip, line under the title, colour. No record reads as not set up.
struct InboxRouterStatePresentation
{
    QString chipText;
    QString detailLine;
    QString color;
};
InboxRouterStatePresentation routerStatePresentation(const std::optional<HalvicRouterConnectionRecord> &connection);

/// "2 target Bots · 1 declared capability".
QString botCountsLine(qsizetype targetBotCount, qsizetype capabilityCount);

/// The masked sender key: four bullets, a space, and the last four characters the cloud reported.
QString maskedSenderKey(const QString &lastFour);

/// Title, actor line and change line of one configuration activity entry; the change line is
/// empty when either side of the change is missing.
QString activityTitle(const InboxAuditEventRecord &entry);
QString activityActorLine(const InboxAuditEventRecord &entry);
QString activityChangeLine(const InboxAuditEventRecord &entry);

/// Whether a router webhook address may receive the sender key: https, a host, and no user
/// information that would travel in the clear in logs and referrers.
bool isAcceptableRouterWebhook(const QString &text);

} // namespace halvic
