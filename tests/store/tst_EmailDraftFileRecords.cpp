/*
 * Checks how EmailSQLiteStore turns its drafts into a backup and takes them back. Drafts go in
 * through updateDrafts(), exportDraftBackup() returns either a restorable backup with attachment
 * bytes (true) or a text export (false), and restoreDraftBackup() loads the former into a second
 * store of the same owner. Separate database folders under one fixture play the two devices, and
 * init() replaces that fixture before each test. Where a test needs rows or values that the public
 * calls do not offer, it goes through Access while holding the store's lock.
 */
#include "core/store/EmailDraftBackup.h"

#include "EmailSQLiteStoreAccess.h"
#include "StoreFixture.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailSQLiteStore.h"
#include "json/JsonReader.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>

#include <memory>

using namespace halvic;
using Access = halvic::test::EmailSQLiteStoreAccess;
using namespace Qt::StringLiterals;

namespace {

const QString owner = u"user_1:personal"_s;
const QString tooMuchText =
    u"This device has more draft data than one safe export can contain (1,000 retained drafts or 25 MiB). No file was created and all drafts are preserved."_s;
const QString unsavedText =
    u"Some draft edits are not saved yet or changed during export. No file was created. Wait for attachments and draft saving to finish, then try again."_s;

EmailDraftWorkItem makeDraft(const QString &id)
{
    EmailDraftWorkItem draft;
    draft.id = id;
    draft.sourceThreadID = u"new:"_s + id;
    draft.accountId = u"acct-1"_s;
    draft.provider = MailProvider::gmail;
    draft.to = {u"ada@example.com"_s};
    draft.subject = u"Subject "_s + id;
    draft.plainText = u"Body"_s;
    draft.status = EmailDraftStatus::approved;
    draft.updatedAt = Date::fromEpochMilliseconds(1'765'000'000'000);
    return draft;
}

// Runs the body and returns the message of what it throws, or a null string if it throws nothing.
// A check that the result differs from tooMuchText therefore passes both on success and on some
// other refusal.
QString refusalOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const StorageError &error) {
        return error.message;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace

class TstEmailDraftFileRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void exportsOnlyWhatIsStored();
    void refusesOverTheCeilingsBeforeReading();
    void restoresAsUnapprovedDrafts();
    void restoreIsAllOrNothing();

private:
    std::unique_ptr<EmailSQLiteStore> makeStore(const QString &name);
    EmailDraftWorkItem withPlainAttachment(EmailDraftWorkItem draft, const QString &id, const QByteArray &bytes);
    void insertRawDrafts(EmailSQLiteStore &store, int count, qint64 payloadBytes, int firstIndex = 0);

    std::unique_ptr<test::StoreFixture> m_fixture;
};

void TstEmailDraftFileRecords::init()
{
    m_fixture = std::make_unique<test::StoreFixture>();
}

// The owner is the same for every store made here and just the folder differs, which is why a
// backup from "source" can be decoded by "target".
std::unique_ptr<EmailSQLiteStore> TstEmailDraftFileRecords::makeStore(const QString &name)
{
    return m_fixture->openStore(owner, name + u"/mail.sqlite"_s);
}

// Writes the bytes unsealed to a file named after the id and appends a reference to it. The unset
// last member, the protection version, marks the file as plain. Ids must differ within a test, or
// one file overwrites another.
EmailDraftWorkItem TstEmailDraftFileRecords::withPlainAttachment(EmailDraftWorkItem draft, const QString &id,
                                                                 const QByteArray &bytes)
{
    const QString path = m_fixture->path(id + u".bin"_s);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    draft.attachments.append(
        {id, id + u".pdf"_s, u"application/pdf"_s, bytes.size(), path, u"upload-"_s + id, std::nullopt});
    return draft;
}

// Puts rows straight into the records table, past the store's own sealing, so their number and
// payload size can be set exactly. firstIndex keeps a second batch from reusing the entity ids of
// the first.
void TstEmailDraftFileRecords::insertRawDrafts(EmailSQLiteStore &store, int count, qint64 payloadBytes, int firstIndex)
{
    std::lock_guard guard(Access::lock(store));
    Access::openDatabase(store);
    Access::runImmediateTransaction(store, [&] {
        for (int i = 0; i < count; ++i) {
            auto statement = Access::prepare(
                store,
                u"INSERT INTO records(owner, kind, entity_id, account_id, sort_value, payload, protection_version) "
                "VALUES (?, 'draft', ?, 'acct-1', 0, ?, 1)"_s,
                {owner, u"raw-%1"_s.arg(firstIndex + i)});
            // The list above fills the first two placeholders, so the payload is the third.
            statement.bindBlob(3, QByteArray(payloadBytes, 'x'));
            statement.stepToDone();
        }
    });
}

void TstEmailDraftFileRecords::exportsOnlyWhatIsStored()
{
    auto store = makeStore(u"a"_s);
    const EmailDraftWorkItem held = withPlainAttachment(makeDraft(u"d1"_s), u"att-1"_s, "bytes");
    const EmailDraftWorkItem onlyStored = makeDraft(u"d2"_s);
    store->updateDrafts({held, onlyStored});

    // The stored copy of the attachment is sealed while the window still names the plain file.
    const auto backup = store->exportDraftBackup({held}, true);
    // One draft was passed in but two are stored, and both are exported: the argument is compared
    // with the stored rows and does not choose among them.
    QCOMPARE(backup.draftCount, 2);
    const EmailDraftBackup decoded = EmailDraftBackup::decode(backup.data, owner);
    QCOMPARE(decoded.drafts.size(), 2);
    QCOMPARE(std::count_if(
                 decoded.drafts.cbegin(), decoded.drafts.cend(),
                 [](const auto &d) { return d.attachments.size() == 1 && d.attachments.first().bytes == "bytes"; }),
             1);

    const auto text = store->exportDraftBackup({held}, false);
    QCOMPARE(text.draftCount, 2);
    QVERIFY(text.data.contains("\"restorableBackup\": false"));

    // Same id but other text than the stored row. An unknown id, as with d9 below, gets the same
    // refusal.
    EmailDraftWorkItem edited = held;
    edited.plainText = u"Not saved yet"_s;
    QCOMPARE(refusalOf([&] { store->exportDraftBackup({edited}, true); }), unsavedText);
    QCOMPARE(refusalOf([&] { store->exportDraftBackup({makeDraft(u"d9"_s)}, false); }), unsavedText);
    // Every copy equals the stored d2, so the length of the list, one over 1,000, is what gets it
    // refused.
    QList<EmailDraftWorkItem> tooMany(1'001, onlyStored);
    QCOMPARE(refusalOf([&] { store->exportDraftBackup(tooMany, false); }), tooMuchText);
}

void TstEmailDraftFileRecords::refusesOverTheCeilingsBeforeReading()
{
    // The rows cannot be opened, so only a ceiling that is checked first yields its own text.
    auto atCount = makeStore(u"count"_s);
    // Exactly 1,000 rows is still allowed. The one added below, raw-1000, is the first too many.
    insertRawDrafts(*atCount, 1'000, 10);
    QVERIFY(refusalOf([&] { atCount->exportDraftBackup({}, false); }) != tooMuchText);
    insertRawDrafts(*atCount, 1, 10, 1'000);
    QCOMPARE(refusalOf([&] { atCount->exportDraftBackup({}, false); }), tooMuchText);

    auto atBytes = makeStore(u"bytes"_s);
    // Two payloads of 13,107,200 bytes make 26,214,400, which is exactly 25 MiB. The single byte
    // appended below goes over it.
    insertRawDrafts(*atBytes, 2, 13'107'200);
    QVERIFY(refusalOf([&] { atBytes->exportDraftBackup({}, true); }) != tooMuchText);
    {
        std::lock_guard guard(Access::lock(*atBytes));
        Access::execute(*atBytes, u"UPDATE records SET payload = payload || 'x' WHERE entity_id = 'raw-0'"_s);
    }
    QCOMPARE(refusalOf([&] { atBytes->exportDraftBackup({}, true); }), tooMuchText);
}

void TstEmailDraftFileRecords::restoresAsUnapprovedDrafts()
{
    auto source = makeStore(u"source"_s);
    // A failed draft with a send operation id, whose send may need checking. It must come back as
    // uncertain with a new error text, while the approved draft without such an id comes back as
    // prepared.
    EmailDraftWorkItem intention = withPlainAttachment(makeDraft(u"d1"_s), u"att-1"_s, "first");
    intention.status = EmailDraftStatus::failed;
    intention.sendOperationID = u"native-send-1"_s;
    intention.errorMessage = u"The provider did not accept this send."_s;
    const EmailDraftWorkItem plain = withPlainAttachment(makeDraft(u"d2"_s), u"att-2"_s, "second");
    source->updateDrafts({intention, plain});
    const QByteArray file = source->exportDraftBackup({}, true).data;

    auto target = makeStore(u"target"_s);
    const auto result = target->restoreDraftBackup(file);
    QCOMPARE(result.skipped, 0);
    QCOMPARE(result.restored.size(), 2);
    for (const EmailDraftWorkItem &draft : result.restored) {
        QVERIFY(draft.requiresApproval);
        const EmailDraftAttachment &attachment = draft.attachments.first();
        QCOMPARE(attachment.localProtectionVersion, 1);
        QVERIFY(attachment.localFilePath.startsWith(m_fixture->path(u"target/"_s)));
        QFile sealed(attachment.localFilePath);
        QVERIFY(sealed.open(QIODevice::ReadOnly));
        // Opening with the target's own encryption shows that the attachment was sealed again for
        // this store, not copied over in its source form.
        const QByteArray bytes = target->encryption().open(sealed.readAll(), u"attachment"_s, attachment.id, QString());
        QCOMPARE(bytes, draft.id == u"d1"_s ? QByteArray("first") : QByteArray("second"));
    }
    // The order of the restored drafts is not relied on; d1 is looked up by id and d2 is the other
    // one.
    const EmailDraftWorkItem restoredIntention = result.restored.at(result.restored.at(0).id == u"d1"_s ? 0 : 1);
    const EmailDraftWorkItem restoredPlain = result.restored.at(result.restored.at(0).id == u"d1"_s ? 1 : 0);
    QCOMPARE(restoredIntention.status, EmailDraftStatus::uncertain);
    QCOMPARE(restoredIntention.errorMessage,
             u"Restored send intention. Check its original send status before continuing."_s);
    // The send intention keeps its upload id, whereas the plain draft loses it and has just the
    // restored local file.
    QCOMPARE(restoredIntention.attachments.first().uploadId, u"upload-att-1"_s);
    QCOMPARE(restoredPlain.status, EmailDraftStatus::prepared);
    QCOMPARE(restoredPlain.errorMessage, std::nullopt);
    QCOMPARE(restoredPlain.attachments.first().uploadId, std::nullopt);
    QCOMPARE(target->loadSnapshot().drafts.size(), 2);

    // Everything is stored already: nothing is replaced and the state does not move.
    const qint64 revisionBefore = [&] {
        std::lock_guard guard(Access::lock(*target));
        return Access::prepare(*target, u"SELECT revision FROM state WHERE owner = ?"_s, {owner}).singleInt64(-1);
    }();
    const auto again = target->restoreDraftBackup(file);
    QCOMPARE(again.restored.size(), 0);
    QCOMPARE(again.skipped, 2);
    // Declared after target, so the lock is released before the store is destroyed at the end of
    // the test.
    std::lock_guard guard(Access::lock(*target));
    QCOMPARE(Access::prepare(*target, u"SELECT revision FROM state WHERE owner = ?"_s, {owner}).singleInt64(-1),
             revisionBefore);
}

void TstEmailDraftFileRecords::restoreIsAllOrNothing()
{
    auto source = makeStore(u"source"_s);
    QList<EmailDraftWorkItem> ten;
    for (int i = 0; i < 10; ++i)
        ten.append(withPlainAttachment(makeDraft(u"backup-%1"_s.arg(i)), u"att-%1"_s.arg(i), "x"));
    source->updateDrafts(ten);
    const QByteArray file = source->exportDraftBackup({}, true).data;

    auto target = makeStore(u"target"_s);
    QList<EmailDraftWorkItem> existing;
    // With 995 drafts here and ten in the backup the total would be 1,005. Five would still fit,
    // but the restore must refuse all ten.
    for (int i = 0; i < 995; ++i)
        existing.append(makeDraft(u"local-%1"_s.arg(i)));
    target->updateDrafts(existing);

    QCOMPARE(refusalOf([&] { target->restoreDraftBackup(file); }), tooMuchText);
    QCOMPARE(target->loadSnapshot().drafts.size(), 995);
    // The attachment folder lies beside the encryption marker file. The local drafts have no
    // attachments, so a file found here could only be left over from the refused restore.
    const QDir attachments(QFileInfo(target->encryption().markerURL().toLocalFile()).path() + u"/draft-attachments"_s);
    QCOMPARE(attachments.entryList(QDir::Files).size(), 0);

    QByteArray damaged = file;
    // Losing one byte is enough to be refused. The message names the damage although the backup
    // would also exceed the ceiling, so the damage is found first.
    damaged.chop(1);
    QCOMPARE(
        refusalOf([&] { target->restoreDraftBackup(damaged); }),
        u"This draft backup is incomplete, damaged, or belongs to another Halvic account. No drafts were restored."_s);
    QCOMPARE(target->loadSnapshot().drafts.size(), 995);
}

QTEST_GUILESS_MAIN(TstEmailDraftFileRecords)
#include "tst_EmailDraftFileRecords.moc"
