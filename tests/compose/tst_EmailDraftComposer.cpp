/*
 * Checks when the composer writes the edits in its fields to the stored draft, and when it has to
 * leave the draft alone. A fake workspace holds the draft and counts or records what reaches it;
 * init seeds it and makeComposer opens a composer on a copy of the draft. The tests then change
 * fields, save, approve, reject or end the session, and compare the stored draft, the write count
 * and the number of close requests. A test that needs a draft in another state must store it
 * before it calls makeComposer, as the composer takes its copy at construction.
 */
#include "FakeComposeWorkspace.h"
#include "core/compose/EmailDraftComposer.h"

#include <QtCore/QElapsedTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

namespace {

// The error text is set whatever the status, so a test can see whether a save kept or cleared it.
// The id is the one that makeComposer looks up.
EmailDraftWorkItem draft(EmailDraftStatus status = EmailDraftStatus::prepared)
{
    EmailDraftWorkItem d;
    d.id = u"draft:new:1"_s;
    d.kind = EmailCompositionKind::newMessage;
    d.accountId = u"acct"_s;
    d.provider = MailProvider::gmail;
    d.to = {u"ann@x.com"_s, u"bob@x.com"_s};
    d.subject = u"Plans"_s;
    d.plainText = u"Hello"_s;
    d.htmlBody = u"<p>Hello</p>"_s;
    d.status = status;
    d.errorMessage = u"Earlier failure."_s;
    return d;
}

} // namespace

class TstEmailDraftComposer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void openingShowsTheDraftAndWritesNothing();
    void everyWriteIsGuarded_data();
    void everyWriteIsGuarded();
    void editedApprovalGoesBackToPrepared();
    void savesLeaveLockedDraftsAlone_data();
    void savesLeaveLockedDraftsAlone();
    void flushSkipsRejectedButSaveDoesNot();
    void anEditIsWrittenWithinASecond_data();
    void anEditIsWrittenWithinASecond();
    void typingOnIsWrittenAsItGoes();
    void approveCoversTheEditedContent();
    void rejectClosesWithoutSaving();
    void windowThatOutlivedItsSessionCloses();
    void signedOutEditsAreKeptAndSavedForTheSameOwner();
    void suggestionsFollowTheFocusedField();
    void accountSwitchOnlyAfterShown();
    void theDiscardReviewIsPresentedAndConfirmedOnce();

private:
    // Passing false hands the composer an empty ownership check, the case of a window that can't
    // prove whose draft it edits.
    std::unique_ptr<EmailDraftComposer> makeComposer(bool withScope = true);

    // The composers are locals of the test functions and hold a plain pointer to this workspace,
    // which is replaced at the next init, after they are gone.
    std::unique_ptr<FakeComposeWorkspace> m_workspace;
    int m_closes = 0;
};

// Runs before each test function and each data row, so write counts, recorded calls and closes
// start afresh. The account's id matches the draft's accountId, which makes it the sending
// account.
void TstEmailDraftComposer::init()
{
    m_workspace = std::make_unique<FakeComposeWorkspace>();
    m_workspace->put(draft());
    EmailBackendAccount a;
    a.id = u"acct"_s;
    a.email = u"me@x.com"_s;
    a.status = u"connected"_s;
    m_workspace->accounts = {a};
    m_closes = 0;
}

std::unique_ptr<EmailDraftComposer> TstEmailDraftComposer::makeComposer(bool withScope)
{
    // The close callback counts and destroys nothing. That lets a test go on using a composer that
    // has asked to be closed and check that its late writes are refused.
    auto composer = std::make_unique<EmailDraftComposer>(m_workspace.get(), *m_workspace->draft(u"draft:new:1"_s),
                                                         withScope ? m_workspace->draftEditorOwnership()
                                                                   : EmailComposeWorkspace::OwnershipCheck(),
                                                         [this] { ++m_closes; });
    // Appearing is part of opening: the composer loads the send entry here, or asks to be closed
    // when it has no valid ownership.
    composer->appear();
    return composer;
}

void TstEmailDraftComposer::openingShowsTheDraftAndWritesNothing()
{
    auto composer = makeComposer();
    QCOMPARE(composer->to(), u"ann@x.com, bob@x.com"_s);
    QVERIFY(composer->isEditorCurrent());
    // A flush with no edit behind it has nothing to write; a write here would alter a draft merely
    // by opening it.
    composer->flushIfChanged();
    QCOMPARE(m_workspace->upserts, 0);
    QVERIFY(m_workspace->calls.contains(u"loadSendEntry"_s));
    QCOMPARE(m_closes, 0);
}

void TstEmailDraftComposer::everyWriteIsGuarded_data()
{
    QTest::addColumn<QString>("action");
    for (const char *action : {"save", "approve", "reject", "send", "remove", "attach"})
        QTest::newRow(action) << QString::fromLatin1(action);
}

// Each row makes an edit and then one action, so a write that slipped past the guard would have
// something to store.
void TstEmailDraftComposer::everyWriteIsGuarded()
{
    QFETCH(QString, action);
    auto composer = makeComposer(false); // no ownership check: a silent no-op everywhere
    QCOMPARE(m_closes, 1); // and the window closes itself on appearance
    composer->setSubject(u"Changed"_s);
    int sends = 0;
    // Stands in for the hook that starts a send, so an attempt is counted here.
    composer->startBackgroundSend = [&](const QString &) { ++sends; };
    if (action == u"save")
        composer->saveDraft();
    else if (action == u"approve")
        composer->approve();
    else if (action == u"reject")
        composer->reject();
    else if (action == u"send")
        composer->send();
    else if (action == u"remove")
        composer->removeAttachment(u"a"_s);
    else
        composer->attachFiles({QUrl::fromLocalFile(u"/tmp/x"_s)});
    QCOMPARE(m_workspace->upserts, 0);
    QCOMPARE(sends, 0);
    // The four counts can't be negative, so a sum of zero proves that none of these calls was
    // made.
    QCOMPARE(m_workspace->calls.filter(u"approve"_s).size() + m_workspace->calls.filter(u"reject"_s).size()
                 + m_workspace->calls.filter(u"remove:"_s).size() + m_workspace->calls.filter(u"attach:"_s).size(),
             0);
    // The edit stays in the composer; the stored subject is still the one from draft().
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->subject, u"Plans"_s);
}

void TstEmailDraftComposer::editedApprovalGoesBackToPrepared()
{
    m_workspace->put(draft(EmailDraftStatus::approved));
    auto composer = makeComposer();
    // Reformatting the recipients is no change: the approval stands, the save still stamps.
    composer->setTo(u"ann@x.com;bob@x.com"_s);
    // Both spellings parse to the same two addresses in the same order. The upsert count still
    // goes to 1, because an explicit save writes even when nothing changed.
    composer->saveDraft();
    QCOMPARE(m_workspace->upserts, 1);
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->status, EmailDraftStatus::approved);
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->errorMessage, std::optional(u"Earlier failure."_s));
    // A third address is a change: back to prepared, error cleared.
    composer->setTo(u"ann@x.com, bob@x.com, cy@x.com"_s);
    composer->saveDraft();
    const EmailDraftWorkItem saved = *m_workspace->draft(u"draft:new:1"_s);
    QCOMPARE(saved.status, EmailDraftStatus::prepared);
    // The old error belonged to the content before the change, so it goes together with the
    // approval.
    QCOMPARE(saved.errorMessage, std::nullopt);
    QCOMPARE(saved.to, (QStringList{u"ann@x.com"_s, u"bob@x.com"_s, u"cy@x.com"_s}));
}

void TstEmailDraftComposer::savesLeaveLockedDraftsAlone_data()
{
    QTest::addColumn<EmailDraftStatus>("status");
    QTest::newRow("sending") << EmailDraftStatus::sending;
    QTest::newRow("uncertain") << EmailDraftStatus::uncertain;
    QTest::newRow("sent") << EmailDraftStatus::sent;
}

// In these states the message is on its way, may have gone out or has gone out, so the stored
// draft has to stay what was sent. The setter still takes the text; it is the three ways of
// writing that are refused.
void TstEmailDraftComposer::savesLeaveLockedDraftsAlone()
{
    QFETCH(EmailDraftStatus, status);
    m_workspace->put(draft(status));
    auto composer = makeComposer();
    QVERIFY(composer->locked());
    composer->setSubject(u"Edited while sending"_s);
    composer->saveDraft();
    composer->flushIfChanged();
    composer->approve();
    QCOMPARE(m_workspace->upserts, 0);
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->status, status);
}

// A flush runs without the user asking, so it must not revive a rejected draft. An explicit save
// does, and brings the draft back to prepared.
void TstEmailDraftComposer::flushSkipsRejectedButSaveDoesNot()
{
    m_workspace->put(draft(EmailDraftStatus::rejected));
    auto composer = makeComposer();
    composer->setSubject(u"Another try"_s);
    composer->flushIfChanged();
    QCOMPARE(m_workspace->upserts, 0);
    composer->saveDraft();
    QCOMPARE(m_workspace->upserts, 1);
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->status, EmailDraftStatus::prepared);
    // The workspace's flush of its editors reaches the composer too.
    composer->setSubject(u"Third try"_s);
    // The save above made the draft prepared, so this flush is no longer held back by the
    // rejection and writes the new subject.
    m_workspace->flushEditors();
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->subject, u"Third try"_s);
}

void TstEmailDraftComposer::anEditIsWrittenWithinASecond_data()
{
    QTest::addColumn<QString>("field");
    for (const char *field : {"to", "cc", "bcc", "subject", "body"})
        QTest::newRow(field) << QString::fromLatin1(field);
}

void TstEmailDraftComposer::anEditIsWrittenWithinASecond()
{
    QFETCH(QString, field);
    auto composer = makeComposer();
    const auto stored = [this, &field] {
        const EmailDraftWorkItem saved = *m_workspace->draft(u"draft:new:1"_s);
        if (field == u"to")
            return saved.to.join(u',');
        if (field == u"cc")
            return saved.cc.join(u',');
        if (field == u"bcc")
            return saved.bcc.join(u',');
        return field == u"subject" ? saved.subject : saved.plainText;
    };
    // One value serves the five rows: it is a valid address for the recipient fields and ordinary
    // text for the subject and body.
    const QString typed = u"eve@x.com"_s;
    if (field == u"to")
        composer->setTo(typed);
    else if (field == u"cc")
        composer->setCc(typed);
    else if (field == u"bcc")
        composer->setBcc(typed);
    else if (field == u"subject")
        composer->setSubject(typed);
    else
        composer->setBody(typed, QVariant());
    // Nothing else saves it: no focus change, no close.
    QTRY_COMPARE_WITH_TIMEOUT(stored(), typed, 1000);
    // One edit, one write. The count is checked again a second later, when a timer that kept
    // running would have written once more.
    QCOMPARE(m_workspace->upserts, 1);
    // Nothing more to write: the timer writes nothing again.
    QTest::qWait(1000);
    QCOMPARE(m_workspace->upserts, 1);
}

// Guards against a save timer that restarts at each key. With keys 100 ms apart, such a timer
// would not fire until the typing stopped.
void TstEmailDraftComposer::typingOnIsWrittenAsItGoes()
{
    auto composer = makeComposer();
    QString typed;
    QElapsedTimer clock;
    clock.start();
    // Ten keys a second for two seconds, each edit pushing no save back: the store is never more
    // than a second behind the window.
    QList<QPair<qint64, QString>> keys;
    // Twenty keys, "a" to "t", 100 ms apart. The wait processes events, without which the
    // composer's timer could not fire.
    for (int key = 0; key < 20; ++key) {
        typed += QChar(u'a' + key);
        composer->setSubject(typed);
        keys.append({clock.elapsed(), typed});
        QTest::qWait(100);
        const QString saved = m_workspace->draft(u"draft:new:1"_s)->subject;
        const qint64 now = clock.elapsed();
        // Keys older than a second must be in the store. At about 1200 ms those are the ones typed
        // before 200 ms, "a" and "ab", so the stored subject must start with "ab". A prefix is
        // enough, since later keys may be saved already.
        for (const auto &[at, text] : std::as_const(keys)) {
            if (now - at > 1000)
                QVERIFY2(saved.startsWith(text),
                         qPrintable(u"%1 ms after \"%2\" the store holds \"%3\""_s.arg(now - at).arg(text, saved)));
        }
    }
    // The last keys are younger than a second when the loop ends, so the full text gets its own
    // second to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(m_workspace->draft(u"draft:new:1"_s)->subject, typed, 1000);
    // Fewer writes than keys: the saves gather the keys typed meanwhile.
    QVERIFY2(m_workspace->upserts < 20, qPrintable(QString::number(m_workspace->upserts)));
}

// An approval holds for the content that was approved. An unsaved edit is enough to turn Send off
// and bring the approval buttons back, and approving again stores the edit and the approval
// together.
void TstEmailDraftComposer::approveCoversTheEditedContent()
{
    EmailDraftWorkItem approved = draft(EmailDraftStatus::approved);
    approved.requiresApproval = true;
    m_workspace->put(approved);
    auto composer = makeComposer();
    QVERIFY(!composer->showsApprovalButtons());
    QVERIFY(!composer->sendDisabled());
    // Nothing is saved at this point: the buttons follow the difference between the fields and the
    // draft.
    composer->setSubject(u"Edited"_s);
    QVERIFY(composer->showsApprovalButtons());
    QVERIFY(composer->sendDisabled());
    composer->approve();
    const EmailDraftWorkItem saved = *m_workspace->draft(u"draft:new:1"_s);
    QCOMPARE(saved.subject, u"Edited"_s);
    QCOMPARE(saved.status, EmailDraftStatus::approved);
    QVERIFY(!composer->sendDisabled());
}

void TstEmailDraftComposer::rejectClosesWithoutSaving()
{
    auto composer = makeComposer();
    composer->setSubject(u"Not kept"_s);
    // Rejecting changes the stored status without an upsert, so the edited subject is dropped and
    // the old one stays.
    composer->reject();
    QCOMPARE(m_workspace->upserts, 0);
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->status, EmailDraftStatus::rejected);
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->subject, u"Plans"_s);
    QCOMPARE(m_closes, 1);
}

void TstEmailDraftComposer::windowThatOutlivedItsSessionCloses()
{
    auto composer = makeComposer();
    // The window has no unsaved text at this moment, so it can close at once when another owner
    // takes over.
    m_workspace->endSession(u"user-2:personal"_s, true); // another owner signed in
    QCOMPARE(m_closes, 1);
    composer->setSubject(u"Late"_s);
    composer->saveDraft();
    QCOMPARE(m_workspace->upserts, 0);
    // Its disappearance flush is refused too.
    composer->disappear();
    QCOMPARE(m_workspace->upserts, 0);
    // The composer had registered itself as an editor. Once it has disappeared nothing may be left
    // for a later flush of the editors to call.
    QVERIFY(m_workspace->registrations.isEmpty());
}

void TstEmailDraftComposer::signedOutEditsAreKeptAndSavedForTheSameOwner()
{
    auto composer = makeComposer();
    // Withdraws the authorisation without announcing the end of the session, so the composer finds
    // out at its next save and shows the notice.
    m_workspace->authorized = false; // the session lapses; the window is still open
    composer->setSubject(u"Typed while signed out"_s);
    composer->saveDraft();
    QCOMPARE(m_workspace->upserts, 0);
    QCOMPARE(composer->unsavedNotice(), EmailDraftComposer::unsavedNoticeText);
    // No owner at all is different from another owner: the same person may come back, so the
    // window stays open with its text.
    m_workspace->endSession(std::nullopt, false);
    QCOMPARE(m_closes, 0); // the text stays on screen
    QCOMPARE(composer->subject(), u"Typed while signed out"_s);
    // Another owner never receives it.
    m_workspace->endSession(u"user-2:personal"_s, true);
    QCOMPARE(m_workspace->upserts, 0);
    m_workspace->endSession(u"user-1:personal"_s, true);
    // No save is called here. The return of the first owner is what writes the kept edit, and the
    // notice then goes away.
    QCOMPARE(m_workspace->upserts, 1);
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->subject, u"Typed while signed out"_s);
    QVERIFY(composer->unsavedNotice().isEmpty());
    QVERIFY(composer->isEditorCurrent());
}

void TstEmailDraftComposer::suggestionsFollowTheFocusedField()
{
    m_workspace->index = EmailContactSuggestionIndex(
        {EmailContactSuggestion::make(u"j@x.com"_s, u"Doe, John"_s, {u"Mail sender"_s}, 6, std::nullopt),
         EmailContactSuggestion::make(u"jo@y.org"_s, std::nullopt, {}, 1, std::nullopt)});
    auto composer = makeComposer();
    composer->setCc(u"jo"_s);
    QCOMPARE(composer->suggestions()->count(), 0); // no field focused
    composer->setFocusedAddressField(EmailDraftComposer::CcField);
    QCOMPARE(composer->suggestions()->count(), 2);
    // The address prefix (1000) ranks above the name's inside (320).
    QCOMPARE(composer->suggestions()->keyAt(0), u"jo@y.org"_s);
    QCOMPARE(composer->suggestions()->rows().at(1).detail, u"Mail sender"_s);
    composer->applySuggestion(1);
    // The name contains a comma, so it is put in quotes to keep it from being read as two
    // recipients. The ", " at the end is ready for the next address, and as nothing is typed after
    // it there is nothing to suggest.
    QCOMPARE(composer->cc(), u"\"Doe, John\" <j@x.com>, "_s);
    QCOMPARE(composer->suggestions()->count(), 0);
    composer->saveDraft();
    // Saving parses the text back: the quoted comma does not split the entry and the separator at
    // the end adds no empty one.
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->cc, QStringList{u"\"Doe, John\" <j@x.com>"_s});
    composer->setFocusedAddressField(EmailDraftComposer::ToField);
    composer->dismissSuggestions(EmailDraftComposer::CcField); // not the focused one: no effect
    QCOMPARE(composer->focusedAddressField(), int(EmailDraftComposer::ToField));
    composer->dismissSuggestions(EmailDraftComposer::ToField);
    QCOMPARE(composer->focusedAddressField(), int(EmailDraftComposer::NoField));
}

void TstEmailDraftComposer::accountSwitchOnlyAfterShown()
{
    auto composer = makeComposer();
    QCOMPARE(composer->sendingAccounts()->count(), 1);
    QCOMPARE(composer->sendingAccounts()->rows().first().title, u"me@x.com (Gmail)"_s);
    composer->setSelectedAccountID(u"other"_s);
    // The choice is passed on to the workspace as a request; the composer does not rewrite the
    // draft by itself.
    QCOMPARE(m_workspace->calls.filter(u"account:other"_s).size(), 1);
    // A switch made elsewhere shows in the picker.
    m_workspace->drafts[u"draft:new:1"_s].accountId = u"third"_s;
    // The line above writes straight into the workspace's map, which announces nothing, so the
    // signal is sent by hand.
    Q_EMIT m_workspace->changed();
    QCOMPARE(composer->selectedAccountID(), u"third"_s);
}

void TstEmailDraftComposer::theDiscardReviewIsPresentedAndConfirmedOnce()
{
    EmailDraftDiscardReview review;
    review.entry.id = u"native-send-1"_s;
    review.item.id = u"draft:new:1"_s;
    review.item.subject = u"Provider copy"_s;
    m_workspace->review = review;
    auto composer = makeComposer();
    QVERIFY(!composer->discardReviewModel());
    composer->reviewProviderDraftForDiscard();
    // The review arrives after the call has returned, hence the wait. The pointer taken next is
    // good until the sheet closes.
    QTRY_VERIFY(composer->discardReviewModel());
    EmailDraftDiscardReviewViewModel *sheet = composer->discardReviewModel();
    QCOMPARE(sheet->subject(), u"Provider copy"_s);

    sheet->confirm();
    sheet->confirm(); // a second press while the first runs does nothing
    QTRY_VERIFY(!composer->discardReviewModel()); // the outcome closes the sheet
    QCOMPARE(m_workspace->calls.filter(u"confirmDraftDiscard:draft:new:1"_s).size(), 1);

    // Cancelling closes it without a discard.
    composer->reviewProviderDraftForDiscard();
    QTRY_VERIFY(composer->discardReviewModel());
    composer->discardReviewModel()->cancel();
    // A cancel has no outcome to wait for: the model is gone as soon as the call returns.
    QVERIFY(!composer->discardReviewModel());
    // The filter covers the whole test, so the one match is the discard confirmed earlier and the
    // cancel has added none.
    QCOMPARE(m_workspace->calls.filter(u"confirmDraftDiscard"_s).size(), 1);
}

// The composer is tested through its properties and methods alone, so a core application without a
// display is enough.
QTEST_GUILESS_MAIN(TstEmailDraftComposer)
#include "tst_EmailDraftComposer.moc"
