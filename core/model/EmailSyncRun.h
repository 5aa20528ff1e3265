#pragma once

#include "core/model/CaseIterable.h"
#include "core/model/MailProvider.h"
#include "foundation/Date.h"
#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// How a sync run stands or ended.
enum class EmailSyncStatus { idle, syncing, succeeded, partialFailure, failed };

template<>
struct CaseList<EmailSyncStatus>
{
    static constexpr std::array all{EmailSyncStatus::idle, EmailSyncStatus::syncing, EmailSyncStatus::succeeded,
                                    EmailSyncStatus::partialFailure, EmailSyncStatus::failed};
};

QString toRaw(EmailSyncStatus status);
template<>
std::optional<EmailSyncStatus> fromRaw<EmailSyncStatus>(const QString &raw);
/// Display text ("Synced" for succeeded, "Partial" for a partial failure).
QString label(EmailSyncStatus status);

/// One synchronisation pass of one connected account, carried in place from start to end.
struct EmailSyncRun
{
    QString id;
    MailProvider provider = MailProvider::imap;
    QString accountId;
    EmailSyncStatus status = EmailSyncStatus::idle;
    /// The provider sync position the run reached.
    std::optional<QString> cursor;
    Date startedAt;
    /// Absent while the run goes on, or when it never ended.
    std::optional<Date> completedAt;
    std::optional<Date> lastSuccessAt;
    QString progressMessage;
    std::optional<QString> errorMessage;
    qint64 fetchedThreadCount = 0;

    bool operator==(const EmailSyncRun &) const = default;

    static EmailSyncRun fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    /// The keys of toJson(), for json::TreeOut and json::StreamOut.
    template<typename Out>
    void writeFields(Out &out) const;
};

} // namespace halvic
