// Approval and the direct send of a draft: the refusals that come before any request, the
// request itself, and the outcome recorded for every kind of failure: an outcome that may have
// reached the provider is never reported as failed, so it is never sent again.
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftService.h"

#include "AwaitTask.h"
#include "Thrown.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/model/StorageError.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// The fixed time passed as the current time to approve, reject and send. The sample draft was last
// updated 60 seconds earlier, so a new time stamp can be told from the old one.
const Date kNow = Date::fromSecondsSince1970(1'797'260'700.0);

// One scripted reply of the fake transport: an HTTP reply, or a transport failure.
struct Reply
{
    int status = 200;
    QByteArray body;
    // When this is set, status and body play no part, because scriptedFetch throws before it reads
    // them. The rows for transport failures therefore leave the status at 0.
    std::optional<MailTransportError::Code> transportFailure;
};

// Shared by the test and the fetch function inside each client, so the test can read the requests
// after the client is gone. The one reply answers every request until a test replaces it, so a
// client that retries gets the same answer again.
struct FetchState
{
    QList<MailHttpRequest> requests;
    Reply reply;
};

// Stands in for the network. Both parameters are taken by value, so the coroutine holds its own
// reference to the state and its own copy of the request.
QCoro::Task<MailHttpResponse> scriptedFetch(std::shared_ptr<FetchState> state, MailHttpRequest request)
{
    // Recorded before the failure is thrown, so attempts that end in a transport failure are
    // counted and their headers can be checked too.
    state->requests.append(request);
    if (state->reply.transportFailure)
        throw MailTransportError(*state->reply.transportFailure);
    MailHttpResponse response;
    response.statusCode = state->reply.status;
    response.body = state->reply.body;
    co_return response;
}

// Builds the body of an accepted send. The extra text is spliced in as raw JSON members after a
// trailing comma, so it must hold at least one member: passing "providerMessageId":"pm-9" ends the
// object with ,"providerMessageId":"pm-9"}. An empty text would leave a dangling comma and make
// the receipt unreadable.
QByteArray receipt(const QByteArray &extra = R"("providerMessageId":"pm-9","sentMessageId":"sm-9")")
{
    return R"({"ok":true,"sent":true,"accountId":"acct-1","provider":"gmail","acceptance":"accepted",)" + extra + "}";
}

// A reply that passes each check of the send as it stands: approved, with one recipient and with
// the account that send() uses by default. It has no send operation id, so a test that needs a
// known one sets it. Tests change just the field they are about.
EmailDraftWorkItem draft()
{
    EmailDraftWorkItem draft;
    draft.id = u"draft:reply:thread-1"_s;
    draft.sourceThreadID = u"thread-1"_s;
    draft.sourceMessageID = u"m-1"_s;
    draft.kind = EmailCompositionKind::reply;
    draft.provider = MailProvider::gmail;
    draft.accountId = u"acct-1"_s;
    draft.to = {u"Ann <ann@example.com>"_s};
    draft.subject = u"Re: Budget"_s;
    draft.plainText = u"Yes."_s;
    draft.htmlBody = u"<p>Yes.</p>"_s;
    draft.status = EmailDraftStatus::approved;
    draft.updatedAt = kNow.addingSeconds(-60);
    return draft;
}

using DraftChange = std::function<void(EmailDraftWorkItem &)>;
using ErrorFactory = std::function<std::exception_ptr()>;

// Wraps an error so that rows with different exception types fit in one column. The exception
// pointer is made from the static type E, so the error must be passed as its own concrete type;
// passed as a base class it would be sliced and classified as something else.
template<typename E>
ErrorFactory raising(E error)
{
    return [error] { return std::make_exception_ptr(error); };
}

} // namespace

// Qt Test stores column values as QVariant, so each custom column type needs a metatype. The macro
// specialises a Qt template and has to stand outside any namespace, hence its place after the
// unnamed one.
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(DraftChange)
Q_DECLARE_METATYPE(EmailCompositionKind)
Q_DECLARE_METATYPE(MailProvider)
Q_DECLARE_METATYPE(ErrorFactory)
Q_DECLARE_METATYPE(EmailDraftStatus)
Q_DECLARE_METATYPE(std::optional<EmailDraftServiceError::Kind>)

class TstEmailDraftSend : public QObject
{
    Q_OBJECT

    EmailDraftService service;
    // Replaced by init() before each test function and each data row, so the request counts start
    // from zero every time.
    std::shared_ptr<FetchState> m_fetch;

    // The lambda copies the shared pointer, so the client stays bound to the state that was
    // current when it was made. It answers each request itself, so the loopback address is not
    // contacted.
    HalvicMailCloudClient client() const
    {
        HalvicMailCloudClient client(
            HalvicCloudConfiguration(QUrl(u"http://127.0.0.1:9/"_s), u"tok"_s, 50),
            [state = m_fetch](MailHttpRequest request) { return scriptedFetch(state, std::move(request)); });
        // With no delay between attempts, rows that make the client retry do not slow the test
        // down.
        client.retryDelayNanoseconds = 0;
        return client;
    }

    // Runs one send to its end and returns the updated draft; the item passed in is left as it
    // was. A refusal by the checks leaves as EmailDraftServiceError, while a failure of the
    // request or of the acceptance handler comes back as a status and message in the returned
    // draft.
    EmailDraftWorkItem send(const EmailDraftWorkItem &item, const QString &accountId = u"acct-1"_s,
                            EmailDraftService::AcceptanceHandler onAcceptance = {},
                            QList<MailSendAttachmentRef> attachments = {})
    {
        return test::awaitTask(service.sendApprovedDraft(item, accountId, std::move(attachments), client(),
                                                         std::move(onAcceptance), kNow));
    }

    // The index must belong to a recorded request, so check the number of requests first. A
    // missing or unreadable body gives an empty object, which makes the comparisons of expected
    // values fail instead of crashing.
    QJsonObject sentBody(qsizetype index = 0) const
    {
        return QJsonDocument::fromJson(m_fetch->requests.at(index).body.value_or(QByteArray())).object();
    }

private Q_SLOTS:
    void init()
    {
        m_fetch = std::make_shared<FetchState>();
        // By default the send is accepted, so a test that expects trouble has to script it.
        m_fetch->reply = {200, receipt(), std::nullopt};
    }

    void approvalAndRejection()
    {
        EmailDraftWorkItem item = draft();
        // Starts from a failed draft with an error text, so the test can show that approving
        // clears the text while rejecting keeps it.
        item.status = EmailDraftStatus::failed;
        item.requiresApproval = true;
        item.errorMessage = u"Earlier failure"_s;

        const EmailDraftWorkItem approved = service.approve(item, kNow);
        QCOMPARE(approved.status, EmailDraftStatus::approved);
        QVERIFY(!approved.errorMessage);
        // The draft still says that it needs approval; the approved status is what satisfies that
        // need when it is sent.
        QVERIFY(approved.requiresApproval);
        QCOMPARE(approved.updatedAt, kNow);

        // Uses the same item again, and its error text is still there, so approve must work on a
        // copy and leave its argument alone.
        const EmailDraftWorkItem rejected = service.reject(item, kNow);
        QCOMPARE(rejected.status, EmailDraftStatus::rejected);
        QCOMPARE(rejected.errorMessage, u"Earlier failure"_s);
        // Comparing the whole draft proves that rejecting changes the status and the time and
        // nothing else.
        EmailDraftWorkItem expected = item;
        expected.status = EmailDraftStatus::rejected;
        expected.updatedAt = kNow;
        QCOMPARE(rejected, expected);
    }

    // The checks run in order and refuse before any request is made.
    void sendChecks_data()
    {
        QTest::addColumn<DraftChange>("change");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<std::optional<EmailDraftServiceError::Kind>>("refusal");
        using Kind = EmailDraftServiceError::Kind;
        // Returns a function that captures by copy, because it is called later in sendChecks(),
        // long after these arguments are gone.
        const auto status = [](EmailDraftStatus s, bool approval) {
            return DraftChange([=](EmailDraftWorkItem &d) {
                d.status = s;
                d.requiresApproval = approval;
            });
        };

        // This draft breaks two rules, a foreign account and an earlier dispatch. The account
        // refusal must win, which fixes the order of the checks.
        QTest::newRow("account checked first")
            << status(EmailDraftStatus::sent, true) << u"acct-2"_s << std::optional(Kind::sourceAccountRequired);
        // Differs from the draft's acct-1 in letter case alone and is still refused, so account
        // ids must not be folded or normalised.
        QTest::newRow("account compared exactly")
            << status(EmailDraftStatus::approved, false) << u"ACCT-1"_s << std::optional(Kind::sourceAccountRequired);
        // Uncertain and sent are the two statuses that count as already dispatched. They refuse
        // even though this draft needs no approval.
        QTest::newRow("uncertain") << status(EmailDraftStatus::uncertain, false) << u"acct-1"_s
                                   << std::optional(Kind::sendAlreadyDispatched);
        QTest::newRow("sent") << status(EmailDraftStatus::sent, false) << u"acct-1"_s
                              << std::optional(Kind::sendAlreadyDispatched);
        QTest::newRow("rejected needing approval")
            << status(EmailDraftStatus::rejected, true) << u"acct-1"_s << std::optional(Kind::approvalRequired);
        QTest::newRow("prepared needing approval")
            << status(EmailDraftStatus::prepared, true) << u"acct-1"_s << std::optional(Kind::approvalRequired);
        QTest::newRow("approved needing approval")
            << status(EmailDraftStatus::approved, true) << u"acct-1"_s << std::optional<Kind>();
        // Without requiresApproval, the statuses rejected, failed and sending do not hold a send
        // back. Code that must stop such a draft cannot rely on these checks for it.
        QTest::newRow("rejected without approval")
            << status(EmailDraftStatus::rejected, false) << u"acct-1"_s << std::optional<Kind>();
        QTest::newRow("failed without approval")
            << status(EmailDraftStatus::failed, false) << u"acct-1"_s << std::optional<Kind>();
        QTest::newRow("sending without approval")
            << status(EmailDraftStatus::sending, false) << u"acct-1"_s << std::optional<Kind>();
        // Nothing goes to the cloud for a message with nowhere to go; any one of the three lists
        // is somewhere.
        const auto recipients = [](QStringList to, QStringList cc, QStringList bcc) {
            return DraftChange([=](EmailDraftWorkItem &d) {
                d.to = to;
                d.cc = cc;
                d.bcc = bcc;
            });
        };
        QTest::newRow("no recipient at all")
            << recipients({}, {}, {}) << u"acct-1"_s << std::optional(Kind::noRecipients);
        // A space, a null string and a tab are all blank once trimmed, so three lists that are not
        // empty still count as having no recipient.
        QTest::newRow("only blank recipients")
            << recipients({u" "_s}, {QString()}, {u"\t"_s}) << u"acct-1"_s << std::optional(Kind::noRecipients);
        QTest::newRow("a Cc alone") << recipients({}, {u"cc@example.com"_s}, {}) << u"acct-1"_s
                                    << std::optional<Kind>();
        QTest::newRow("a Bcc alone") << recipients({}, {}, {u"bcc@example.com"_s}) << u"acct-1"_s
                                     << std::optional<Kind>();
    }

    void sendChecks()
    {
        QFETCH(DraftChange, change);
        QFETCH(QString, accountId);
        QFETCH(std::optional<EmailDraftServiceError::Kind>, refusal);
        EmailDraftWorkItem item = draft();
        change(item);

        const auto error = test::thrown<EmailDraftServiceError>([&] { send(item, accountId); });
        // Compares optionals, so one line covers both cases: the right kind of refusal, or none
        // where the row expects the send to go through.
        QCOMPARE(error ? std::optional(error->kind()) : std::nullopt, refusal);
        // A refused draft must leave the request list empty, and an allowed one makes exactly one
        // request because the scripted receipt is accepted at once.
        QCOMPARE(m_fetch->requests.size(), refusal ? 0 : 1);
    }

    void refusalTexts()
    {
        using Kind = EmailDraftServiceError::Kind;
        QCOMPARE(EmailDraftServiceError(Kind::approvalRequired).displayMessage(),
                 u"Review and approve the draft before sending."_s);
        QCOMPARE(EmailDraftServiceError(Kind::sourceAccountRequired).displayMessage(),
                 u"Reconnect the draft\u2019s original sending account."_s);
        QCOMPARE(EmailDraftServiceError(Kind::sendAlreadyDispatched).displayMessage(),
                 u"This send was already dispatched. Check Sent mail before taking another action."_s);
        QCOMPARE(EmailDraftServiceError(Kind::noRecipients).displayMessage(),
                 u"Add a recipient in To, Cc or Bcc to send this message."_s);
    }

    void theRequestOfASend()
    {
        EmailDraftWorkItem item = draft();
        item.kind = EmailCompositionKind::preparedReply;
        item.to = {u" Ann <ann@example.com> "_s, u"  "_s, u"Team list"_s, u"ANN@example.com"_s};
        // A list with only blank entries is sent as an empty array, while the empty Bcc list below
        // leaves its key out altogether.
        item.cc = {u" "_s};
        item.providerDraftID = u"provider-draft-1"_s;
        item.providerRevision = u"rev-3"_s;
        item.sendRetryOf = QString(64, u'a');
        // An id that the draft already carries is used as the idempotency key and kept. Making a
        // new one here would let a repeated send count as a different message.
        item.sendOperationID = u"native-send-KEPT"_s;

        const EmailDraftWorkItem sent = send(item, u"acct-1"_s, {}, {{u"up-1"_s}, {u"up-2"_s}});
        QCOMPARE(m_fetch->requests.size(), 1);
        const MailHttpRequest &request = m_fetch->requests.first();
        QCOMPARE(request.method, "POST"_ba);
        QVERIFY(request.url.path().endsWith(u"/api/mail/send"_s));
        QCOMPARE(request.header("idempotency-key"), "native-send-KEPT"_ba);
        QCOMPARE(sent.sendOperationID, u"native-send-KEPT"_s);

        const QJsonObject body = sentBody();
        QCOMPARE(body.value("mode"_L1).toString(), u"reply"_s);
        // Taken from the draft's source message id, m-1, not from its thread or from the
        // provider's draft id.
        QCOMPARE(body.value("replyToEmailId"_L1).toString(), u"m-1"_s);
        QCOMPARE(
            QJsonDocument(body.value("to"_L1).toArray()).toJson(QJsonDocument::Compact),
            R"([{"identifier":"ann@example.com"},{"identifier":"Team list"},{"identifier":"ANN@example.com"}])"_ba);
        QVERIFY(body.value("cc"_L1).isArray());
        QVERIFY(body.value("cc"_L1).toArray().isEmpty());
        QVERIFY(!body.contains("bcc"_L1));
        QCOMPARE(body.value("subject"_L1).toString(), u"Re: Budget"_s);
        QCOMPARE(body.value("bodyText"_L1).toString(), u"Yes."_s);
        QCOMPARE(body.value("bodyHtml"_L1).toString(), u"<p>Yes.</p>"_s);
        QCOMPARE(body.value("attachments"_L1).toArray().size(), 2);
        QCOMPARE(body.value("draftId"_L1).toString(), u"provider-draft-1"_s);
        QCOMPARE(body.value("providerRevision"_L1).toString(), u"rev-3"_s);
        QCOMPARE(body.value("retryOf"_L1).toString(), QString(64, u'a'));
    }

    void modesByKind_data()
    {
        QTest::addColumn<EmailCompositionKind>("kind");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("repliesToSource");
        QTest::newRow("new message") << EmailCompositionKind::newMessage << u"new"_s << false;
        QTest::newRow("reply") << EmailCompositionKind::reply << u"reply"_s << true;
        QTest::newRow("reply all") << EmailCompositionKind::replyAll << u"replyAll"_s << true;
        QTest::newRow("forward") << EmailCompositionKind::forward << u"forward"_s << true;
        QTest::newRow("prepared reply") << EmailCompositionKind::preparedReply << u"reply"_s << true;
    }

    void modesByKind()
    {
        QFETCH(EmailCompositionKind, kind);
        QFETCH(QString, mode);
        QFETCH(bool, repliesToSource);
        // The sample draft has a source message id whatever the kind, so the new message row shows
        // that the kind, not a missing id, keeps replyToEmailId out.
        EmailDraftWorkItem item = draft();
        item.kind = kind;
        const MailSendRequest request = EmailDraftService::sendRequest(item, u"acct-1"_s, {});
        QCOMPARE(request.mode, mode);
        QCOMPARE(request.replyToEmailId, repliesToSource ? std::optional(u"m-1"_s) : std::nullopt);
        // Empty lists leave the optional fields unset, so their keys do not appear in the request.
        QVERIFY(!request.cc && !request.bcc && !request.attachments);
    }

    void anAcceptedSend_data()
    {
        QTest::addColumn<MailProvider>("provider");
        QTest::addColumn<QByteArray>("ids");
        QTest::addColumn<std::optional<QString>>("sentID");
        QTest::newRow("sent message id first")
            << MailProvider::gmail << R"("providerMessageId":"pm-9","sentMessageId":"sm-9")"_ba
            << std::optional(u"sm-9"_s);
        QTest::newRow("provider message id stands in")
            << MailProvider::gmail << R"("providerMessageId":"pm-9")"_ba << std::optional(u"pm-9"_s);
        QTest::newRow("outlook takes the sent id")
            << MailProvider::outlook << R"("providerMessageId":"pm-9","sentMessageId":"sm-9")"_ba
            << std::optional(u"sm-9"_s);
        // For Outlook the provider message id is not taken as the sent message id, so the draft is
        // sent with no id recorded. The receipt names gmail in all four rows, so it is the draft's
        // own provider that decides.
        QTest::newRow("outlook without a sent id")
            << MailProvider::outlook << R"("providerMessageId":"pm-9")"_ba << std::optional<QString>();
    }

    void anAcceptedSend()
    {
        QFETCH(MailProvider, provider);
        QFETCH(QByteArray, ids);
        QFETCH(std::optional<QString>, sentID);
        m_fetch->reply.body = receipt(ids);
        EmailDraftWorkItem item = draft();
        item.provider = provider;
        item.errorMessage = u"Earlier failure"_s;

        const Date before = Date::now();
        const EmailDraftWorkItem sent = send(item);
        QCOMPARE(sent.status, EmailDraftStatus::sent);
        QCOMPARE(sent.sentProviderMessageID, sentID);
        QVERIFY(!sent.errorMessage);
        QVERIFY(sent.updatedAt >= before);
        // The sample draft has no operation id, so the send has to make one: the prefix and 36
        // characters of upper-case hex digits and hyphens, the length of a written UUID.
        const QRegularExpression key(u"^native-send-[0-9A-F-]{36}$"_s);
        QVERIFY(key.match(*sent.sendOperationID).hasMatch());
        // The recorded id and the key on the wire must be the same, or a later attempt could not
        // be matched with this one.
        QCOMPARE(m_fetch->requests.first().header("idempotency-key"), sent.sendOperationID->toUtf8());
    }

    // What each failure of the send records. A failure that leaves the outcome open becomes
    // uncertain, keeps the operation id and refuses every later send of the draft.
    void sendFailures_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<EmailDraftStatus>("status");
        QTest::addColumn<QString>("message");
        const QString uncertain = EmailDraftService::uncertainSendMessage();
        using Code = MailTransportError::Code;

        QTest::newRow("503") << Reply{503, "busy"} << EmailDraftStatus::uncertain << uncertain;
        QTest::newRow("500 without body") << Reply{500, {}} << EmailDraftStatus::uncertain << uncertain;
        // A 409 is open only when its body carries one of three markers: in_progress,
        // delivery_uncertain or draft_send_owned. With another error, such as conflict below, the
        // draft is marked as failed.
        QTest::newRow("409 in progress") << Reply{409, R"({"error":"in_progress"})"} << EmailDraftStatus::uncertain
                                         << uncertain;
        QTest::newRow("409 delivery uncertain")
            << Reply{409, R"({"error":"delivery_uncertain"})"} << EmailDraftStatus::uncertain << uncertain;
        QTest::newRow("409 owned by a draft send")
            << Reply{409, R"({"error":"draft_send_owned"})"} << EmailDraftStatus::uncertain << uncertain;
        // The cloud's own sentence where it sent one, else the status line: never its body.
        QTest::newRow("409 other") << Reply{409, R"({"error":"conflict"})"} << EmailDraftStatus::failed
                                   << u"Mail request failed with HTTP 409."_s;
        // The body is not JSON, so its text is left out and only the status line is shown.
        QTest::newRow("400") << Reply{400, "bad recipient"} << EmailDraftStatus::failed
                             << u"Mail request failed with HTTP 400."_s;
        QTest::newRow("400 with the cloud's message")
            << Reply{400, R"({"error":"no_recipients","message":"Add at least one recipient."})"}
            << EmailDraftStatus::failed << u"Add at least one recipient."_s;
        // With no message, the reason is made readable: provider_rejected becomes Provider
        // rejected, with the underscore turned into a space and the first letter raised.
        QTest::newRow("422 with the cloud's reason only")
            << Reply{422, R"({"reason":"provider_rejected"})"} << EmailDraftStatus::failed << u"Provider rejected"_s;
        // A message of spaces counts as none, and the error code x is not shown in its place.
        QTest::newRow("400 with a blank message")
            << Reply{400, R"({"error":"x","message":"  "})"} << EmailDraftStatus::failed
            << u"Mail request failed with HTTP 400."_s;
        QTest::newRow("429") << Reply{429, {}} << EmailDraftStatus::failed
                             << HalvicMailCloudError::rateLimited(std::nullopt).displayMessage();
        QTest::newRow("401") << Reply{401, {}} << EmailDraftStatus::failed
                             << HalvicMailCloudError::unauthorized().displayMessage();
        QTest::newRow("connection lost") << Reply{0, {}, Code::networkConnectionLost} << EmailDraftStatus::uncertain
                                         << uncertain;
        QTest::newRow("cancelled") << Reply{0, {}, Code::cancelled} << EmailDraftStatus::uncertain << uncertain;
        // Status 200 alone does not prove a send. A receipt that says sent is false, names another
        // account or cannot be parsed leaves the outcome open.
        QTest::newRow("receipt that is not accepted") << Reply{200, R"({"ok":true,"sent":false,"accountId":"acct-1"})"}
                                                      << EmailDraftStatus::uncertain << uncertain;
        QTest::newRow("receipt of another account") << Reply{200, R"({"ok":true,"sent":true,"accountId":"acct-2"})"}
                                                    << EmailDraftStatus::uncertain << uncertain;
        QTest::newRow("unreadable receipt") << Reply{200, "<html>"} << EmailDraftStatus::uncertain << uncertain;
    }

    void sendFailures()
    {
        QFETCH(Reply, reply);
        QFETCH(EmailDraftStatus, status);
        QFETCH(QString, message);
        m_fetch->reply = reply;
        EmailDraftWorkItem item = draft();
        // A known id lets the test follow the key through the first send, its retries and the
        // second send.
        item.sendOperationID = u"native-send-1"_s;

        const Date before = Date::now();
        const EmailDraftWorkItem result = send(item);
        QCOMPARE(result.status, status);
        QCOMPARE(result.errorMessage, message);
        QCOMPARE(result.sendOperationID, u"native-send-1"_s);
        QVERIFY(!result.sentProviderMessageID);
        QVERIFY(result.updatedAt >= before);
        // The client may have tried more than once, and each attempt must carry the same key so
        // that the attempts count as one send.
        for (const MailHttpRequest &request : m_fetch->requests)
            QCOMPARE(request.header("idempotency-key"), "native-send-1"_ba);

        // An uncertain draft is never sent again; a failed one may be, under the same key.
        const qsizetype requestsBefore = m_fetch->requests.size();
        // The second send would now be accepted, so only the status left by the first one can stop
        // it.
        m_fetch->reply = {200, receipt(), std::nullopt};
        const auto again = test::thrown<EmailDraftServiceError>([&] { send(result); });
        QCOMPARE(again.has_value(), status == EmailDraftStatus::uncertain);
        // After an uncertain result the count stays as it was; after a failed one it grows by one,
        // for example from 1 to 2 where the first send made a single request.
        QCOMPARE(m_fetch->requests.size(), requestsBefore + (again ? 0 : 1));
        if (!again)
            QCOMPARE(m_fetch->requests.last().header("idempotency-key"), "native-send-1"_ba);
    }

    void acceptanceHandlerFailures_data()
    {
        QTest::addColumn<ErrorFactory>("error");
        QTest::addColumn<EmailDraftStatus>("status");
        // The provider has accepted the message by the time the handler fails, so an error that
        // says nothing about the cloud leaves the draft uncertain rather than failed.
        QTest::newRow("not a cloud error") << raising(std::runtime_error("disk full")) << EmailDraftStatus::uncertain;
        QTest::newRow("open cloud outcome") << raising(HalvicMailCloudError::offline()) << EmailDraftStatus::uncertain;
        // A handler's cloud error is sorted by the same rule as one from the request itself, and
        // unauthorized is on the closed side.
        QTest::newRow("closed cloud outcome")
            << raising(HalvicMailCloudError::unauthorized()) << EmailDraftStatus::failed;
    }

    void acceptanceHandlerFailures()
    {
        QFETCH(ErrorFactory, error);
        QFETCH(EmailDraftStatus, status);
        std::optional<MailSendReceipt> seen;
        // The co_return after the throw is never reached, but it makes the lambda a coroutine, so
        // the error is stored in the task and appears when the task is awaited, as with a real
        // handler.
        auto handler = [&seen, error](MailSendReceipt receipt) -> QCoro::Task<void> {
            seen = receipt;
            std::rethrow_exception(error());
            co_return;
        };
        const EmailDraftWorkItem result = send(draft(), u"acct-1"_s, handler);
        QVERIFY(seen);
        QCOMPARE(seen->sentMessageId, u"sm-9"_s);
        QCOMPARE(result.status, status);
        // The receipt carried sm-9, yet the id is not recorded, because the draft did not reach
        // the sent status.
        QVERIFY(!result.sentProviderMessageID);
    }

    void acceptanceHandlerRunsBeforeTheDraftIsSent()
    {
        QList<MailSendReceipt> seen;
        auto handler = [&seen](MailSendReceipt receipt) -> QCoro::Task<void> {
            seen.append(receipt);
            co_return;
        };
        QCOMPARE(send(draft(), u"acct-1"_s, handler).status, EmailDraftStatus::sent);
        // The handler must have finished by the time send() returns, and it runs once for an
        // accepted send.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().sentMessageId, u"sm-9"_s);
    }

    void uncertainFailures_data()
    {
        QTest::addColumn<ErrorFactory>("error");
        QTest::addColumn<bool>("uncertain");
        // Errors of an unknown type count as uncertain. That is the cautious default: a draft
        // wrongly called failed could be sent a second time.
        QTest::newRow("other error") << raising(std::runtime_error("x")) << true;
        QTest::newRow("storage error") << raising(StorageError(u"x"_s)) << true;
        QTest::newRow("rate limited") << raising(HalvicMailCloudError::rateLimited(30)) << false;
        QTest::newRow("HTTP 500") << raising(HalvicMailCloudError::httpStatus(500, {})) << true;
        // Together with the rows for 500 and 499 this marks the range: 500 and 599 are open, while
        // 499 is closed.
        QTest::newRow("HTTP 599") << raising(HalvicMailCloudError::httpStatus(599, {})) << true;
        QTest::newRow("HTTP 499") << raising(HalvicMailCloudError::httpStatus(499, {})) << false;
        // The marker text matters only with status 409; the same text under 404 leaves the failure
        // closed.
        QTest::newRow("HTTP 404") << raising(HalvicMailCloudError::httpStatus(404, u"in_progress"_s)) << false;
        // The marker is looked for anywhere in the text, but with exact letter case, as the next
        // row shows.
        QTest::newRow("HTTP 409 marker inside a text")
            << raising(HalvicMailCloudError::httpStatus(409, u"send in_progress now"_s)) << true;
        QTest::newRow("HTTP 409 marker in other letter case")
            << raising(HalvicMailCloudError::httpStatus(409, u"IN_PROGRESS"_s)) << false;
        QTest::newRow("HTTP 409 without marker") << raising(HalvicMailCloudError::httpStatus(409, u"x"_s)) << false;
        QTest::newRow("not configured") << raising(HalvicMailCloudError::notConfigured()) << false;
        QTest::newRow("offline") << raising(HalvicMailCloudError::offline()) << true;
        QTest::newRow("unauthorized") << raising(HalvicMailCloudError::unauthorized()) << false;
        QTest::newRow("invalid response") << raising(HalvicMailCloudError::invalidResponse()) << true;
        QTest::newRow("delivery uncertain") << raising(HalvicMailCloudError::deliveryUncertain()) << true;
        // Not a cloud error, so it falls under the uncertain default. In a send this does not
        // arise from the checks, whose refusals reach the caller as exceptions and are not turned
        // into a status.
        QTest::newRow("draft refusal") << raising(EmailDraftServiceError::approvalRequired()) << true;
    }

    void uncertainFailures()
    {
        QFETCH(ErrorFactory, error);
        QFETCH(bool, uncertain);
        QCOMPARE(EmailDraftService::isUncertainSendFailure(error()), uncertain);
    }

    void recipientAddresses()
    {
        const QList<MailAddress> addresses = EmailDraftService::recipientAddresses(
            {u"   "_s, u" Ann Example <Ann@Example.com> "_s, u" Team list "_s, u"x@y"_s, u"Ann@Example.com"_s});
        QCOMPARE(addresses,
                 (QList<MailAddress>{{u"Ann@Example.com"_s, std::nullopt},
                                     {u"Team list"_s, std::nullopt},
                                     {u"x@y"_s, std::nullopt},
                                     {u"Ann@Example.com"_s, std::nullopt}}));
    }

    // Draft writes handed to the queue run one at a time, off the caller's thread, in order,
    // and a failing write reaches its caller without stopping the ones after it.
    void persistenceQueueSerialisesWrites()
    {
        auto queue = std::make_shared<EmailDraftPersistenceQueue>();
        const EmailDraftCoordinator coordinator(service, queue, true);
        QVERIFY(coordinator.persistenceQueue() == queue);
        QVERIFY(coordinator.persistsAsynchronously());

        // Counts the writes that are inside their body at this moment. A write that finds it above
        // zero on entry has overlapped another.
        std::atomic<int> running = 0;
        std::atomic<int> overlaps = 0;
        QList<int> order;
        // Guards the list so that, if the queue did let writes overlap, the test would fail on its
        // comparisons instead of corrupting the list.
        std::mutex orderMutex;
        QThread *const caller = QThread::currentThread();
        std::atomic<bool> ranOffCaller = true;
        std::vector<QCoro::Task<void>> writes;
        for (int i = 0; i < 6; ++i) {
            // The index is copied because the loop moves on before the write runs. The rest is
            // held by reference, which works because each task is awaited below before these
            // locals go away.
            std::function<void()> write = [&, i] {
                if (running.fetch_add(1) != 0)
                    ++overlaps;
                if (QThread::currentThread() == caller)
                    ranOffCaller = false;
                // Holds the write open for a moment, so that a queue running two at once would
                // almost surely be caught.
                QThread::msleep(5);
                {
                    std::lock_guard lock(orderMutex);
                    order.append(i);
                }
                // Comes before the throw, or the failing write would leave the count at 1 and the
                // writes after it would be taken for overlaps.
                running.fetch_sub(1);
                if (i == 2)
                    throw StorageError(u"The local mail database could not complete the change."_s);
            };
            // All six are handed over before the first is awaited, so the queue really has several
            // writes waiting at once.
            writes.push_back(queue->run(std::move(write)));
        }
        QStringList failures;
        for (QCoro::Task<void> &write : writes) {
            try {
                // Awaiting a task rethrows the error of its own write, so the loop can note the
                // failure and go on to the next task.
                test::awaitTask(std::move(write));
            } catch (const StorageError &error) {
                failures.append(error.message);
            }
        }
        // Write 2 is in the list because it adds itself before it throws, and 3 to 5 show that the
        // queue went on after it.
        QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4, 5}));
        QCOMPARE(overlaps.load(), 0);
        QVERIFY(ranOffCaller);
        // One entry only: the error of write 2 must not be reported to the callers of the other
        // writes.
        QCOMPARE(failures, QStringList{u"The local mail database could not complete the change."_s});
    }
};

// Runs with a core application and no GUI, which still gives the event loop that awaited tasks may
// need.
QTEST_GUILESS_MAIN(TstEmailDraftSend)
#include "tst_EmailDraftSend.moc"
