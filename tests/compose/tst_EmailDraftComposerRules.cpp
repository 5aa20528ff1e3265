/*
 * Checks the decisions behind the compose window as plain functions: values go in, and a flag, a
 * text or a status comes out. Small builders make a draft, an account and a send entry that the
 * rules accept, and the tables then change a detail or two per row, so neighbouring rows show what
 * tips the answer. There is no window, workspace or state shared between tests, so they can run in
 * any order. A change to a rule or its wording shows up here as a failing row with a name.
 */
#include "core/compose/EmailDraftComposerRules.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

using Rules = EmailDraftComposerRules;
// The data tables below have columns of these types, which Qt Test handles through the meta-type
// system. The macro specialises a Qt template, so it has to stay at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(EmailDraftStatus)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(EmailCompositionKind)
Q_DECLARE_METATYPE(EmailDraftComposerRules::CompactSendStatus)

namespace {

// By default the draft is sendable as it stands: prepared, with no approval needed. Its accountId
// "acct" has to match an account in the list, and its HTML body is the one the unsavedChanges rows
// compare with.
EmailDraftWorkItem draft(EmailDraftStatus status = EmailDraftStatus::prepared, bool requiresApproval = false)
{
    EmailDraftWorkItem d;
    d.id = u"draft:1"_s;
    d.accountId = u"acct"_s;
    d.provider = MailProvider::gmail;
    d.to = {u"ann@x.com"_s, u"bob@x.com"_s};
    d.subject = u"Plans"_s;
    d.plainText = u"Hello"_s;
    d.htmlBody = u"<p>Hello</p>"_s;
    d.status = status;
    d.requiresApproval = requiresApproval;
    return d;
}

EmailBackendAccount account(const QString &id, const QString &status)
{
    EmailBackendAccount a;
    a.id = id;
    a.provider = MailProvider::gmail;
    a.email = id + u"@x.com"_s;
    a.status = status;
    return a;
}

// A failed send that may be retried. The entry's id and the id of the send inside it are different
// values, and the retry rules compare the draft with both.
EmailMailCommandEntry entry()
{
    EmailMailCommandEntry e;
    e.id = u"native-send-1"_s;
    e.action = u"send"_s;
    MailSendCommandResponse::Command send;
    send.id = QString(64, u'c');
    send.status = u"failed"_s;
    send.canRetry = true;
    e.send = send;
    return e;
}

} // namespace

// Qt Test pairs the functions by name: it runs the one ending in _data first and then calls its
// partner once per row.
class TstEmailDraftComposerRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unsavedChanges_data();
    void unsavedChanges();
    void recipientsThatAreNoAddress_data();
    void recipientsThatAreNoAddress();
    void emptySubjectOrBodyQuestion_data();
    void emptySubjectOrBodyQuestion();
    void windowTitle_data();
    void windowTitle();
    void sendDisabled_data();
    void sendDisabled();
    void statusPresentation_data();
    void statusPresentation();
    void discardIntentHidesApprovalAndError();
    void retryButtonAndNote();
};

void TstEmailDraftComposerRules::unsavedChanges_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<std::optional<QString>>("html");
    QTest::addColumn<bool>("changed");

    // Equal to the HTML of draft(), so rows that use it differ from the stored draft in the
    // recipients alone.
    const std::optional<QString> html(u"<p>Hello</p>"_s);
    QTest::newRow("as opened") << u"ann@x.com, bob@x.com"_s << html << false;
    // Recipients are compared as parsed lists, not as text: a semicolon, a line feed or a comma at
    // the end still gives the same two addresses.
    QTest::newRow("semicolon, no space") << u"ann@x.com;bob@x.com"_s << html << false;
    QTest::newRow("line feed and trailing comma") << u"ann@x.com\nbob@x.com,"_s << html << false;
    QTest::newRow("third address") << u"ann@x.com, bob@x.com, cy@x.com"_s << html << true;
    // The order is part of the list, so the same two addresses swapped count as a change.
    QTest::newRow("order changed") << u"bob@x.com, ann@x.com"_s << html << true;
    // The stored draft has an HTML body, so both a missing one and an empty one differ from it.
    QTest::newRow("html absent") << u"ann@x.com, bob@x.com"_s << std::optional<QString>() << true;
    QTest::newRow("html empty") << u"ann@x.com, bob@x.com"_s << std::optional(QString(u""_s)) << true;
}

void TstEmailDraftComposerRules::unsavedChanges()
{
    QFETCH(QString, to);
    QFETCH(std::optional<QString>, html);
    QFETCH(bool, changed);
    EmailComposerFields fields = EmailComposerFields::of(draft());
    // Fixes the starting text, a list joined with ", ", before the row's values replace it. The
    // other fields keep the draft's content and can't cause a change.
    QCOMPARE(fields.to, u"ann@x.com, bob@x.com"_s);
    fields.to = to;
    fields.htmlBody = html;
    QCOMPARE(Rules::hasUnsavedChanges(fields, draft()), changed);
}

void TstEmailDraftComposerRules::recipientsThatAreNoAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("nonAddresses");
    QTest::addColumn<QString>("sentence");

    QTest::newRow("bare addresses") << u"ann@x.com; bob@example.co.uk"_s << QStringList() << QString();
    // The comma inside the quotes belongs to the name and does not end the entry, and the
    // separator at the end adds no empty one.
    QTest::newRow("quoted name with a comma")
        << u"\"Day, Carol\" <carol@example.com>, "_s << QStringList() << QString();
    QTest::newRow("name without quotes") << u"Bob Stone <bob@example.com>"_s << QStringList() << QString();
    // Only the faulty entry is reported; the valid address before it is left out of both the list
    // and the sentence.
    QTest::newRow("a name alone") << u"ann@x.com, bob"_s << QStringList{u"bob"_s}
                                  << u"\u201Cbob\u201D is not an email address. Correct it to send this message."_s;
    QTest::newRow("no domain") << u"bob@"_s << QStringList{u"bob@"_s}
                               << u"\u201Cbob@\u201D is not an email address. Correct it to send this message."_s;
    // The send would pick the address out of the text and drop the rest without a word.
    QTest::newRow("address with trailing words")
        << u"bob@example.com please"_s << QStringList{u"bob@example.com please"_s}
        << u"\u201Cbob@example.com please\u201D is not an email address. "
           "Correct it to send this message."_s;
    QTest::newRow("empty angle brackets") << u"Bob <>"_s << QStringList{u"Bob <>"_s}
                                          << u"\u201CBob <>\u201D is not an email address. Correct it to send this "
                                             "message."_s;
    // The comma splits this into two entries, so the sentence turns to the plural. The entries are
    // quoted as typed, markup and NUL included. The string literal knows its length, so the NUL
    // does not cut it short, and the escape takes exactly four digits, which leaves the "b" as a
    // letter.
    QTest::newRow("markup and a NUL") << u"<img src=x><b>x, a\u0000b@x.com"_s
                                      << QStringList{u"<img src=x><b>x"_s, u"a\u0000b@x.com"_s}
                                      << u"\u201C<img src=x><b>x\u201D, \u201Ca\u0000b@x.com\u201D are not email "
                                         "addresses. Correct them to send this message."_s;
    // Separators with nothing between them make no entries, so an empty recipient field is not
    // reported as a wrong address.
    QTest::newRow("only separators") << u" , ; \n"_s << QStringList() << QString();
}

void TstEmailDraftComposerRules::recipientsThatAreNoAddress()
{
    QFETCH(QString, text);
    QFETCH(QStringList, nonAddresses);
    QFETCH(QString, sentence);
    QCOMPARE(Rules::nonAddresses(text), nonAddresses);
    // An empty list gives an empty sentence, so the caller needs no separate test for the valid
    // case.
    QCOMPARE(Rules::nonAddressText(Rules::nonAddresses(text)), sentence);
}

void TstEmailDraftComposerRules::emptySubjectOrBodyQuestion_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("question");

    QTest::newRow("both written") << u"Lunch"_s << u"At one?"_s << QString();
    // Blank means nothing but white space: spaces and line feeds count as no subject, and the next
    // row holds the body to the same rule.
    QTest::newRow("blank subject") << u"  \n"_s << u"At one?"_s << u"Send this message without a subject?"_s;
    QTest::newRow("blank body") << u"Lunch"_s << u"\n\n "_s << u"Send this message with an empty body?"_s;
    // When both are missing they are asked about in one question instead of two in a row.
    QTest::newRow("neither") << QString() << QString()
                             << u"Send this message without a subject and with an empty body?"_s;
}

void TstEmailDraftComposerRules::emptySubjectOrBodyQuestion()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(QString, question);
    // An empty question means that the send can go ahead without asking.
    QCOMPARE(Rules::emptyPartsQuestion(subject, body), question);
}

void TstEmailDraftComposerRules::windowTitle_data()
{
    QTest::addColumn<EmailCompositionKind>("kind");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("title");

    // The subject is trimmed before it is judged, so three spaces count as none and the kind of
    // message gives the title.
    QTest::newRow("reply, blank subject") << EmailCompositionKind::reply << u"   "_s << u"Reply"_s;
    QTest::newRow("new, empty subject") << EmailCompositionKind::newMessage << QString() << u"New Message"_s;
    QTest::newRow("reply all") << EmailCompositionKind::replyAll << QString() << u"Reply All"_s;
    QTest::newRow("forward") << EmailCompositionKind::forward << QString() << u"Forward"_s;
    QTest::newRow("prepared reply") << EmailCompositionKind::preparedReply << u"\n"_s << u"Prepared Reply"_s;
    // With text in the subject the kind no longer matters: this reply is titled "Lunch", not
    // "Reply".
    QTest::newRow("subject trimmed") << EmailCompositionKind::reply << u"  Lunch \n"_s << u"Lunch"_s;
}

void TstEmailDraftComposerRules::windowTitle()
{
    QFETCH(EmailCompositionKind, kind);
    QFETCH(QString, subject);
    QFETCH(QString, title);
    EmailDraftWorkItem d = draft();
    d.kind = kind;
    d.subject = subject;
    QCOMPARE(Rules::windowTitle(d), title);
}

void TstEmailDraftComposerRules::sendDisabled_data()
{
    QTest::addColumn<EmailDraftStatus>("status");
    QTest::addColumn<bool>("requiresApproval");
    QTest::addColumn<QString>("accountStatus"); // empty: the account is not listed
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<bool>("approvalButtons");

    using S = EmailDraftStatus;
    QTest::newRow("no approval needed, prepared")
        << S::prepared << false << u"connected"_s << false << false << false << false;
    // Without a need for approval, a failed draft may be sent again directly. The row "blocked by
    // the journal" has the same values apart from the block, which turns Send off.
    QTest::newRow("no approval needed, failed")
        << S::failed << false << u"connected"_s << false << false << false << false;
    // The account status is compared without regard to letter case.
    QTest::newRow("account status in capitals")
        << S::approved << false << u"Connected"_s << false << false << false << false;
    QTest::newRow("account disconnected")
        << S::prepared << false << u"disconnected"_s << false << false << true << false;
    QTest::newRow("account missing") << S::prepared << false << QString() << false << false << true << false;
    QTest::newRow("blocked by the journal") << S::failed << false << u"connected"_s << true << false << true << false;
    QTest::newRow("sending") << S::sending << false << u"connected"_s << false << false << true << false;
    // The draft needs approval, yet no approval buttons show: while the outcome of a send is open,
    // approving again has no place.
    QTest::newRow("uncertain") << S::uncertain << true << u"connected"_s << false << false << true << false;
    QTest::newRow("sent") << S::sent << true << u"connected"_s << false << false << true << false;
    QTest::newRow("needs approval, prepared")
        << S::prepared << true << u"connected"_s << false << false << true << true;
    // Read together with the next row: the same approved draft with an unsaved edit loses Send and
    // gets the approval buttons back, since the approval does not cover the new text.
    QTest::newRow("needs approval, approved")
        << S::approved << true << u"connected"_s << false << false << false << false;
    QTest::newRow("approved, edited since") << S::approved << true << u"connected"_s << false << true << true << true;
    QTest::newRow("needs approval, failed") << S::failed << true << u"connected"_s << false << false << true << true;
    // A rejected draft offers neither Send nor the approval buttons, unlike the prepared and
    // failed ones that need approval.
    QTest::newRow("needs approval, rejected")
        << S::rejected << true << u"connected"_s << false << false << true << false;
}

void TstEmailDraftComposerRules::sendDisabled()
{
    QFETCH(EmailDraftStatus, status);
    QFETCH(bool, requiresApproval);
    QFETCH(QString, accountStatus);
    QFETCH(bool, blocked);
    QFETCH(bool, unsaved);
    QFETCH(bool, disabled);
    QFETCH(bool, approvalButtons);
    // A second account is connected in all rows. A rule that was content with any connected
    // account would wrongly enable Send in the rows where "acct" is missing or disconnected.
    QList<EmailBackendAccount> accounts{account(u"other"_s, u"connected"_s)};
    if (!accountStatus.isEmpty())
        accounts.append(account(u"acct"_s, accountStatus));
    const EmailDraftWorkItem d = draft(status, requiresApproval);
    QCOMPARE(Rules::isSendDisabled(d, blocked, accounts, unsaved), disabled);
    QCOMPARE(Rules::showsApprovalButtons(d, std::nullopt, unsaved), approvalButtons);
    // The tooltip is worked out from the draft alone, so the block, the accounts and unsaved edits
    // do not alter it.
    QCOMPARE(Rules::sendToolTip(d),
             requiresApproval && status != EmailDraftStatus::approved ? u"Approve this draft to enable sending"_s
                                                                      : u"Send (Ctrl+Return)"_s);
}

void TstEmailDraftComposerRules::statusPresentation_data()
{
    QTest::addColumn<EmailDraftStatus>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<Rules::CompactSendStatus>("compact");
    QTest::addColumn<bool>("entrylessCheck");

    using S = EmailDraftStatus;
    using C = Rules::CompactSendStatus;
    QTest::newRow("prepared") << S::prepared << u"Prepared draft. Review and approve it before sending."_s
                              << u"sparkles"_s << C::none << false;
    QTest::newRow("approved") << S::approved << u"Approved \u2014 ready to send."_s << u"checkmark.seal.fill"_s
                              << C::none << false;
    QTest::newRow("sending") << S::sending << u"Sending this approved draft\u2026"_s << u"sparkles"_s << C::sending
                             << true;
    // Sending and uncertain are the two states whose outcome is still open, so these rows offer a
    // status check even with no entry loaded.
    QTest::newRow("uncertain") << S::uncertain
                               << u"The send result is unconfirmed. Check status before taking further action."_s
                               << u"sparkles"_s << C::unconfirmed << true;
    QTest::newRow("sent") << S::sent << u"Email provider accepted this message. Recipient delivery is not confirmed."_s
                          << u"checkmark.seal.fill"_s << C::accepted << false;
    // The banner text is the same as for a prepared draft; it is the compact status that tells of
    // the failure.
    QTest::newRow("failed") << S::failed << u"Prepared draft. Review and approve it before sending."_s << u"sparkles"_s
                            << C::failed << false;
    QTest::newRow("rejected") << S::rejected << u"Rejected. Close this draft or edit and approve it again."_s
                              << u"sparkles"_s << C::none << false;
}

void TstEmailDraftComposerRules::statusPresentation()
{
    QFETCH(EmailDraftStatus, status);
    QFETCH(QString, message);
    QFETCH(QString, symbol);
    QFETCH(Rules::CompactSendStatus, compact);
    QFETCH(bool, entrylessCheck);
    const EmailDraftWorkItem d = draft(status, true);
    QCOMPARE(Rules::approvalStatusMessage(status), message);
    QCOMPARE(Rules::approvalStatusSymbol(status), symbol);
    // No entry is passed here, so the compact status rests on the draft's own status.
    QCOMPARE(Rules::compactSendStatus(d, std::nullopt), compact);
    QCOMPARE(Rules::showsEntrylessStatusCheck(d, std::nullopt), entrylessCheck);
    // Once the entry is loaded its section takes the place of the entry-less check.
    QVERIFY(!Rules::showsEntrylessStatusCheck(d, entry()));
}

// A recorded intent to discard replaces the send as the thing the user has to deal with. The same
// draft is tested with and without it, so the intent alone explains why the banner, the error line
// and the buttons go.
void TstEmailDraftComposerRules::discardIntentHidesApprovalAndError()
{
    EmailDraftWorkItem d = draft(EmailDraftStatus::failed, true);
    d.errorMessage = u"Send failed."_s;
    EmailMailCommandEntry withDiscard = entry();
    QVERIFY(Rules::showsApprovalBanner(d, entry()));
    QVERIFY(Rules::showsErrorLine(d, entry()));
    QVERIFY(Rules::showsApprovalButtons(d, entry(), false));
    // An intent with default values is enough: the rules ask whether there is one, not what it
    // holds.
    withDiscard.discardIntent = EmailDraftDiscardIntent{};
    QVERIFY(!Rules::showsApprovalBanner(d, withDiscard));
    QVERIFY(!Rules::showsErrorLine(d, withDiscard));
    QVERIFY(!Rules::showsApprovalButtons(d, withDiscard, false));
    // The failed status of the draft gives way: without the intent the statusPresentation row
    // "failed" expects C::failed. The retry is hidden as well, although the entry still says that
    // it can be retried.
    QCOMPARE(Rules::compactSendStatus(d, withDiscard), Rules::CompactSendStatus::savedLocally);
    QVERIFY(!Rules::showsPrepareRetry(d, withDiscard));
}

void TstEmailDraftComposerRules::retryButtonAndNote()
{
    EmailDraftWorkItem d = draft(EmailDraftStatus::failed);
    EmailMailCommandEntry e = entry();
    QVERIFY(Rules::showsPrepareRetry(d, e));
    // The draft names no send that it retries, so the note stays off whatever the second argument
    // says.
    QVERIFY(!Rules::showsRetryReady(d, true));
    QCOMPARE(Rules::relatedSendText(e), QString());

    // Once prepared, the button goes and the note shows.
    d.sendRetryOf = e.send->id;
    d.sendOperationID = u"native-send-2"_s;
    QVERIFY(!Rules::showsPrepareRetry(d, e));
    QVERIFY(Rules::showsRetryReady(d, false));
    // An attempt whose operation was not renewed is offered again.
    d.sendOperationID = e.id;
    QVERIFY(Rules::showsPrepareRetry(d, e));

    // The draft is left in the state that offered the button a moment ago, so the related send
    // alone takes it away: another attempt is on record, and a retry might send the message twice.
    // Its status is put into the text as it is.
    e.relatedSend = e.send;
    e.relatedSend->status = u"accepted"_s;
    QVERIFY(!Rules::showsPrepareRetry(d, e));
    QCOMPARE(Rules::relatedSendText(e),
             u"Another send attempt was recorded (accepted). Your draft is preserved; this receipt does not confirm "
             "your edits were sent."_s);
}

// The rules work on plain values, so no GUI application is started.
QTEST_GUILESS_MAIN(TstEmailDraftComposerRules)
#include "tst_EmailDraftComposerRules.moc"
