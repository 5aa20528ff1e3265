// The discard review sheet's model: what it shows of the provider draft, and the one
// confirmation with its outcomes.
#include "commands/HistoryFixture.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;

// The model talks to a recording host, so each test reads the order of steps from the host's call
// list and the outcome from the model's properties and signals.
class TstEmailDraftDiscardReviewViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void senderLine_data();
    void senderLine();
    void showsTheDraftAsPlainText();
    void confirmation_data();
    void confirmation();
    void aSecondPressStartsNothing();
};

// The sender line takes the first of address, name and account id that is available. A draft whose
// account is not among the connections still shows its id, and a draft with no account leaves only
// the label.
void TstEmailDraftDiscardReviewViewModel::senderLine_data()
{
    QTest::addColumn<QList<EmailBackendAccount>>("connections");
    QTest::addColumn<std::optional<QString>>("accountId");
    QTest::addColumn<QString>("expected");
    const std::optional<QString> nine = u"acct-9"_s;
    QTest::newRow("the account's address")
        << QList{connection(u"acct-1"_s, u"a@example.com"_s, {}), connection(u"acct-9"_s, u"me@example.com"_s, u"Me"_s)}
        << nine << u"From: me@example.com"_s;
    QTest::newRow("its name without an address")
        << QList{connection(u"acct-9"_s, QString(), u"Me"_s)} << nine << u"From: Me"_s;
    QTest::newRow("its id without either")
        << QList{connection(u"acct-9"_s, QString(), {})} << nine << u"From: acct-9"_s;
    QTest::newRow("no such account") << QList{connection(u"acct-1"_s, u"a@example.com"_s, {})} << nine
                                     << u"From: acct-9"_s;
    QTest::newRow("no account on the draft")
        << QList{connection(u"acct-9"_s, u"me@example.com"_s, {})} << std::optional<QString>() << u"From: "_s;
}

void TstEmailDraftDiscardReviewViewModel::senderLine()
{
    QFETCH(QList<EmailBackendAccount>, connections);
    QFETCH(std::optional<QString>, accountId);
    QFETCH(QString, expected);
    auto host = std::make_shared<RecordingDiscardHost>();
    host->connections = connections;
    EmailDraftDiscardReview review = sampleReview();
    review.item.accountId = accountId;
    EmailDraftDiscardReviewViewModel model(review, host);
    QCOMPARE(model.senderText(), expected);
}

void TstEmailDraftDiscardReviewViewModel::showsTheDraftAsPlainText()
{
    auto host = std::make_shared<RecordingDiscardHost>();
    EmailDraftDiscardReview review = sampleReview();
    EmailDraftDiscardReviewViewModel model(review, host);
    // The markup in the second recipient and in the subject must come back character for
    // character, as text and not as something to be interpreted.
    QCOMPARE(model.toText(), u"To: bob@example.com, <script>carol@example.com</script>"_s);
    QCOMPARE(model.ccText(), u"Cc: dan@example.com"_s);
    // Without hidden copies the whole line is empty, label included. The To line differs: with no
    // recipients it still shows "To: ", as checked on the second model below.
    QCOMPARE(model.bccText(), QString());
    QCOMPARE(model.subject(), u"<i>Plan</i> for Q3"_s);
    QCOMPARE(model.bodyText(), u"Hello team"_s); // the HTML body reduced to text, its script dropped
    QCOMPARE(model.attachmentLines(), (QStringList{u"budget.xlsx · 20480 bytes"_s, u"empty.txt · 0 bytes"_s}));

    // An HTML body of nothing but whitespace counts as missing, so the plain text is shown in its
    // place.
    review.item.bodyHtml = u"  \n"_s;
    review.item.to.clear();
    review.item.attachments.clear();
    EmailDraftDiscardReviewViewModel blank(review, host);
    QCOMPARE(blank.bodyText(), u"Plain body"_s);
    QCOMPARE(blank.toText(), u"To: "_s);
    QVERIFY(blank.attachmentLines().isEmpty());
}

// A confirmation validates the editor, saves, validates again and only then discards. After a
// failure that recorded no intent, one more validation decides between showing the error and
// closing the sheet.
void TstEmailDraftDiscardReviewViewModel::confirmation_data()
{
    QTest::addColumn<QList<bool>>("editor"); // validatesEditor's answers in turn
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("recordsIntent");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("dismissed");
    QTest::addColumn<QString>("error");

    const QString refused =
        u"Some draft edits are not saved yet or changed during export. No file was created. Wait for "
        u"attachments and draft saving to finish, then try again."_s;
    const QString discard = u"discard draft:new:1"_s;
    QTest::newRow("success") << QList{true, true} << QString() << false
                             << QStringList{u"validate"_s, u"save"_s, u"validate"_s, discard} << true << QString();
    QTest::newRow("the editor is no longer current")
        << QList{false} << QString() << false << QStringList{u"validate"_s} << false << QString();
    // The second answer stops the run before the discard. The third finds the editor gone as well,
    // so the sheet closes without an error, since nothing is left to correct.
    QTest::newRow("the editor went away before the task")
        << QList{true, false, false} << QString() << false
        << QStringList{u"validate"_s, u"save"_s, u"validate"_s, u"validate"_s} << true << QString();
    QTest::newRow("refused before the journal")
        << QList{true, true, true} << refused << false
        << QStringList{u"validate"_s, u"save"_s, u"validate"_s, discard, u"validate"_s} << false << refused;
    // Once the intent is recorded, the sheet closes although the discard failed. The error is not
    // shown here, and the editor is not asked a third time.
    QTest::newRow("failed after the intent was recorded")
        << QList{true, true} << u"Discard is unconfirmed."_s << true
        << QStringList{u"validate"_s, u"save"_s, u"validate"_s, discard} << true << QString();
    // The same refusal as two rows above, but the last answer is false, so the sheet closes and
    // the message is dropped.
    QTest::newRow("failed, and the editor went away")
        << QList{true, true, false} << refused << false
        << QStringList{u"validate"_s, u"save"_s, u"validate"_s, discard, u"validate"_s} << true << QString();
}

void TstEmailDraftDiscardReviewViewModel::confirmation()
{
    QFETCH(QList<bool>, editor);
    QFETCH(QString, failure);
    QFETCH(bool, recordsIntent);
    QFETCH(QStringList, calls);
    QFETCH(bool, dismissed);
    QFETCH(QString, error);

    auto host = std::make_shared<RecordingDiscardHost>();
    host->editorAnswers = editor;
    host->editorCurrent = editor.last();
    if (!failure.isEmpty())
        host->failure = failure;
    host->recordsIntent = recordsIntent;
    host->entry = failedOutlookSend();
    EmailDraftDiscardReviewViewModel model(sampleReview(), host);
    QSignalSpy dismiss(&model, &EmailDraftDiscardReviewViewModel::dismissRequested);
    model.confirm();
    // The calls are compared straight after confirm() with no waiting, so with this host the whole
    // sequence has to finish within the call.
    QCOMPARE(host->calls, calls);
    QCOMPARE(dismiss.count(), dismissed ? 1 : 0);
    QCOMPARE(model.error(), error);
    // A sheet that stays open must be usable again; the confirming state may outlast the run only
    // when dismissal was requested.
    QVERIFY(!model.confirming() || dismissed);
}

void TstEmailDraftDiscardReviewViewModel::aSecondPressStartsNothing()
{
    auto host = std::make_shared<RecordingDiscardHost>();
    // The slow host keeps the first confirmation pending, which gives the second press and the
    // cancel something to collide with.
    host->slow = true;
    host->failure = u"Offline."_s;
    EmailDraftDiscardReviewViewModel model(sampleReview(), host);
    QSignalSpy dismiss(&model, &EmailDraftDiscardReviewViewModel::dismissRequested);
    model.confirm();
    QVERIFY(model.confirming());
    model.confirm();
    model.cancel(); // the sheet cannot be closed while it confirms
    QCOMPARE(host->calls.count(u"discard draft:new:1"_s), 1);
    // Waiting runs the event loop until the host's failure arrives. The earlier cancel was ignored
    // and not put off, so no dismissal follows.
    QTRY_VERIFY(!model.confirming());
    QCOMPARE(model.error(), u"Offline."_s);
    QCOMPARE(dismiss.count(), 0);
    // A second confirmation clears the text first.
    QSignalSpy errors(&model, &EmailDraftDiscardReviewViewModel::errorChanged);
    // The old message has to vanish at once, before the host answers. That makes two changes in
    // all: from "Offline." to empty and back again.
    model.confirm();
    QCOMPARE(model.error(), QString());
    QTRY_COMPARE(model.error(), u"Offline."_s);
    QCOMPARE(errors.count(), 2);
    // With no confirmation running, the same call now closes the sheet, so the count goes from 0
    // to 1.
    model.cancel();
    QCOMPARE(dismiss.count(), 1);
}

QTEST_GUILESS_MAIN(TstEmailDraftDiscardReviewViewModel)
#include "tst_EmailDraftDiscardReviewViewModel.moc"
