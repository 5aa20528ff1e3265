/*
 * Checks that a stored image of the mail list shows the same rows as the records it was made from.
 * Helpers derive rows from a snapshot, write them as an image tied to the store's cached revision,
 * and read that image back through another opened store, merging in the threads that changed
 * since. The tests then alter the database through store calls or raw SQL and either compare every
 * row again or expect no image at all. The snapshot is loaded before its revision is asked for,
 * and one fixed time and UTC are used on both sides, so differences can only come from the records
 * or the image.
 */
#include "RawDatabase.h"
#include "RealisticMailbox.h"
#include "StoreFixture.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailListRowImage.h"
#include "core/list/EmailThreadRowListModel.h"
#include "core/model/EmailFixtureData.h"
#include "core/model/EmailMessageLabelRules.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailSQLiteStore.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QTimeZone>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;
using halvic::test::RawDatabase;
using halvic::test::StoreFixture;

namespace {

// A fixed instant keeps the fixture mailbox, the derived rows and the shown image on the same day
// whenever the test runs. It lies 70,400 seconds into its UTC day of 86,400, so the offsets of 30
// to 90 seconds added below do not cross midnight.
const Date now = Date::fromEpochMilliseconds(1'766'000'000'000);
const QString owner = u"owner@example.org"_s;
// The result is dereferenced while the file's constants are initialised, so the combined inbox has
// to have a destination before any test starts.
const QString destination =
    *EmailListRowImageKey::destinationOf({}, EmailMailboxFilter::combinedInbox, {}, std::nullopt);

/// The rows a start shows of these records.
EmailAllMailDerivationResult listed(const EmailWorkspaceSnapshot &snapshot)
{
    // Only threads and messages come from the snapshot. Connections, reference date and time zone
    // are the same on every call, so two results can be compared field by field.
    EmailAllMailDerivationInput input;
    input.threads = snapshot.threads;
    input.messages = snapshot.messages;
    input.connections = EmailFixtureData::realisticMailboxConnections(now);
    input.referenceDate = now;
    return EmailAllMailDerivationResult::derive(input, QTimeZone::utc());
}

/// Writes the image of what the store holds, as the workspace does once the list is whole.
bool writeImage(EmailSQLiteStore &store)
{
    // The rows are derived before the revision is read, so the revision passed on belongs to the
    // snapshot that was just loaded. Asking first could name an earlier state or none.
    const EmailAllMailDerivationResult rows = listed(store.loadSnapshot());
    const std::optional<qint64> revision = store.cachedSnapshotRevision();
    if (!revision)
        return false;
    // The key is built from the same connections that listed() derives with, so the image and its
    // rows describe one set of accounts.
    const EmailListRowImageKey key =
        EmailListRowImageKey::make(destination, EmailFixtureData::realisticMailboxConnections(now), {});
    // The store compares the given revision with its own and returns false once it has moved on,
    // which anImageOfAMovedRevisionIsNotWritten() checks.
    return store.writeListImage(*revision, EmailListRowImage::formatVersion, EmailListRowImage::encode(rows, key));
}

/// The stored image as a start shows it: brought up to date by the rows of the threads that
/// changed since, as the store gives them.
std::optional<EmailListRowImage> storedImage(const StoreFixture &files, qsizetype *changes = nullptr)
{
    // Reads through another openStore() call, not through the store that made the change, as a
    // fresh start would. Nothing comes back when the store has no usable image of this format.
    std::optional<EmailSQLiteStore::ListImageRead> read =
        files.openStore(owner)->loadListImage(EmailListRowImage::formatVersion);
    if (!read)
        return std::nullopt;
    // A payload the store hands over can still fail to parse, and that counts as having no image
    // as well.
    std::optional<EmailListRowImage> image = EmailListRowImage::read(read->payload);
    if (!image)
        return std::nullopt;
    // The day and zone are set before the changed rows are merged in, and match those listed()
    // uses, so kept rows and merged rows are shown for the same date.
    image->showOn(now, QTimeZone::utc());
    // The count is written only after the image was read, so a caller's starting value such as -1
    // stays in place when there is no image.
    if (changes)
        *changes = read->changedThreadIDs.size();
    if (read->changedThreadIDs.isEmpty())
        return image;
    // Only the changed threads and their messages are derived again. Their ids are passed along
    // with the rows, so a changed thread that yields no row can still be told from one that did
    // not change.
    EmailWorkspaceSnapshot changed;
    changed.threads = read->changedThreads;
    changed.messages = read->changedMessages;
    return image->withChanges(read->changedThreadIDs, listed(changed));
}

/// Whether a start of a new process would show from the image what the records loaded in full
/// show: every role of every row, and the sections.
void verifyImageAgreesWithRecords(const StoreFixture &files, qsizetype *changes = nullptr)
{
    // A failing check in this helper returns from the helper alone, so a caller that must not go
    // on has to ask QTest::currentTestFailed() afterwards.
    const std::optional<EmailListRowImage> image = storedImage(files, changes);
    QVERIFY(image);
    const EmailAllMailDerivationResult rows = listed(files.openStore(owner)->loadSnapshot());
    QCOMPARE(image->size(), rows.size());
    // Guards against an empty or tiny list, for which the loop below would agree without having
    // compared much.
    QVERIFY(rows.size() > 100);
    // The roles are taken from the enum's meta data, so a role added to the model later is
    // compared here without a change to this test.
    const QMetaEnum roles = QMetaEnum::fromType<EmailThreadRowListModel::Role>();
    for (qsizetype row = 0; row < rows.size(); ++row) {
        for (int k = 0; k < roles.keyCount(); ++k) {
            const auto role = EmailThreadRowListModel::Role(roles.value(k));
            const QVariant shown = image->data(row, role);
            const QVariant derived = EmailThreadRowListModel::roleValue(rows.rows().at(row), role);
            // Compared by hand instead of with QCOMPARE, so that a failure names the row, the role
            // and both values among thousands of comparisons.
            if (shown != derived)
                QFAIL(qPrintable(u"row %1, %2: %3 against %4"_s.arg(row).arg(QLatin1StringView(roles.key(k)),
                                                                             shown.toString(), derived.toString())));
        }
        // The hash held by the image must equal the one computed from the derived row, including
        // for rows that were merged in by withChanges().
        QCOMPARE(image->rowHash(row), EmailListRowImage::rowHash(rows.rows().at(row)));
    }
    QCOMPARE(image->sections(), rows.sections());
}

/// Changes the stored messages `ids` by `action` in place, as a user's action does.
void act(EmailSQLiteStore &store, const QStringList &ids, MailMessageAction action)
{
    // The snapshot is loaded before the in-place save, whose callback receives the stored messages
    // and a lookup from ids to positions in them.
    store.loadSnapshot();
    const auto changed = store.saveMessagesInPlace(
        [&](const ChunkedList<EmailMessageProjection> &stored,
            const EmailSQLiteStore::PositionsOf &positionsOf) -> std::optional<QList<EmailSQLiteStore::MessageChange>> {
            // Stored messages are read-only here. Each change pairs a position with a changed copy
            // of the message, and writing it is left to the store.
            QList<EmailSQLiteStore::MessageChange> changes;
            for (const qsizetype position : positionsOf(ids))
                changes.append({position, applying(stored.at(position), action)});
            return changes;
        },
        now.addingSeconds(60), false);
    // An unset result means nothing was saved in place. It is recorded as a failure here, next to
    // its cause, before any image is compared.
    QVERIFY(changed);
}

// Takes the first `count` matching messages in snapshot order, so "newest" rests on the store
// returning them newest first. The list is shorter when too few messages match.
QStringList newestInboxMessages(EmailSQLiteStore &store, qsizetype count)
{
    QStringList ids;
    for (const EmailMessageProjection &message : store.loadSnapshot().messages) {
        if (message.isArchivableInboxMessage() && ids.size() < count)
            ids.append(message.id);
    }
    return ids;
}

} // namespace

// Every test function builds its own StoreFixture, and so does every row of a data table, so no
// case starts from a database another case has changed.
class TestEmailListImageStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void imageAgreesWithTheRecordsAfterEveryChange_data()
    {
        // `change` selects the branch that alters the store, and `kept` says whether the image
        // written before it must still be usable afterwards.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a new page of mail") << u"page"_s << true;
        QTest::newRow("an archive") << u"archive"_s << true;
        QTest::newRow("a read and a flag") << u"read"_s << true;
        QTest::newRow("a whole save") << u"save"_s << true;
        QTest::newRow("a draft saved (no row changes)") << u"draft"_s << true;
        QTest::newRow("more changed threads than are brought up to date") << u"many"_s << false;
        QTest::newRow("a change by a build that notes none") << u"unnoted"_s << false;
        QTest::newRow("a store of an older build: no image table") << u"no table"_s << false;
        QTest::newRow("a store of an older build: an older format") << u"older format"_s << false;
    }

    // Each case runs the same steps: save and write an image, compare, change the store, compare
    // or expect nothing, then write the image anew and compare again.
    void imageAgreesWithTheRecordsAfterEveryChange()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        StoreFixture files;
        // The "many" case needs more threads than maximumListImageChanges, hence the larger
        // mailbox. The branch itself checks that the number is exceeded.
        const EmailWorkspaceSnapshot mailbox =
            EmailFixtureData::realisticMailboxSnapshot(change == u"many"_s ? 3000 : 1500, now);
        // The newest 200 messages arrive later, as a page.
        ChunkedList<EmailMessageProjection> older;
        // With 1500 messages, indexes 0 to 199 go to the page and the other 1300 are saved first.
        // With 3000 it is 200 and 2800.
        ChunkedList<EmailMessageProjection> page;
        for (qsizetype index = 0; index < mailbox.messages.size(); ++index)
            (index < 200 ? page : older).append(mailbox.messages.at(index));
        {
            auto store = files.openStore(owner);
            store->saveSnapshot(
                EmailWorkspaceSnapshot::make(older, EmailProjectionBuilder::threads(older), {}, {}, now), false);
            QVERIFY(writeImage(*store));
        }
        verifyImageAgreesWithRecords(files);
        // Stops here if the untouched image already disagrees, since the change below would then
        // say nothing about its own effect.
        if (QTest::currentTestFailed())
            return;

        auto store = files.openStore(owner);
        if (change == u"page"_s) {
            store->loadSnapshot();
            // In place where it can be, else as the whole merge saves it.
            if (!store->mergeMessagesInPlace(page, now.addingSeconds(30), false))
                store->saveSnapshot(mailbox, false);
        } else if (change == u"archive"_s) {
            act(*store, newestInboxMessages(*store, 3), MailMessageAction::archive);
        } else if (change == u"read"_s) {
            // The first two messages are marked read and the other two flagged, in two separate
            // saves, so the changes noted for the image have to add up over more than one save.
            const QStringList ids = newestInboxMessages(*store, 4);
            act(*store, ids.mid(0, 2), MailMessageAction::markRead);
            act(*store, ids.mid(2), MailMessageAction::flag);
        } else if (change == u"save"_s) {
            // Saves the full mailbox over the 1300 older messages, so the 200 held back arrive
            // through a whole save instead of a merge.
            store->saveSnapshot(mailbox, false);
        } else if (change == u"draft"_s) {
            // Only the snapshot's date differs, so the save must note no changed thread while the
            // image stays usable.
            EmailWorkspaceSnapshot withDraft = store->loadSnapshot();
            withDraft.updatedAt = now.addingSeconds(90);
            store->saveSnapshot(withDraft, false);
            store->updateDrafts({});
        } else if (change == u"many"_s) {
            // Every message read or unread again: a whole save of more threads than an image is
            // brought up to date by.
            ChunkedList<EmailMessageProjection> read;
            // Each message is copied and its unread flag flipped, so every thread differs from the
            // one the image was made from.
            for (EmailMessageProjection message : store->loadSnapshot().messages) {
                message.isUnread = !message.isUnread;
                read.append(std::move(message));
            }
            // Without this, a smaller fixture could leave the image usable and the case would no
            // longer test the limit.
            QVERIFY(store->loadSnapshot().threads.size() > EmailSQLiteStore::maximumListImageChanges);
            store->saveSnapshot(EmailWorkspaceSnapshot::make(read, EmailProjectionBuilder::threads(read), {}, {},
                                                             now.addingSeconds(60)),
                                false);
        } else {
            // The store is let go before the database is edited by hand and opened again
            // afterwards, so it meets the edited state as a later start would.
            store.reset();
            RawDatabase raw(files.databasePath());
            // A dropped table has to be back after reopening, because writeImage() must succeed
            // below. A revision raised without a note leaves a gap between image and store, and a
            // format lowered by one no longer matches formatVersion.
            if (change == u"no table"_s)
                raw.exec("DROP TABLE list_images");
            else if (change == u"unnoted"_s)
                raw.exec("UPDATE state SET revision = revision + 1");
            else
                raw.exec("UPDATE list_images SET format = format - 1");
            store = files.openStore(owner);
        }
        if (kept) {
            // Behind the store, and brought up to date by the threads that changed since.
            qsizetype changes = -1;
            verifyImageAgreesWithRecords(files, &changes);
            // Every kept change must bring in at least one thread, except the draft, where the
            // count has to be 0.
            QCOMPARE(changes > 0, change != u"draft"_s);
            if (QTest::currentTestFailed())
                return;
        } else {
            // Stale or unreadable: never shown.
            QVERIFY(!storedImage(files));
        }
        // Written again from the records once they are whole, with nothing left to bring in.
        QVERIFY(writeImage(*store));
        // Starts at -1 so that a count that was never filled in cannot pass for the 0 expected
        // below.
        qsizetype changes = -1;
        verifyImageAgreesWithRecords(files, &changes);
        QCOMPARE(changes, 0);
    }

    void anImageOfAMovedRevisionIsNotWritten()
    {
        StoreFixture files;
        auto store = files.openStore(owner);
        store->saveSnapshot(EmailFixtureData::realisticMailboxSnapshot(300, now), false);
        store->loadSnapshot();
        // Revision and payload are taken before the message is marked read, so both belong to a
        // state the store has left by the time the write is tried.
        const qint64 revision = *store->cachedSnapshotRevision();
        const QByteArray payload = EmailListRowImage::encode(listed(store->loadSnapshot()), {});
        act(*store, newestInboxMessages(*store, 1), MailMessageAction::markRead);
        QVERIFY(!store->writeListImage(revision, EmailListRowImage::formatVersion, payload));
        // No image was written earlier in this test, so finding one would mean the refused write
        // had still left something behind.
        QVERIFY(!storedImage(files));
    }

    void signingOutDropsTheImage_data()
    {
        QTest::addColumn<bool>("wholeOwner");
        QTest::newRow("the owner's data") << true;
        QTest::newRow("the mail cache") << false;
    }

    void signingOutDropsTheImage()
    {
        QFETCH(bool, wholeOwner);
        StoreFixture files;
        auto store = files.openStore(owner);
        auto other = files.openStore(u"other@example.org"_s);
        // Both owners share one database file and each gets an image, so a purge that is not
        // limited to its owner would show up below.
        for (EmailSQLiteStore *each : {store.get(), other.get()}) {
            each->saveSnapshot(EmailFixtureData::realisticMailboxSnapshot(300, now), false);
            QVERIFY(writeImage(*each));
        }
        if (wholeOwner)
            store->purgeOwnerData();
        else
            store->purgeMailCache();
        QVERIFY(!store->loadListImage(EmailListRowImage::formatVersion));
        RawDatabase raw(files.databasePath());
        // Counted with raw SQL across owners: two images were written and one must remain. This
        // shows that the row is gone, not merely hidden from its owner.
        QCOMPARE(raw.value("SELECT COUNT(*) FROM list_images"), u"1"_s);
        // Its notes of changes go with it.
        QCOMPARE(raw.value("SELECT COUNT(*) FROM list_image_changes_noted"), u"1"_s);
        // Another owner's image stays theirs.
        QVERIFY(other->loadListImage(EmailListRowImage::formatVersion));
    }

    void theImageIsSealedAndBoundToItsRevision()
    {
        StoreFixture files;
        EmailWorkspaceSnapshot mailbox = EmailFixtureData::realisticMailboxSnapshot(300, now);
        auto store = files.openStore(owner);
        store->saveSnapshot(mailbox, false);
        QVERIFY(writeImage(*store));
        {
            RawDatabase raw(files.databasePath());
            const QByteArray payload = raw.blob("SELECT payload FROM list_images");
            QVERIFY(!payload.isEmpty());
            const QString subject = mailbox.threads.at(0).subject.toString();
            // Looks for the subject as the UTF-16 bytes a QString holds, two per code unit, so a
            // subject of 10 units is searched for as 20 bytes.
            QVERIFY(!payload.contains(QByteArray(reinterpret_cast<const char *>(subject.utf16()), subject.size() * 2)));
            // Numbers moved to the owner's next revision do not make it that revision's image.
            raw.exec("UPDATE state SET revision = revision + 1");
            // With the state, the image and the notes all raised by one, the plain numbers agree
            // with each other again. The refusal below can therefore only come from what is sealed
            // in the payload.
            raw.exec("UPDATE list_images SET revision = revision + 1");
            raw.exec("UPDATE list_image_changes_noted SET revision = revision + 1");
        }
        QVERIFY(!files.openStore(owner)->loadListImage(EmailListRowImage::formatVersion));
    }
};

QTEST_GUILESS_MAIN(TestEmailListImageStore)
#include "tst_EmailListImageStore.moc"
