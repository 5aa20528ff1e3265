#pragma once

#include "RealisticMailbox.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

// Small threads, messages and connections for the list tests: one message per thread unless a
// test says otherwise, dates given as local wall-clock times of a fixed zone.

namespace halvic::listtest {

using namespace Qt::StringLiterals;

/// The zone every list test counts days in: not UTC, so a day boundary is not an UTC one.
inline const QTimeZone &zone()
{
    static const QTimeZone berlin("Europe/Berlin");
    return berlin;
}

inline Date at(int year, int month, int day, int hour = 12, int minute = 0)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), zone()));
}

inline EmailMessageProjection makeMessage(const QString &id, const QString &threadID, Date receivedAt,
                                          MailProvider provider = MailProvider::gmail,
                                          const QString &accountId = u"abc"_s)
{
    EmailMessageProjection m;
    m.id = id;
    m.provider = provider;
    m.accountId = accountId;
    m.providerMessageId = u"p-"_s + id;
    m.providerThreadId = threadID;
    m.sender = u"Maya Chen <maya@example.com>"_s;
    m.subject = u"Subject "_s + threadID;
    m.snippet = u"Snippet of "_s + id;
    m.receivedAt = receivedAt;
    m.isUnread = true;
    m.labels = {u"inbox"_s};
    return m;
}

inline EmailThreadProjection makeThread(const QString &id, Date newest, MailProvider provider = MailProvider::gmail,
                                        const QString &accountId = u"abc"_s, QStringList labels = {u"inbox"_s},
                                        QStringList messageIDs = {})
{
    return EmailThreadProjection::make(id, provider, accountId, id, u"Subject "_s + id,
                                       u"Maya Chen <maya@example.com>"_s, {u"maya@example.com"_s}, u"Snippet "_s + id,
                                       messageIDs.isEmpty() ? QStringList{id + u"-m"_s} : messageIDs, newest, true,
                                       false, std::move(labels));
}

inline EmailBackendAccount makeConnection(const QString &id, MailProvider provider = MailProvider::gmail,
                                          const QString &email = u"me@example.com"_s,
                                          std::optional<QString> colorCode = std::nullopt)
{
    return EmailBackendAccount(id, provider, std::nullopt, email, std::nullopt, u"connected"_s, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, 0, false, std::move(colorCode));
}

} // namespace halvic::listtest
