#pragma once

#include "core/store/EmailDraftExport.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUuid>

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

/// What the draft recovery section needs of the workspace model: preparing a backup or an
/// export, restoring a backup file, and the revision it renews whenever the cloud session's
/// authorisation or the local storage owner changes. Emits `draftExportRevisionChanged`.
class EmailDraftExportHost : public QObject
{
    Q_OBJECT
public:
    struct Restore
    {
        qint64 restoredCount = 0;
        qint64 preservedCount = 0;
    };

    using QObject::QObject;
    virtual QUuid draftExportRevision() const = 0;
    virtual QCoro::Task<EmailDraftExportDocument> prepareDraftExport(bool includesAttachments) = 0;
    virtual QCoro::Task<Restore> restoreDraftBackup(QString path) = 0;

Q_SIGNALS:
    void draftExportRevisionChanged();
};

} // namespace halvic
