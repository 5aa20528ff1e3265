// The draft recovery section: preparing, saving and restoring, and a change of the owner's
// draft-export revision that drops every result of work started before it.
#include "DraftExportFixture.h"
#include "PoolWork.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "core/model/StorageError.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

using halvic::test::FakeExportHost;

// Each test starts a preparation or a restore on the model, lets the event loop deliver the fake
// host's result, then plays the file panel's answer through exportFinished or importFinished. The
// host's failure, ownerValid and renew() steer the outcome, and its calls list shows which
// requests reached it. No state passes between tests, because init() replaces the folder, the host
// and the model before each one.
class TstEmailDraftExportSettingsViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<FakeExportHost>();
        m_model = std::make_unique<EmailDraftExportSettingsViewModel>(m_host.get());
    }

    void backupIsPreparedAndSaved()
    {
        m_model->prepare(true);
        QVERIFY(m_model->preparing());
        m_model->prepare(false); // one operation at a time
        QTRY_VERIFY(!m_model->preparing());
        // A second entry here would mean that the refused prepare(false) had still been run or
        // queued behind the first.
        QCOMPARE(m_host->calls, QStringList{u"backup"_s});
        QCOMPARE(m_model->status(), u"Ready to export 1 unsent drafts."_s);
        QVERIFY(m_model->presentsExporter());
        QCOMPARE(m_model->defaultFileName(), u"Halvic-draft-backup"_s);

        const QString path = m_dir->filePath(u"backup.json"_s);
        // The save completes inside this call, so the status and the file are checked right after
        // it without a wait.
        m_model->exportFinished(QUrl::fromLocalFile(path));
        QCOMPARE(m_model->status(), u"Exported 1 unsent drafts. Your drafts are unchanged."_s);
        QVERIFY(!m_model->presentsExporter());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "{\"drafts\":[]}"_ba);
        // The mask keeps only the read bits of group and others, and both must be clear, since the
        // file holds unsent mail.
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // The prepared document is used once.
        m_model->exportFinished(QUrl::fromLocalFile(m_dir->filePath(u"again.json"_s)));
        QVERIFY(!QFile::exists(m_dir->filePath(u"again.json"_s)));
    }

    void cancellingTheSavePanelShowsNothing()
    {
        m_model->prepare(false);
        QTRY_VERIFY(m_model->presentsExporter());
        QCOMPARE(m_model->defaultFileName(), u"Halvic-unsent-drafts"_s);
        // An empty URL stands for a dismissed panel. It clears the text left by the preparation
        // and raises no error.
        m_model->exportFinished(QUrl());
        QCOMPARE(m_model->status(), QString());
        QCOMPARE(m_model->error(), QString());
    }

    void aSaveForAnotherOwnerIsRefused()
    {
        m_model->prepare(true);
        QTRY_VERIFY(m_model->presentsExporter());
        // The owner becomes invalid only after the document is ready, and renew() is not called,
        // so the refusal has to come from a check made at the time of saving.
        m_host->ownerValid = false;
        const QString path = m_dir->filePath(u"backup.json"_s);
        m_model->exportFinished(QUrl::fromLocalFile(path));
        QCOMPARE(m_model->error(), u"The Halvic account changed. Start a new export after signing in."_s);
        QCOMPARE(m_model->status(), QString());
        QVERIFY(!QFile::exists(path));
    }

    void aFailedPreparationShowsItsText()
    {
        m_host->failure = u"Some attachment files are unavailable."_s;
        m_model->prepare(true);
        // Waits for preparing() to end, because presentsExporter() stays false after a failure and
        // would never end a wait.
        QTRY_VERIFY(!m_model->preparing());
        QCOMPARE(m_model->error(), u"Some attachment files are unavailable."_s);
        QCOMPARE(m_model->status(), QString());
        QVERIFY(!m_model->presentsExporter());
    }

    void aNewOwnerDropsEarlierWork()
    {
        m_model->prepare(true);
        // Runs before the event loop can deliver the result, so the preparation is still
        // outstanding when the revision changes.
        m_host->renew();
        QVERIFY(!m_model->preparing());
        // Gives the outdated result its chance to arrive. Without this the checks below would pass
        // merely because nothing had come back yet.
        QVERIFY(test::flushQueuedWork());
        QCOMPARE(m_model->status(), QString());
        QVERIFY(!m_model->presentsExporter());
        QVERIFY(!m_model->preparing());

        // A restore that finishes after the change shows nothing either.
        m_model->chooseBackup();
        m_model->importFinished(QUrl::fromLocalFile(m_dir->filePath(u"chosen.json"_s)));
        QVERIFY(m_model->preparing());
        m_host->renew();
        QVERIFY(test::flushQueuedWork());
        QCOMPARE(m_model->status(), QString());
        QVERIFY(!m_model->preparing());

        // An open save panel closes and its document is gone.
        m_model->prepare(true);
        QTRY_VERIFY(m_model->presentsExporter());
        m_host->renew();
        QVERIFY(!m_model->presentsExporter());
        m_model->exportFinished(QUrl::fromLocalFile(m_dir->filePath(u"late.json"_s)));
        QVERIFY(!QFile::exists(m_dir->filePath(u"late.json"_s)));
    }

    void backupIsRestored()
    {
        // A failed backup leaves an error on show, so that the clearing done by chooseBackup() can
        // be seen.
        m_host->failure = u"Offline."_s;
        m_model->prepare(true);
        QTRY_VERIFY(!m_model->error().isEmpty());
        m_model->chooseBackup();
        QCOMPARE(m_model->error(), QString()); // cleared before the panel opens
        QVERIFY(m_model->presentsImporter());
        m_model->importFinished(QUrl());
        QVERIFY(!m_model->preparing());
        // Still the one backup call: a cancelled open panel sends no restore to the host.
        QCOMPARE(m_host->calls, QStringList{u"backup"_s});

        m_host->failure.reset();
        m_model->chooseBackup();
        m_model->importFinished(QUrl::fromLocalFile(m_dir->filePath(u"chosen.json"_s)));
        QVERIFY(m_model->preparing());
        QTRY_VERIFY(!m_model->preparing());
        QCOMPARE(m_model->status(), u"Restored 2 drafts. Preserved 1 existing drafts."_s);
        QCOMPARE(m_host->calls.last(), u"restore chosen.json"_s);

        m_host->failure =
            u"This draft backup is incomplete, damaged, or belongs to another Halvic account. No drafts were restored."_s;
        m_model->chooseBackup();
        // Choosing again also removes the success text of the previous restore, so it cannot stand
        // beside the error that follows.
        QCOMPARE(m_model->status(), QString());
        m_model->importFinished(QUrl::fromLocalFile(m_dir->filePath(u"damaged.json"_s)));
        QTRY_VERIFY(!m_model->preparing());
        QCOMPARE(m_model->error(), *m_host->failure);
        QCOMPARE(m_model->status(), QString());
    }

private:
    // Members are destroyed in reverse order, so at the end of the run the model goes before the
    // host whose pointer it was given.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeExportHost> m_host;
    std::unique_ptr<EmailDraftExportSettingsViewModel> m_model;
};

QTEST_GUILESS_MAIN(TstEmailDraftExportSettingsViewModel)
#include "tst_EmailDraftExportSettingsViewModel.moc"
