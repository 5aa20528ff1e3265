#pragma once

// A workspace behind the draft recovery section, for its C++ and Qt Quick tests.

#include "core/drafts/EmailDraftExportHost.h"
#include "core/model/StorageError.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <chrono>

namespace halvic::test {

using namespace Qt::StringLiterals;

/// A workspace that prepares one draft, restores two and preserves one, after a short wait.
class FakeExportHost : public halvic::EmailDraftExportHost
{
public:
    QUuid revision = QUuid::createUuid();
    std::optional<QString> failure;
    bool ownerValid = true;
    QStringList calls;

    QUuid draftExportRevision() const override { return revision; }
    void renew()
    {
        revision = QUuid::createUuid();
        Q_EMIT draftExportRevisionChanged();
    }
    QCoro::Task<EmailDraftExportDocument> prepareDraftExport(bool includesAttachments) override
    {
        calls.append(includesAttachments ? u"backup"_s : u"export"_s);
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (failure)
            throw StorageError(*failure);
        co_return EmailDraftExportDocument{"{\"drafts\":[]}", 1, [this] { return ownerValid; }};
    }
    QCoro::Task<Restore> restoreDraftBackup(QString path) override
    {
        calls.append(u"restore "_s + QFileInfo(path).fileName());
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (failure)
            throw StorageError(*failure);
        co_return Restore{2, 1};
    }
};

} // namespace halvic::test
