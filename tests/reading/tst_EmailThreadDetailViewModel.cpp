/*
 * Feeds a thread detail view model with small hand-made projections through setThread,
 * setDocuments and setMessages, then reads the outcome from its getters, the roles of its message
 * list or a signal spy. The order of the calls matters for the attachment pill, where the thread
 * supplies a count that the message cards later confirm or withdraw. Loading text depends on the
 * clock, so its test keeps the event loop running while it waits. The last pair of functions
 * checks the rule for the height of a message body, which needs no model.
 */
#include "core/reading/EmailAttachmentListModel.h"
#include "core/reading/EmailThreadDetailViewModel.h"
#include "core/reading/EmailThreadViewText.h"

#include <QtCore/QElapsedTimer>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;
using Role = EmailThreadMessageListModel::Role;

namespace {

// The id is woven into each text, so a failed comparison shows which message it came from. The
// blanks around the preview make trimming visible: "  preview m1  " has to come back as "preview
// m1".
EmailMessageProjection message(const QString &id)
{
    EmailMessageProjection m;
    m.id = id;
    m.sender = u"Ann <ann@example.com>"_s;
    m.snippet = u"snippet "_s + id;
    m.bodyPreview = QString(u"  preview "_s + id + u"  "_s);
    return m;
}

// The extension follows the content type: "invite" with text/calendar becomes "invite.ics", while
// other types give ".pdf". A size of 0 means that the size is not known.
EmailAttachmentProjection attachment(const QString &id, qint64 size, bool isInline = false,
                                     const QString &contentType = u"application/pdf"_s)
{
    EmailAttachmentProjection a;
    a.id = id;
    a.fileName = id + (contentType == u"text/calendar" ? u".ics"_s : u".pdf"_s);
    a.contentType = contentType;
    a.size = size;
    a.isInline = isInline;
    return a;
}

// No HTML part, just padded plain text: "  body of m1\n" is expected back as "body of m1" in the
// summary role.
EmailMessageContent content(const QString &id, QList<EmailAttachmentProjection> attachments = {})
{
    return EmailMessageContent::make(id, u"  body of "_s + id + u"\n"_s, std::nullopt, std::move(attachments), Date(1));
}

// Goes through index() and data() as a view would, so the tests see what a delegate gets.
QVariant role(const EmailThreadDetailViewModel &model, int row, Role r)
{
    return model.messages()->data(model.messages()->index(row), r);
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for its
// namesake, which then runs once per row.
class TstEmailThreadDetailViewModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headerPills();
    void layoutChoice();
    void cardsTextsAndAttachments();
    void attachmentsAreNamedBeforeTheBodyLoads();
    void attachmentPillCountsWhatTheCardsList_data();
    void attachmentPillCountsWhatTheCardsList();
    void loadingTextWaitsTwoHundredMilliseconds();
    void attachmentActionsReachTheOwner();
    void messageBodyHeight_data();
    void messageBodyHeight();
};

void TstEmailThreadDetailViewModel::headerPills()
{
    EmailThreadDetailViewModel model;
    auto thread = EmailThreadProjection::make(u"t"_s, MailProvider::outlook, u"acct"_s, {}, u"Subject"_s, {}, {},
                                              u"snip"_s, {}, Date(1), false, true, {u"Trash"_s});
    thread.attachmentCount = 1;
    model.setThread(thread, u"me@example.com"_s, u"teal"_s);
    QCOMPARE(model.providerLabel(), u"Outlook"_s);
    QCOMPARE(model.attachmentPillText(), u"1 attachment"_s);
    QVERIFY(model.isFlagged());
    QVERIFY(!model.showsTrashPill()); // only the exact label "trash"
    thread.labels = {u"trash"_s};
    thread.attachmentCount = 0;
    // Attached after the first setThread, so it counts just the two calls below. The first brings
    // new labels and a new count, the second an equal thread that must stay silent: one signal in
    // all.
    QSignalSpy changed(&model, &EmailThreadDetailViewModel::threadChanged);
    model.setThread(thread, u"me@example.com"_s, u"teal"_s);
    model.setThread(thread, u"me@example.com"_s, u"teal"_s);
    QCOMPARE(changed.size(), 1);
    QVERIFY(model.showsTrashPill());
    // A count of 0 gives an empty text, not "0 attachments".
    QVERIFY(model.attachmentPillText().isEmpty());
}

void TstEmailThreadDetailViewModel::layoutChoice()
{
    EmailThreadDetailViewModel model;
    QVERIFY(!model.usesWebLayout());
    // A default document lacks no body, but it has rendered no message either, and that rules out
    // the web layout.
    EmailThreadRenderDocument empty;
    model.setDocuments(empty, {});
    QVERIFY(!model.usesWebLayout());
    EmailThreadRenderDocument missing;
    // One missing body out of two is enough to keep the native layout.
    missing.renderedMessageCount = 2;
    missing.missingMessageIDs = {u"m2"_s};
    model.setDocuments(missing, {});
    QVERIFY(!model.usesWebLayout());
    EmailThreadRenderDocument complete;
    complete.renderedMessageCount = 2;
    complete.loadingMessageIDs = {u"m1"_s}; // still refetching: the present bodies show
    // The second argument is the list that preloadDocuments() hands back.
    model.setDocuments(complete, {complete});
    QVERIFY(model.usesWebLayout());
    QCOMPARE(model.preloadDocuments().size(), 1);

    // Native layout: summary cards until some body is loaded, then full cards.
    model.setMessages({message(u"m1"_s), message(u"m2"_s)}, {}, {});
    QVERIFY(!model.usesFullCards());
    // Contents are looked up by message id. Only m2 has one, and that already switches the model
    // to full cards.
    model.setMessages({message(u"m1"_s), message(u"m2"_s)}, {{u"m2"_s, content(u"m2"_s)}}, {});
    QVERIFY(model.usesFullCards());
}

void TstEmailThreadDetailViewModel::cardsTextsAndAttachments()
{
    EmailThreadDetailViewModel model;
    // The tester listens to the model's signals and fails the test on a breach of the item model
    // rules, so it has to exist before the first setMessages.
    QAbstractItemModelTester tester(model.messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto m1 = message(u"m1"_s);
    m1.recipients = {u"a@x.com"_s, u"b@x.com"_s};
    m1.ccRecipients = {u"c@x.com"_s};
    auto m2 = message(u"m2"_s);
    // Nothing is left of this preview after trimming, so the summary and the pending text both
    // have to come from the snippet.
    m2.bodyPreview = u"   "_s;
    // One known size, one unknown and one inline image. The unknown size is what suppresses the
    // byte total and the second size text further down.
    const QList<EmailAttachmentProjection> attachments{attachment(u"big"_s, 1000), attachment(u"unknown"_s, 0),
                                                       attachment(u"logo"_s, 10, true)};
    model.setMessages({m1, m2}, {{u"m1"_s, content(u"m1"_s, attachments)}}, {});

    QCOMPARE(model.messages()->rowCount(), 2);
    QCOMPARE(role(model, 0, Role::RecipientsTextRole).toString(), u"To: a@x.com, b@x.com"_s);
    // Without recipients the text is empty, not a bare "To: ".
    QCOMPARE(role(model, 1, Role::RecipientsTextRole).toString(), QString());
    QCOMPARE(role(model, 0, Role::CcTextRole).toString(), u"Cc: c@x.com"_s);
    QCOMPARE(role(model, 1, Role::CcTextRole).toString(), QString());
    QCOMPARE(role(model, 0, Role::SummaryTextRole).toString(), u"body of m1"_s);
    QCOMPARE(role(model, 1, Role::SummaryTextRole).toString(), u"snippet m2"_s); // blank preview falls through
    QCOMPARE(role(model, 1, Role::PendingTextRole).toString(), u"snippet m2"_s);

    // The role carries the list as a QObject pointer in a QVariant. The cast gives null for
    // another type, which the next check catches.
    auto *list = qobject_cast<EmailAttachmentListModel *>(role(model, 0, Role::AttachmentsRole).value<QObject *>());
    QVERIFY(list);
    QAbstractItemModelTester attachmentTester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(list->count(), 2); // the inline one is not shown
    QCOMPARE(list->summary(), u"2 files"_s); // one size unknown: no byte total
    QCOMPARE(list->data(list->index(0), EmailAttachmentListModel::BadgeLabelRole).toString(), u"PDF"_s);
    QVERIFY(list->data(list->index(1), EmailAttachmentListModel::SizeTextRole).toString().isEmpty());
    // A message without content has a null pointer here, not an empty list model.
    QVERIFY(role(model, 1, Role::AttachmentsRole).value<QObject *>() == nullptr);

    // Only inline attachments: no section.
    model.setMessages({m1, m2}, {{u"m1"_s, content(u"m1"_s, {attachment(u"logo"_s, 10, true)})}}, {});
    QVERIFY(role(model, 0, Role::AttachmentsRole).value<QObject *>() == nullptr);
}

// A message the attachment pill counts names its attachments before its body is loaded (the
// synthetic mailbox never loads one), and the loaded list takes their place.
void TstEmailThreadDetailViewModel::attachmentsAreNamedBeforeTheBodyLoads()
{
    EmailThreadDetailViewModel model;
    QAbstractItemModelTester tester(model.messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto withFiles = message(u"m1"_s);
    // The flag and the hints belong to the message itself, so they are known while the contents
    // are still empty.
    withFiles.hasAttachments = true;
    withFiles.attachmentHints = {u"report.pdf"_s, u"figures.csv"_s};
    const auto plain = message(u"m2"_s);
    auto thread = EmailThreadProjection::make(u"t"_s, MailProvider::gmail, u"acct"_s, {}, u"Subject"_s, {}, {},
                                              u"snip"_s, {u"m1"_s, u"m2"_s}, Date(1), false, false, {});
    // One, although the message names two files: the pill repeats the thread's figure and does not
    // count hints.
    thread.attachmentCount = 1;
    model.setThread(thread, u"me@example.com"_s, u"blue"_s);
    model.setMessages({withFiles, plain}, {}, {});
    QCOMPARE(model.attachmentPillText(), u"1 attachment"_s);
    QCOMPARE(role(model, 0, Role::AttachmentHintsTextRole).toString(), u"Attachments: report.pdf, figures.csv"_s);
    QCOMPARE(role(model, 1, Role::AttachmentHintsTextRole).toString(), QString());

    // The loaded list names one file where the hints named two. It still replaces them entirely.
    model.setMessages({withFiles, plain}, {{u"m1"_s, content(u"m1"_s, {attachment(u"report"_s, 10)})}}, {});
    QCOMPARE(role(model, 0, Role::AttachmentHintsTextRole).toString(), QString());
    QVERIFY(role(model, 0, Role::AttachmentsRole).value<QObject *>() != nullptr);
}

// The pill keeps the thread's count but leads somewhere: it is left out once every card is known
// and none lists an attachment (bodies whose only attachments are inline show them in the body).
void TstEmailThreadDetailViewModel::attachmentPillCountsWhatTheCardsList_data()
{
    QTest::addColumn<QList<bool>>("flagged"); // the listing's hasAttachments of m1, m2
    QTest::addColumn<QList<int>>("loaded"); // per message: -1 not loaded, else how many files besides one inline
    QTest::addColumn<QString>("pill");
    QTest::newRow("listing only") << QList<bool>{true, false} << QList<int>{-1, -1} << u"1 attachment"_s;
    QTest::newRow("body with a file") << QList<bool>{true, false} << QList<int>{1, -1} << u"1 attachment"_s;
    // m1 is known to hold just an inline image and m2 is not flagged, so no card can list a file.
    // The pill goes although m2 is not loaded.
    QTest::newRow("body with only inline") << QList<bool>{true, false} << QList<int>{0, -1} << QString();
    QTest::newRow("all bodies inline only") << QList<bool>{true, true} << QList<int>{0, 0} << QString();
    QTest::newRow("one of two inline only") << QList<bool>{true, true} << QList<int>{0, 2} << u"2 attachments"_s;
    // m2 may still turn out to list a file, so the pill stays, with the thread's full count of 2.
    QTest::newRow("inline only, other unloaded") << QList<bool>{true, true} << QList<int>{0, -1} << u"2 attachments"_s;
}

void TstEmailThreadDetailViewModel::attachmentPillCountsWhatTheCardsList()
{
    QFETCH(QList<bool>, flagged);
    QFETCH(QList<int>, loaded);
    QFETCH(QString, pill);
    EmailThreadDetailViewModel model;
    ChunkedList<EmailMessageProjection> messages;
    QHash<QString, EmailMessageContent> contents;
    auto thread = EmailThreadProjection::make(u"t"_s, MailProvider::gmail, u"acct"_s, {}, u"Subject"_s, {}, {},
                                              u"snip"_s, {u"m1"_s, u"m2"_s}, Date(1), false, false, {});
    // Builds m1 and m2 from the row. For {true, true} and {0, 2} the thread's count becomes 2, m1
    // gets the inline logo alone, and m2 gets the logo with file0 and file1.
    for (int i = 0; i < 2; ++i) {
        auto m = message(u"m"_s + QString::number(i + 1));
        m.hasAttachments = flagged.at(i);
        thread.attachmentCount += flagged.at(i) ? 1 : 0;
        messages.append(m);
        // A negative number keeps the message out of contents, which is how the model sees a body
        // that is not loaded. With 0 there is content, holding only the logo.
        if (loaded.at(i) < 0)
            continue;
        QList<EmailAttachmentProjection> attachments{attachment(u"logo"_s, 10, true)};
        for (int f = 0; f < loaded.at(i); ++f)
            attachments.append(attachment(u"file"_s + QString::number(f), 100));
        contents.insert(m.id, content(m.id, attachments));
    }
    model.setThread(thread, u"me@example.com"_s, u"blue"_s);
    // No messages are set yet, so the thread's count alone decides the text.
    QCOMPARE(model.attachmentPillText(), EmailThreadViewText::attachmentCountText(thread.attachmentCount));
    // Attached between the two setters, so it counts only changes caused by the messages.
    QSignalSpy changed(&model, &EmailThreadDetailViewModel::attachmentPillTextChanged);
    model.setMessages(messages, contents, {});
    QCOMPARE(model.attachmentPillText(), pill);
    // Each row flags at least one message, so the pill had a text before. Withdrawing it is one
    // change, keeping it is none.
    QCOMPARE(changed.size(), pill.isEmpty() ? 1 : 0);
    // Without the bodies the listing decides again.
    model.setMessages(messages, {}, {});
    QCOMPARE(model.attachmentPillText(), EmailThreadViewText::attachmentCountText(thread.attachmentCount));
}

void TstEmailThreadDetailViewModel::loadingTextWaitsTwoHundredMilliseconds()
{
    EmailThreadDetailViewModel model;
    const ChunkedList<EmailMessageProjection> messages{message(u"m1"_s), message(u"m2"_s)};
    // m2 has its body from the start, so it must not show loading text even while it is listed as
    // loading.
    const QHash<QString, EmailMessageContent> contents{{u"m2"_s, content(u"m2"_s)}};
    model.setMessages(messages, contents, {u"m1"_s});
    QVERIFY(!role(model, 0, Role::ShowsLoadingTextRole).toBool());
    // 120 ms lies inside the wait of 200 ms. A wait that was not restarted would end about 80 ms
    // after the change, far below the 180 ms checked later.
    QTest::qWait(120);
    // The set changes before the wait ends: the wait starts again.
    model.setMessages(messages, contents, {u"m1"_s, u"m2"_s});
    // Started just after the model's own wait, so it can read slightly less than the real delay.
    // The 5000 ms below is a limit for giving up; the condition normally ends the wait much
    // sooner.
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    // The text shows a whole wait after the restart (a coarse timer may fire up to 5% early, and the clock reads whole
    // milliseconds).
    QVERIFY(QTest::qWaitFor([&] { return model.delayedLoadingMessageIDs() == QSet<QString>{u"m1"_s, u"m2"_s}; }, 5000));
    // 200 ms less 5% is 190, and rounding can take one more; 180 leaves some room below that.
    QCOMPARE_GE(sinceRestart.elapsed(), 180);
    QVERIFY(role(model, 0, Role::ShowsLoadingTextRole).toBool());
    QCOMPARE(role(model, 0, Role::PendingTextRole).toString(), u"preview m1"_s);
    QVERIFY(!role(model, 1, Role::ShowsLoadingTextRole).toBool()); // its body is present

    // A message that stops loading loses its text at once; an empty set clears all.
    model.setMessages(messages, contents, {u"m2"_s});
    // m2 has already waited and stays in the set without a new wait, while m1 leaves it in the
    // same call.
    QCOMPARE(model.delayedLoadingMessageIDs(), QSet<QString>{u"m2"_s});
    model.setMessages(messages, contents, {});
    QVERIFY(model.delayedLoadingMessageIDs().isEmpty());
    QVERIFY(!role(model, 0, Role::ShowsLoadingTextRole).toBool());
}

void TstEmailThreadDetailViewModel::attachmentActionsReachTheOwner()
{
    EmailThreadDetailViewModel model;
    QStringList downloads;
    QStringList invites;
    // Each callback records both ids, which shows that the attachment arrives together with the
    // message it belongs to.
    model.setAttachmentActions([&](const EmailAttachmentProjection &a,
                                   const EmailMessageProjection &m) { downloads.append(m.id + u'/' + a.id); },
                               [&](const EmailAttachmentProjection &a, const EmailMessageProjection &m) {
                                   invites.append(m.id + u'/' + a.id);
                               });
    const auto ics = attachment(u"invite"_s, 10, false, u"text/calendar"_s);
    model.setMessages({message(u"m1"_s)}, {{u"m1"_s, content(u"m1"_s, {attachment(u"doc"_s, 5), ics})}}, {});

    model.openAttachment(u"m1"_s, u"doc"_s);
    model.openAttachment(u"m1"_s, u"invite"_s); // the card itself always downloads
    model.addCalendarInvite(u"m1"_s, u"invite"_s);
    model.addCalendarInvite(u"m1"_s, u"doc"_s); // not an invitation
    // No message has this id, so neither callback runs.
    model.openAttachment(u"m9"_s, u"doc"_s);
    QCOMPARE(downloads, (QStringList{u"m1/doc"_s, u"m1/invite"_s}));
    QCOMPARE(invites, QStringList{u"m1/invite"_s});

    EmailThreadRenderDocument document;
    document.renderedMessageCount = 1;
    // Links in the web page are resolved through this map and not through the messages set above,
    // so the entry carries its own attachment and message.
    document.attachmentLinksByKey.insert(EmailThreadRenderDocument::attachmentLinkKey(u"m1"_s, u"doc"_s),
                                         EmailThreadAttachmentLink{attachment(u"doc"_s, 5), message(u"m1"_s)});
    model.setDocuments(document, {});
    model.openDocumentAttachment(u"m1"_s, u"doc"_s);
    // This key is not in the map, so nothing is called. Two earlier downloads and the one for
    // "doc" make 3.
    model.openDocumentAttachment(u"m1"_s, u"forged"_s);
    QCOMPARE(downloads.size(), 3);
}

// 1000 gains 24. 100 would come to 124 and is raised to 220; 5000 would come to 5024 and is cut to
// 2400.
void TstEmailThreadDetailViewModel::messageBodyHeight_data()
{
    QTest::addColumn<double>("measured");
    QTest::addColumn<double>("height");
    QTest::newRow("short page") << 100.0 << 220.0;
    QTest::newRow("ordinary page") << 1000.0 << 1024.0;
    QTest::newRow("tall page") << 5000.0 << 2400.0;
    QTest::newRow("no measurement") << -1.0 << 344.0;
}

void TstEmailThreadDetailViewModel::messageBodyHeight()
{
    QFETCH(double, measured);
    QFETCH(double, height);
    // The table marks a missing measurement with a negative number, which becomes an empty
    // optional here. A 0 would still count as measured.
    QCOMPARE(EmailThreadViewText::messageBodyHeight(measured >= 0 ? std::optional(measured) : std::nullopt), height);
}

// Models and text functions need no GUI, but the loading delay needs the event loop of the core
// application created here.
QTEST_GUILESS_MAIN(TstEmailThreadDetailViewModel)
#include "tst_EmailThreadDetailViewModel.moc"
