#pragma once

#include "core/model/CaseIterable.h"
#include "foundation/RawEnum.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// The kind of mailbox behind a connected account; part of every stored projection, draft and run.
enum class MailProvider { gmail, outlook, imap };

template<>
struct CaseList<MailProvider>
{
    static constexpr std::array all{MailProvider::gmail, MailProvider::outlook, MailProvider::imap};
};

QString toRaw(MailProvider provider);
template<>
std::optional<MailProvider> fromRaw<MailProvider>(const QString &raw);

/// Brief name ("Gmail") used where a provider is named in passing.
QString shortName(MailProvider provider);
/// Full name ("Gmail / Google Workspace") used in account lists.
QString displayName(MailProvider provider);

// The provider's OAuth permission identifiers; IMAP accounts have none.
std::optional<QString> readScope(MailProvider provider);
std::optional<QString> sendScope(MailProvider provider);
std::optional<QString> calendarEventsScope(MailProvider provider);
QStringList fullClientScopes(MailProvider provider);
QStringList calendarClientScopes(MailProvider provider);

/// Every scope of fullClientScopes is granted (compared without regard to letter case).
bool hasFullClientAccess(MailProvider provider, const QStringList &scopes);
/// Every scope of calendarClientScopes is granted.
bool hasCalendarEventAccess(MailProvider provider, const QStringList &scopes);
/// Some granted scope lets the account read existing mail; never for IMAP.
bool hasHistoricalReadAccess(MailProvider provider, const QStringList &scopes);

} // namespace halvic
