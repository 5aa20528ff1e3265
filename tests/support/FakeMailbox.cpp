/*
 * Plays the cloud's mail endpoints from memory, so a client can be tested against accounts,
 * messages, sends and drafts that really change. A request passes the bearer check in handle, then
 * meets at most one scripted fault, and route picks the method that answers it from the path.
 * Handlers that record changes share one clock, which tick moves on, and those times drive the
 * delta feed. Archive, trash, junk, read state, sends and draft writes keep the first outcome
 * under the caller's key with a fingerprint of the request, so a repeat changes nothing and a
 * different request under that key gets 409. Later calls build on those records: undo reads the
 * archive command, and status, reconcile, retry and discard read the send command.
 */
#include "FakeMailbox.h"

#include "cloud/mail-records/MailBatchActionReceipt.h"
#include "cloud/mail-records/MailMessageListResponse.h"
#include "cloud/mail-records/MailSearchPage.h"
#include "cloud/mail-records/MailSendReceipt.h"

#include "crypto/Crypto.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic::test {

namespace {

// Replies go through the project's own JSON encoder, the one that also makes the canonical
// fingerprints.
FakeHttpReply jsonReply(int status, const QJsonObject &object)
{
    return FakeHttpReply::json(status, json::encode(object));
}

// The machine-readable reason is the whole body. Some statuses are shared by several causes, 409
// above all, so the reason is what tells them apart.
FakeHttpReply failure(int status, const QString &reason)
{
    return jsonReply(status, QJsonObject{{u"reason"_s, reason}});
}

// Splits the path before decoding, so an encoded slash inside an id does not start a new segment:
// "/api/mail/messages/a%2Fb/content" gives five segments, the fourth being "a/b". Empty pieces are
// dropped, so a leading, doubled or trailing slash makes no difference to routing.
QStringList segmentsOf(const QByteArray &path)
{
    QStringList segments;
    for (const QByteArray &piece : path.split('/')) {
        if (!piece.isEmpty())
            segments.append(QUrl::fromPercentEncoding(piece));
    }
    return segments;
}

// Gives nothing for an empty body, for malformed JSON and for valid JSON that is not an object, so
// callers need one check for all of these.
std::optional<QJsonObject> bodyObject(const FakeHttpRequest &request)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

/// Strings of a JSON array, or nothing when any element is not a string.
std::optional<QStringList> stringsOf(const QJsonValue &value)
{
    // An empty array is well formed and gives an empty list. batchGet accepts that, while
    // batchAction refuses it with a check of its own.
    if (!value.isArray())
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

// Later receivedAt comes first and equal times fall back to the smaller id. The tie-break makes
// the order total for distinct ids, which paging relies on: without it, messages received at the
// same moment could be repeated or skipped between pages.
bool newestFirst(const MailMessageDto &a, const MailMessageDto &b)
{
    return a.receivedAt != b.receivedAt ? a.receivedAt > b.receivedAt : a.id < b.id;
}

// Writes both sort keys of the last message served, for example "1700000000000:m-2", so
// afterCursor can find the place again without any state kept between requests.
QString cursorAfter(const MailMessageDto &message)
{
    return QString::number(message.receivedAt) + u':' + message.id;
}

/// The messages after the cursor's message, or nothing when the cursor is not one of ours.
std::optional<QList<MailMessageDto>> afterCursor(const QList<MailMessageDto> &messages, const QUrlQuery &query)
{
    // The cursor is compared by sort order and not looked up, so paging goes on correctly even if
    // the message it names has been removed since. The named message itself does not sort after
    // itself and is therefore not repeated.
    if (!query.hasQueryItem(u"cursor"_s))
        return messages;
    const QString cursor = query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
    const qsizetype colon = cursor.indexOf(u':');
    bool ok = false;
    // Only receivedAt and id are filled in, the two fields newestFirst reads.
    MailMessageDto key;
    // Without a colon, left(-1) returns the whole text, and a plain number such as "1700" would
    // parse. That is why the colon is tested separately below.
    key.receivedAt = cursor.left(colon).toLongLong(&ok);
    if (colon < 0 || !ok)
        return std::nullopt;
    // The first colon is the separator, so an id that contains colons itself comes back whole.
    key.id = cursor.mid(colon + 1);
    QList<MailMessageDto> rest;
    for (const MailMessageDto &message : messages) {
        if (newestFirst(key, message))
            rest.append(message);
    }
    return rest;
}

/// The "limit" item, the default when absent, nothing when it is not a positive number.
std::optional<qint64> limitOf(const QUrlQuery &query, qint64 fallback)
{
    // No upper bound is set, so a test can ask for everything in one page. Callers rely on the
    // result being at least 1 when they take the last item of a full page.
    if (!query.hasQueryItem(u"limit"_s))
        return fallback;
    bool ok = false;
    const qint64 limit = query.queryItemValue(u"limit"_s).toLongLong(&ok);
    if (!ok || limit < 1)
        return std::nullopt;
    return limit;
}

/// The cloud's identifier of the send made under `key`: a digest, as the client checks, that
/// differs between owners.
QString sendCommandIdFor(const QString &tenantId, const QString &key)
{
    // The line breaks keep the parts apart: tenant "a" with key "bc" and tenant "ab" with key "c"
    // give different digests. The same tenant and key give the same id each time.
    return crypto::sha256Hex((u"send\n"_s + tenantId + u'\n' + key).toUtf8());
}

// Absent and null both count as not given. Another type clears wellFormed, which is not set back
// to true here, so a caller can pass one flag through several calls and test it once at the end.
std::optional<QString> optionalStringOf(const QJsonObject &object, const QString &key, bool &wellFormed)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        wellFormed = false;
    return value.toString();
}

// Trades the INBOX label for the given folder, ignoring case, and leaves other labels alone. With
// "INBOX" as the folder the old label is removed and one is added back, so it cannot appear twice.
// The message state and updatedAt are left to the caller.
void moveToFolder(MailMessageDto &message, const QString &folder)
{
    QStringList labels = message.labels.value_or(QStringList());
    labels.removeIf([](const QString &label) { return label.compare(u"INBOX"_s, Qt::CaseInsensitive) == 0; });
    if (!labels.contains(folder, Qt::CaseInsensitive))
        labels.append(folder);
    message.labels = labels;
}

} // namespace

// Replaces an account with the same id in its place, so the order of the account list stays
// stable, and appends a new one otherwise.
void FakeMailbox::addAccount(MailAccountDto account)
{
    for (MailAccountDto &existing : m_accounts) {
        if (existing.id == account.id) {
            existing = std::move(account);
            // The account has been moved from by now, so falling through to the append would add
            // an emptied one.
            return;
        }
    }
    m_accounts.append(std::move(account));
}

// Seeds a message with the times it carries and without moving the clock, so a test decides what a
// delta request sees. Giving no content drops any stored earlier, so a replaced message does not
// keep the body of its predecessor.
void FakeMailbox::addMessage(MailMessageDto message, std::optional<MailMessageContent> content)
{
    // The content is stored first because the id is read from message, which is moved away below.
    if (content)
        m_contents.insert(message.id, *content);
    else
        m_contents.remove(message.id);
    for (MailMessageDto &existing : m_messages) {
        if (existing.id == message.id) {
            existing = std::move(message);
            return;
        }
    }
    m_messages.append(std::move(message));
}

// Like addMessage, but stamps the message with a fresh time so that a client's next delta request
// picks it up. Stored content stays as it was.
void FakeMailbox::changeMessage(MailMessageDto message)
{
    message.updatedAt = tick();
    for (MailMessageDto &existing : m_messages) {
        if (existing.id == message.id) {
            existing = std::move(message);
            return;
        }
    }
    m_messages.append(std::move(message));
}

// Notes the removal with its time as well as dropping the message. The delta feed has no other way
// to tell a client about a message that no longer exists.
void FakeMailbox::removeMessage(const QString &id)
{
    m_messages.removeIf([&id](const MailMessageDto &message) { return message.id == id; });
    m_contents.remove(id);
    m_removals.append({id, tick()});
}

// Returns a copy, so editing the result does not alter the mailbox. Pass it to changeMessage to
// make an edit take effect.
std::optional<MailMessageDto> FakeMailbox::message(const QString &id) const
{
    for (const MailMessageDto &message : m_messages) {
        if (message.id == id)
            return message;
    }
    return std::nullopt;
}

// Goes from the idempotency key to the command id and from there to the record, because retries,
// discards and reconcile address a send by its command id. The result is the current state, which
// can differ from the reply the send first got.
std::optional<MailSendCommandResponse::Command> FakeMailbox::sendCommand(const QString &idempotencyKey) const
{
    const auto id = m_sendCommandIds.constFind(idempotencyKey);
    if (id == m_sendCommandIds.cend())
        return std::nullopt;
    return m_sendCommands.value(*id).command;
}

// Counts stored messages carrying the SENT label, so seeded sent mail counts too. So does a send
// whose client was told the delivery was uncertain although it went through.
qsizetype FakeMailbox::sentMessageCount() const
{
    return std::count_if(m_messages.cbegin(), m_messages.cend(), [](const MailMessageDto &message) {
        return message.labels.value_or(QStringList()).contains(u"SENT"_s);
    });
}

// Replaces by id or appends, keeping the given revision and times. putDraft fills those in before
// it calls this.
void FakeMailbox::addDraft(MailDraftItem draft)
{
    for (MailDraftItem &existing : m_drafts) {
        if (existing.id == draft.id) {
            existing = std::move(draft);
            return;
        }
    }
    m_drafts.append(std::move(draft));
}

std::optional<MailDraftItem> FakeMailbox::draft(const QString &id) const
{
    for (const MailDraftItem &draft : m_drafts) {
        if (draft.id == id)
            return draft;
    }
    return std::nullopt;
}

// Finds conflicts as well as completed deletions, because deleteDraft records both under the key.
std::optional<MailDraftDeleteResponse> FakeMailbox::draftDeletion(const QString &idempotencyKey) const
{
    const auto found = m_draftDeletions.constFind(idempotencyKey);
    return found == m_draftDeletions.cend() ? std::nullopt : std::optional(*found);
}

// An undo is found under "undo:" followed by the operation id of its archive.
std::optional<MailboxCommandRecord> FakeMailbox::command(const QString &operationId) const
{
    const auto found = m_operations.constFind(operationId);
    return found == m_operations.cend() ? std::nullopt : found->command;
}

// The handler captures this object by pointer, so the mailbox must outlive the server's use of it.
void FakeMailbox::install(FakeCloudServer &server)
{
    server.setHandler([this](const FakeHttpRequest &request) { return handle(request); });
}

// Moves the clock one second and returns the new time. A change stamped here is later than any
// time served before it, which the strict comparison in changes needs: after a reply with
// nextSince 5000 the next change gets at least 6000.
qint64 FakeMailbox::tick()
{
    now += 1000;
    return now;
}

// Filters first and sorts a copy, so the stored order, which thread replies follow, is not
// disturbed.
QList<MailMessageDto> FakeMailbox::ordered(const std::function<bool(const MailMessageDto &)> &keep) const
{
    QList<MailMessageDto> kept;
    std::copy_if(m_messages.cbegin(), m_messages.cend(), std::back_inserter(kept), keep);
    std::sort(kept.begin(), kept.end(), newestFirst);
    return kept;
}

// Authorization comes before the faults, so a request turned away with 401 does not use up a fault
// meant for the next accepted one.
FakeHttpReply FakeMailbox::handle(const FakeHttpRequest &request)
{
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    // Some bearer token is required in any case. Its value matters only once a test sets
    // acceptedToken.
    if (!authorization.startsWith("Bearer ")
        || (!acceptedToken.isEmpty() && authorization != "Bearer "_ba + acceptedToken)) {
        ++unauthorizedReplies;
        return failure(401, u"unauthorized"_s);
    }
    // The first fault in the list that matches wins. The path is compared as sent, before decoding
    // and without the query, and a fault with no method matches any method.
    const auto fault = std::find_if(faults.begin(), faults.end(), [&](const Fault &f) {
        return f.path == request.path && (f.method.isEmpty() || f.method == request.method);
    });
    if (fault == faults.end())
        return route(request);
    // What is needed later is copied out, since erase invalidates the iterator. Erasing before the
    // request is answered means a fault strikes once, so a client's retry goes through unless
    // another one is queued.
    const Fault::Kind kind = fault->kind;
    const std::optional<int> retryAfter = fault->retryAfterSeconds;
    faults.erase(fault);
    switch (kind) {
    // The request is carried out and its reply thrown away. Because the outcome is recorded under
    // the request's key, repeating the request returns the stored result and does not act twice.
    case Fault::Kind::dropAfterApplying: route(request); return FakeHttpReply::dropped();
    case Fault::Kind::silentAfterApplying: {
        route(request);
        FakeHttpReply silent;
        silent.silent = true;
        return silent;
    }
    // Nothing has been applied here, so a repeat counts as the first attempt.
    case Fault::Kind::dropBeforeApplying: return FakeHttpReply::dropped();
    case Fault::Kind::rateLimited: {
        FakeHttpReply limited = failure(429, u"rate_limited"_s);
        // The header is sent only when the fault names a delay, so clients can be tested with and
        // without that hint.
        if (retryAfter)
            limited.headers.append({"Retry-After", QByteArray::number(*retryAfter)});
        return limited;
    }
    case Fault::Kind::badRequest: return failure(400, u"invalid_request"_s);
    case Fault::Kind::serverError: return failure(500, u"internal"_s);
    case Fault::Kind::unavailable: {
        FakeHttpReply unavailable = failure(503, u"unavailable"_s);
        if (retryAfter)
            unavailable.headers.append({"Retry-After", QByteArray::number(*retryAfter)});
        return unavailable;
    }
    case Fault::Kind::inProgress: return failure(409, u"in_progress"_s);
    // This scripted 401 does not raise unauthorizedReplies, which counts just the refusals made by
    // the token check above.
    case Fault::Kind::unauthorized: return failure(401, u"unauthorized"_s);
    }
    // The cases above all return, so this is reached only by a kind that has no case of its own,
    // and the request is then answered normally.
    return route(request);
}

// Tests the routes in order and the first match answers. Routes with an id in the path compare the
// fixed segments and the number of segments, then pass the id on. A known path with a method it
// does not take ends in the same 404 as an unknown path.
FakeHttpReply FakeMailbox::route(const FakeHttpRequest &request)
{
    const QStringList s = segmentsOf(request.path);
    const QByteArray &method = request.method;
    // The four-iterator form of std::equal also compares lengths, so "api/mail/messages/delta"
    // does not match the list for "api/mail/messages".
    const auto is = [&s](std::initializer_list<QString> expected) {
        return std::equal(s.cbegin(), s.cend(), expected.begin(), expected.end());
    };

    if (method == "GET" && is({u"api"_s, u"mail"_s, u"accounts"_s})) {
        QJsonArray items;
        for (const MailAccountDto &account : std::as_const(m_accounts))
            items.append(account.toJson());
        return jsonReply(200, QJsonObject{{u"items"_s, items}});
    }
    // Removes the account alone: its messages and drafts stay stored, while later sends from it
    // fail with "account_not_found".
    if (method == "DELETE" && s.size() == 4 && s.at(0) == u"api" && s.at(1) == u"mail" && s.at(2) == u"accounts") {
        const auto removed = std::remove_if(m_accounts.begin(), m_accounts.end(),
                                            [&](const MailAccountDto &account) { return account.id == s.at(3); });
        // This reply carries "error" where failure() would write "reason".
        if (removed == m_accounts.end())
            return jsonReply(404, QJsonObject{{u"error"_s, u"Account not found"_s}});
        m_accounts.erase(removed, m_accounts.end());
        return jsonReply(200, QJsonObject{{u"ok"_s, true}});
    }
    if (method == "GET" && is({u"api"_s, u"mail"_s, u"messages"_s}))
        return listMessages(request);
    if (method == "GET" && is({u"api"_s, u"mail"_s, u"messages"_s, u"delta"_s}))
        return changes(request);
    // No method is tested here because sync itself separates starting a run from asking about one.
    if (is({u"api"_s, u"mail"_s, u"sync"_s}))
        return sync(request);
    if (method == "GET" && is({u"api"_s, u"realtime"_s}))
        return FakeHttpReply::eventStream({}, true);
    if (method == "POST" && is({u"api"_s, u"mail"_s, u"messages"_s, u"batch-get"_s}))
        return batchGet(request);
    if (method == "GET" && s.size() == 5 && s.mid(0, 3) == QStringList{u"api"_s, u"mail"_s, u"messages"_s}
        && s.at(4) == u"content"_s)
        return content(s.at(3));
    if (method == "GET" && s.size() == 5 && s.mid(0, 3) == QStringList{u"api"_s, u"mail"_s, u"messages"_s}
        && s.at(4) == u"thread"_s)
        return thread(s.at(3));
    if (method == "GET" && is({u"api"_s, u"mail"_s, u"search"_s}))
        return search(request);
    // Archive lives outside "api/mail" but shares its handling with trash and junk. The action
    // name decides the folder and the state.
    if (method == "POST" && is({u"api"_s, u"archive"_s}))
        return batchAction(request, u"archive"_s);
    if (method == "POST" && is({u"api"_s, u"mail"_s, u"messages"_s, u"trash"_s}))
        return batchAction(request, u"trash"_s);
    if (method == "POST" && is({u"api"_s, u"mail"_s, u"messages"_s, u"junk"_s}))
        return batchAction(request, u"junk"_s);
    if (method == "POST" && is({u"api"_s, u"mail"_s, u"messages"_s, u"read"_s}))
        return setRead(request);
    if (method == "GET" && is({u"api"_s, u"mail"_s, u"commands"_s}))
        return commandStatus(request);
    if (method == "POST" && is({u"api"_s, u"mail"_s, u"send"_s}))
        return send(request);
    // Three segments look a send up by its idempotency key in the query, four by the command id in
    // the path.
    if (method == "GET" && (s.size() == 3 || s.size() == 4)
        && s.mid(0, 3) == QStringList{u"api"_s, u"mail"_s, u"send"_s})
        return sendStatus(request, s);
    if (method == "POST" && s.size() == 5 && s.mid(0, 3) == QStringList{u"api"_s, u"mail"_s, u"send"_s}
        && s.at(4) == u"reconcile"_s)
        return reconcile(s.at(3));
    // The method is left to drafts, which handles the list and the single draft.
    if ((s.size() == 3 || s.size() == 4) && s.mid(0, 3) == QStringList{u"api"_s, u"mail"_s, u"drafts"_s})
        return drafts(request, s);
    if (method == "GET" && is({u"api"_s, u"mail"_s, u"draft-commands"_s}))
        return draftCommand(request);
    if (method == "POST" && is({u"api"_s, u"mail"_s, u"attachments"_s}))
        return upload(request);
    if (method == "POST" && is({u"api"_s, u"archive"_s, u"undo"_s}))
        return undoArchive(request);
    return failure(404, u"not_found"_s);
}

// Filters, sorts, then cuts at the cursor and the limit. An absent filter matches everything. A
// client must repeat its filters with each cursor, since the cursor holds a position and not the
// query.
FakeHttpReply FakeMailbox::listMessages(const FakeHttpRequest &request)
{
    const QUrlQuery query(QString::fromUtf8(request.query));
    const std::optional<QString> state = query.hasQueryItem(u"state"_s)
        ? std::optional(query.queryItemValue(u"state"_s, QUrl::FullyDecoded))
        : std::nullopt;
    const std::optional<QString> accountId = query.hasQueryItem(u"accountId"_s)
        ? std::optional(query.queryItemValue(u"accountId"_s, QUrl::FullyDecoded))
        : std::nullopt;
    const bool unreadOnly = query.queryItemValue(u"unread"_s) == u"true"_s;
    const QList<MailMessageDto> matching = ordered([&](const MailMessageDto &message) {
        return (!state || message.state == *state) && (!accountId || message.accountId == accountId)
            && (!unreadOnly || message.isRead != true);
    });
    const auto rest = afterCursor(matching, query);
    const auto limit = limitOf(query, defaultPageSize);
    if (!rest || !limit)
        return failure(400, u"invalid_query"_s);

    MailMessageListResponse page;
    page.items = rest->mid(0, *limit);
    // A cursor is given only when something is left: five matches with limit 2 give pages of 2, 2
    // and 1, the last without one. The page cannot be empty here because the limit is at least 1.
    if (rest->size() > *limit)
        page.nextCursor = cursorAfter(page.items.constLast());
    page.serverTime = now;
    page.indexFreshAsOf = indexFreshAsOf;
    return jsonReply(200, page.toJson());
}

// Serves what changed after "since", a required number. Pages with more to follow carry
// nextCursor; the last one carries the removals and nextSince, from which the client starts its
// next round.
FakeHttpReply FakeMailbox::changes(const FakeHttpRequest &request)
{
    const QUrlQuery query(QString::fromUtf8(request.query));
    bool ok = false;
    const qint64 since = query.queryItemValue(u"since"_s).toLongLong(&ok);
    const auto limit = limitOf(query, defaultPageSize);
    if (!ok || !limit)
        return failure(400, u"invalid_query"_s);
    // Oldest change first; the cursor is the number of changes already served.
    QList<MailMessageDto> changed;
    // The comparison is strict, so a message stamped exactly at "since" counts as already seen.
    std::copy_if(m_messages.cbegin(), m_messages.cend(), std::back_inserter(changed),
                 [since](const MailMessageDto &message) { return message.updatedAt > since; });
    // Ids break ties because a batch stamps all its messages with one time, and offsets into the
    // list need a repeatable order.
    std::sort(changed.begin(), changed.end(), [](const MailMessageDto &a, const MailMessageDto &b) {
        return a.updatedAt != b.updatedAt ? a.updatedAt < b.updatedAt : a.id < b.id;
    });
    // An absent cursor converts to 0, the start of the list.
    const qsizetype offset = query.queryItemValue(u"cursor"_s).toLongLong();
    MailDeltaResponse page;
    page.items = changed.mid(offset, *limit);
    page.serverTime = now;
    page.indexFreshAsOf = indexFreshAsOf;
    // With five changes and limit 2, offsets 0 and 2 hand out cursors "2" and "4". At offset 4 the
    // sum 6 is past the end, so that page closes the round.
    if (offset + *limit < changed.size()) {
        page.nextCursor = QString::number(offset + *limit);
    } else {
        // Removals wait for the last page, so each is reported once in a round and not on every
        // page.
        for (const auto &[id, at] : std::as_const(m_removals)) {
            if (at > since)
                page.removedIds.append(id);
        }
        // Everything recorded so far is stamped at or before now and the next tick lies after it,
        // so starting again from here neither repeats nor misses a stamped change.
        page.nextSince = now;
    }
    return jsonReply(200, page.toJson());
}

// A POST starts a run, and any other method asks how the run is going. A self-heal POST is counted
// apart and leaves the scripted statuses untouched.
FakeHttpReply FakeMailbox::sync(const FakeHttpRequest &request)
{
    const QUrlQuery query(QString::fromUtf8(request.query));
    if (request.method == "POST" && query.queryItemValue(u"reason"_s) == u"self_heal"_s) {
        ++selfHealTriggers;
        return jsonReply(200, QJsonObject{});
    }
    if (request.method == "POST") {
        ++syncTriggers;
        // Each new run starts the scripted list from the beginning, however far the previous run
        // got.
        m_pendingRunStatuses = syncRunStatuses;
        return jsonReply(200, QJsonObject{{u"runId"_s, u"run-%1"_s.arg(syncTriggers)}});
    }
    // Each poll takes one status until a single one is left, which then stays: a list of two
    // answers first, second, second and so on. An empty list answers "complete" at once.
    const QString status = m_pendingRunStatuses.size() > 1 ? m_pendingRunStatuses.takeFirst()
                                                           : m_pendingRunStatuses.value(0, u"complete"_s);
    // The run id is echoed from the query and not compared with the runs started.
    return jsonReply(200, QJsonObject{{u"runId"_s, query.queryItemValue(u"runId"_s)}, {u"status"_s, status}});
}

// Reports unknown ids in missingIds and does not fail the request, so a client can drop them
// locally. The reply follows the order asked for, and an id named twice is answered twice.
FakeHttpReply FakeMailbox::batchGet(const FakeHttpRequest &request)
{
    const auto body = bodyObject(request);
    const auto ids = body ? stringsOf(body->value(u"ids"_s)) : std::nullopt;
    if (!ids)
        return failure(400, u"invalid_body"_s);
    MailBatchGetResponse reply;
    for (const QString &id : *ids) {
        if (const auto found = message(id))
            reply.items.append(*found);
        else
            reply.missingIds.append(id);
    }
    return jsonReply(200, reply.toJson());
}

// A message seeded without content answers 404 here even though the lists show it.
FakeHttpReply FakeMailbox::content(const QString &id)
{
    const auto found = m_contents.constFind(id);
    if (found == m_contents.cend())
        return failure(404, u"not_found"_s);
    return jsonReply(200, found->toJson());
}

// Gathers the messages that share the thread and account of the named one, in stored order and not
// by date.
FakeHttpReply FakeMailbox::thread(const QString &id) const
{
    const auto found = std::find_if(m_messages.cbegin(), m_messages.cend(),
                                    [&](const MailMessageDto &message) { return message.id == id; });
    if (found == m_messages.cend())
        return failure(404, u"not_found"_s);
    QJsonArray messages;
    for (const MailMessageDto &message : m_messages) {
        // The account is compared too, so equal thread ids in two accounts remain separate
        // conversations.
        if (message.threadId != found->threadId || message.accountId != found->accountId)
            continue;
        // The text shown is the message's preview, not the content served by the content endpoint.
        // Missing fields become empty strings, and a missing provider id falls back to the
        // message's own id.
        QJsonObject entry{{u"providerMessageId"_s, message.providerMessageId.value_or(message.id)},
                          {u"from"_s, message.from.value_or(QString())},
                          {u"subject"_s, message.subject.value_or(QString())},
                          {u"to"_s, QJsonArray::fromStringList(message.to.value_or(QStringList()))},
                          {u"receivedAt"_s, message.receivedAt},
                          {u"plainText"_s, message.preview.value_or(QString())}};
        if (message.threadId)
            entry.insert(u"threadId"_s, *message.threadId);
        messages.append(entry);
    }
    return jsonReply(200,
                     QJsonObject{{u"accountId"_s, found->accountId.value_or(QString())},
                                 {u"provider"_s, found->provider.value_or(u"gmail"_s)},
                                 {u"complete"_s, true},
                                 {u"fetchedAt"_s, now},
                                 {u"messages"_s, messages}});
}

// Looks for the term anywhere in subject, sender or preview, ignoring case, and among active
// messages only, so trashed and junked mail is not found while archived mail is. Paging works as
// in listMessages.
FakeHttpReply FakeMailbox::search(const FakeHttpRequest &request)
{
    const QUrlQuery query(QString::fromUtf8(request.query));
    if (!query.hasQueryItem(u"q"_s))
        return failure(400, u"invalid_query"_s);
    const QString term = query.queryItemValue(u"q"_s, QUrl::FullyDecoded);
    const QString joinedAccounts = query.queryItemValue(u"accountIds"_s, QUrl::FullyDecoded);
    // Splitting an empty string would give a list holding one empty entry, which would restrict
    // the search to messages without an account. The empty case must stay an empty list, meaning
    // all accounts.
    const QStringList accountIds = joinedAccounts.isEmpty() ? QStringList() : joinedAccounts.split(u',');
    std::optional<qint64> after;
    std::optional<qint64> before;
    // Each name is paired with a pointer to its bound, so one loop parses and checks both. A bound
    // that is given but not a number fails the whole request.
    for (auto [name, bound] : {std::pair(u"after"_s, &after), std::pair(u"before"_s, &before)}) {
        if (!query.hasQueryItem(name))
            continue;
        bool ok = false;
        *bound = query.queryItemValue(name).toLongLong(&ok);
        if (!ok)
            return failure(400, u"invalid_query"_s);
    }
    // A field that is not set does not match, whatever the term.
    const auto contains = [&term](const std::optional<QString> &field) {
        return field && field->contains(term, Qt::CaseInsensitive);
    };
    // Both time bounds are exclusive: with after=1000 a message received at 1000 is left out and
    // one at 1001 is kept.
    const QList<MailMessageDto> matching = ordered([&](const MailMessageDto &message) {
        return message.state == u"active"_s
            && (contains(message.subject) || contains(message.from) || contains(message.preview))
            && (accountIds.isEmpty() || accountIds.contains(message.accountId.value_or(QString())))
            && (!after || message.receivedAt > *after) && (!before || message.receivedAt < *before);
    });
    const auto rest = afterCursor(matching, query);
    const auto limit = limitOf(query, defaultPageSize);
    if (!rest || !limit)
        return failure(400, u"invalid_query"_s);

    MailSearchPage page;
    for (const MailMessageDto &message : rest->mid(0, *limit)) {
        MailSearchResult hit;
        hit.accountId = message.accountId.value_or(QString());
        hit.emailId = message.id;
        hit.provider = message.provider.value_or(QString());
        hit.providerMessageId = message.providerMessageId.value_or(message.id);
        hit.subject = message.subject.value_or(QString());
        hit.from = message.from.value_or(QString());
        hit.preview = message.preview;
        hit.receivedAt = message.receivedAt;
        hit.threadId = message.threadId;
        page.items.append(hit);
    }
    // The last hit on this page is at index limit - 1, which exists because more than limit
    // messages are left. The cursor is built from the stored message, since a search hit is
    // another type.
    if (rest->size() > *limit)
        page.nextCursor = cursorAfter(rest->at(*limit - 1));
    return jsonReply(200, page.toJson());
}

// Moves each named message on its own and reports success or failure for each, so the HTTP status
// is 200 even when none could be moved. The outcome is recorded under operationId, for replays,
// commandStatus and undoArchive.
FakeHttpReply FakeMailbox::batchAction(const FakeHttpRequest &request, const QString &action)
{
    const auto body = bodyObject(request);
    const auto ids = body ? stringsOf(body->value(u"emailIds"_s)) : std::nullopt;
    const QString operationId = body ? body->value(u"operationId"_s).toString() : QString();
    // Ids named twice shrink the set and are refused: "a", "a" gives a set of one against a list
    // of two. Counting confirmed ids against requested ones below depends on this.
    if (!ids || ids->isEmpty() || operationId.isEmpty()
        || QSet<QString>(ids->cbegin(), ids->cend()).size() != ids->size())
        return failure(400, u"invalid_body"_s);
    // The path is part of the request: one operation id names one change.
    const QByteArray fingerprint =
        request.path + ' ' + json::encode(json::fromStringList(*ids), json::JsonStyle::Canonical);
    // A replay returns before the clock, the serial or the application count moves, so a test can
    // prove that a change ran once. A reply that reports failures is replayed just the same.
    if (const auto recorded = m_operations.constFind(operationId); recorded != m_operations.cend()) {
        return recorded->fingerprint == fingerprint ? recorded->reply : failure(409, u"operation_id_reused"_s);
    }

    const bool isArchive = action == u"archive"_s;
    const QString folder = isArchive ? u"ARCHIVE"_s : action == u"trash"_s ? u"TRASH"_s : u"SPAM"_s;
    // One time covers the whole batch, so its messages share an updatedAt and enter the delta feed
    // together.
    const qint64 at = tick();
    MailboxCommandRecord command;
    command.schemaVersion = 1;
    command.id = u"cmd-"_s + QString::number(++m_serial);
    command.operationId = operationId;
    command.action = action;
    command.revision = 1;
    command.createdAt = at;
    command.updatedAt = at;
    MailBatchActionReceipt receipt;
    receipt.operationId = operationId;
    QStringList done;
    for (const QString &id : *ids) {
        MailboxCommandRecord::Source source;
        source.emailId = id;
        auto found = std::find_if(m_messages.begin(), m_messages.end(), [&id](const auto &m) { return m.id == id; });
        // A message already trashed or junked counts as not found, so a second operation on it
        // fails for that id without touching the others.
        if (found == m_messages.end() || found->state != u"active"_s) {
            source.status = u"failed"_s;
            source.reason = u"not_found"_s;
            source.projection = u"pending"_s;
            receipt.details.failed.append(MailBatchActionDetail{id, u"not_found"_s, std::nullopt, std::nullopt});
        } else {
            moveToFolder(*found, folder);
            // An archived message stays active and changes only its labels, which is why undoing
            // an archive needs no change of state.
            if (!isArchive)
                found->state = u"deleted"_s;
            found->updatedAt = at;
            source.accountId = found->accountId;
            source.providerMessageId = found->providerMessageId.value_or(id);
            source.confirmedAt = at;
            source.status = u"confirmed"_s;
            source.projection = u"applied"_s;
            done.append(id);
        }
        command.sources.append(source);
    }
    // Of three ids, three done gives "confirmed", none gives "failed" and one or two give
    // "partial". The list is known not to be empty, so the first two cases cannot overlap.
    command.status = done.size() == ids->size() ? u"confirmed"_s : done.isEmpty() ? u"failed"_s : u"partial"_s;
    // The receipt has no separate list for junk; it is reported as deleted, like trash.
    if (isArchive)
        receipt.details.archived = done;
    else
        receipt.details.deleted = done;
    receipt.command = command;

    const FakeHttpReply reply = jsonReply(200, receipt.toJson());
    MailboxUndoAvailability undo;
    // Undo is offered for archives alone, and only when the test has set an expiry. The offer is
    // stored with the record, where undoArchive and commandStatus read it.
    if (isArchive && undoExpiresAt) {
        undo.available = true;
        undo.expiresAt = undoExpiresAt;
    }
    // The receipt, the command and the undo offer are stored together, so a client that lost the
    // reply can learn the outcome by repeating the request or by asking for its status.
    m_operations.insert(operationId, Recorded{fingerprint, reply, command, undo});
    m_applications[operationId] += 1;
    return reply;
}

// Sets the read flag of each named message separately and records the result under operationId, as
// batchAction does. The body is checked as a whole first, so a malformed entry means that none is
// applied.
FakeHttpReply FakeMailbox::setRead(const FakeHttpRequest &request)
{
    const auto body = bodyObject(request);
    const QString operationId = body ? body->value(u"operationId"_s).toString() : QString();
    const QJsonArray updates = body ? body->value(u"updates"_s).toArray() : QJsonArray();
    // Collects the distinct ids. If it ends up smaller than the list of updates, some message was
    // named twice, possibly with opposite flags, and the request is refused.
    QSet<QString> named;
    for (const QJsonValue &update : updates) {
        const QJsonObject target = update.toObject();
        if (!target.value(u"emailId"_s).isString() || !target.value(u"isRead"_s).isBool())
            return failure(400, u"invalid_body"_s);
        named.insert(target.value(u"emailId"_s).toString());
    }
    if (operationId.isEmpty() || updates.isEmpty() || named.size() != updates.size())
        return failure(400, u"invalid_body"_s);
    const QByteArray fingerprint = request.path + ' ' + json::encode(updates, json::JsonStyle::Canonical);
    // Operation ids are shared with the folder actions. One already used for an archive gets 409
    // here, because the fingerprint begins with the path.
    if (const auto recorded = m_operations.constFind(operationId); recorded != m_operations.cend())
        return recorded->fingerprint == fingerprint ? recorded->reply : failure(409, u"operation_id_reused"_s);

    const qint64 at = tick();
    MailboxCommandRecord command;
    command.schemaVersion = 2;
    command.id = u"cmd-"_s + QString::number(++m_serial);
    command.operationId = operationId;
    command.action = u"set_read_state"_s;
    command.revision = 1;
    command.createdAt = at;
    command.updatedAt = at;
    qsizetype applied = 0;
    for (const QJsonValue &update : updates) {
        const QJsonObject target = update.toObject();
        MailboxCommandRecord::Source source;
        source.emailId = target.value(u"emailId"_s).toString();
        source.requestedIsRead = target.value(u"isRead"_s).toBool();
        auto found = std::find_if(m_messages.begin(), m_messages.end(),
                                  [&source](const auto &m) { return m.id == source.emailId; });
        // The account is optional in an update. When given, it must be the one the message belongs
        // to, otherwise that update fails with "account_mismatch" and the others go on.
        const std::optional<QString> account =
            target.contains(u"accountId"_s) ? std::optional(target.value(u"accountId"_s).toString()) : std::nullopt;
        if (found == m_messages.end() || (account && found->accountId != account)) {
            source.accountId = account;
            source.status = u"failed"_s;
            source.reason = found == m_messages.end() ? u"not_found"_s : u"account_mismatch"_s;
            source.projection = u"pending"_s;
        } else {
            // The message state is not looked at, so a trashed message can still be marked, unlike
            // in batchAction.
            found->isRead = *source.requestedIsRead;
            found->updatedAt = at;
            source.accountId = found->accountId;
            source.providerMessageId = found->providerMessageId.value_or(source.emailId);
            source.confirmedAt = at;
            source.status = u"confirmed"_s;
            source.projection = u"applied"_s;
            ++applied;
        }
        command.sources.append(source);
    }
    // Same rule as in batchAction: two of two applied is "confirmed", one of two "partial", none
    // "failed".
    command.status = applied == updates.size() ? u"confirmed"_s : applied == 0 ? u"failed"_s : u"partial"_s;
    MailboxCommandResponse response{command, MailboxUndoAvailability{}};
    const FakeHttpReply reply = jsonReply(200, response.toJson());
    m_operations.insert(operationId, Recorded{fingerprint, reply, command, response.undoAvailability});
    m_applications[operationId] += 1;
    return reply;
}

// Puts the messages of one recorded archive back into the inbox. The request names the archive's
// operation id, and the undo is recorded under its own id, derived from that one.
FakeHttpReply FakeMailbox::undoArchive(const FakeHttpRequest &request)
{
    const auto body = bodyObject(request);
    const QString archiveId = body ? body->value(u"operationId"_s).toString() : QString();
    const QString undoId = u"undo:"_s + archiveId;
    // A repeated undo is answered before the expiry is checked, so it gets the first reply even
    // after the time to undo has run out.
    if (const auto recorded = m_operations.constFind(undoId); recorded != m_operations.cend())
        return recorded->reply;
    const auto archive = m_operations.constFind(archiveId);
    // Only an archive can be undone. The undo's own command has the action "unarchive", so it
    // cannot be undone in turn.
    if (archive == m_operations.cend() || !archive->command || archive->command->action != u"archive"_s)
        return failure(404, u"not_found"_s);
    // The offer ends at its expiry time, not after it: with expiresAt 5000 an undo at 4999 works
    // and one at 5000 gets "undo_expired".
    if (!archive->undo || !archive->undo->available || !archive->undo->expiresAt || *archive->undo->expiresAt <= now)
        return failure(409, u"undo_expired"_s);

    const qint64 at = tick();
    MailboxCommandRecord command;
    command.schemaVersion = 1;
    command.id = u"cmd-"_s + QString::number(++m_serial);
    command.operationId = undoId;
    command.action = u"unarchive"_s;
    command.revision = 1;
    command.status = u"confirmed"_s;
    command.createdAt = at;
    command.updatedAt = at;
    // The iterator archive points into m_operations, so nothing may be inserted there until this
    // loop is done. Sources that failed to archive are skipped, as there is nothing to take back,
    // and messages removed since are left out of the new command.
    for (const MailboxCommandRecord::Source &archived : archive->command->sources) {
        if (archived.status != u"confirmed"_s)
            continue;
        auto found = std::find_if(m_messages.begin(), m_messages.end(),
                                  [&archived](const auto &m) { return m.id == archived.emailId; });
        if (found == m_messages.end())
            continue;
        moveToFolder(*found, u"INBOX"_s);
        found->updatedAt = at;
        // The archived source is copied to keep its account and provider ids, and only the
        // confirmation time is new.
        MailboxCommandRecord::Source source = archived;
        source.confirmedAt = at;
        command.sources.append(source);
    }
    const FakeHttpReply reply =
        jsonReply(200, QJsonObject{{u"operationId"_s, archiveId}, {u"command"_s, command.toJson()}});
    m_operations.insert(undoId, Recorded{request.body, reply, command, MailboxUndoAvailability{}});
    m_applications[undoId] += 1;
    return reply;
}

// Rebuilds the answer from the stored command and undo offer and changes nothing, so a client can
// ask about an operation whose reply was lost without repeating it.
FakeHttpReply FakeMailbox::commandStatus(const FakeHttpRequest &request)
{
    const QUrlQuery query(QString::fromUtf8(request.query));
    const auto recorded = m_operations.constFind(query.queryItemValue(u"operationId"_s, QUrl::FullyDecoded));
    if (recorded == m_operations.cend() || !recorded->command)
        return failure(404, u"not_found"_s);
    return jsonReply(
        200, MailboxCommandResponse{*recorded->command, recorded->undo.value_or(MailboxUndoAvailability{})}.toJson());
}

// Checks run in a fixed order: key, body, replay, account, recipients, retry. Only then are a
// scripted fate and a clock step used up. A request refused before that point is not recorded, so
// the same key can still be used with a corrected body.
FakeHttpReply FakeMailbox::send(const FakeHttpRequest &request)
{
    const std::optional<QByteArray> key = request.header("idempotency-key");
    // Exactly one header is required, since two could name different keys for one send.
    if (!key || key->isEmpty() || request.headerCount("idempotency-key") != 1)
        return failure(400, u"idempotency_key_required"_s);
    const auto body = bodyObject(request);
    std::optional<MailSendRequest> sendRequest;
    // fromJson reports a malformed body by throwing. The exception is swallowed so that
    // sendRequest stays empty and the client gets a 400.
    try {
        if (body)
            sendRequest = MailSendRequest::fromJson(*body);
    } catch (const std::exception &) {
    }
    if (!sendRequest)
        return failure(400, u"invalid_body"_s);
    const QString keyText = QString::fromUtf8(*key);
    const QByteArray fingerprint = json::encode(*body, json::JsonStyle::Canonical);
    // The first reply is repeated whatever became of the send since. After an uncertain delivery
    // the same key still answers 409, and the settled state is read through sendStatus or
    // reconcile.
    if (const auto recorded = m_sends.constFind(keyText); recorded != m_sends.cend())
        return recorded->fingerprint == fingerprint ? recorded->reply : failure(409, u"idempotency_key_reused"_s);

    const auto account = std::find_if(m_accounts.cbegin(), m_accounts.cend(),
                                      [&sendRequest](const auto &a) { return a.id == sendRequest->accountId; });
    if (account == m_accounts.cend())
        return failure(404, u"account_not_found"_s);
    if (sendRequest->to.isEmpty())
        return failure(400, u"recipient_required"_s);

    // A retry names the failed send it replaces; the cloud takes it only while that send allows
    // one, and links the two both ways.
    SendRecord *retried = nullptr;
    if (sendRequest->retryOf) {
        const auto found = m_sendCommands.find(*sendRequest->retryOf);
        if (found == m_sendCommands.end() || found->command.accountId != account->id
            || !found->command.permitsExplicitRetry())
            return failure(409, u"retry_not_allowed"_s);
        // This points into m_sendCommands, so it is used up before the new record is inserted
        // there, which could move the entries.
        retried = &*found;
    }

    // Fates are consumed in order, one for each send that passes the checks. When the list is
    // empty, sends are accepted.
    const SendFate fate = sendFates.isEmpty() ? SendFate::accepted : sendFates.takeFirst();
    const qint64 at = tick();
    const QString commandId = sendCommandIdFor(tenantId, keyText);
    SendRecord record;
    record.fate = fate;
    MailSendCommandResponse::Command &command = record.command;
    command.schemaVersion = 1;
    command.id = commandId;
    command.accountId = account->id;
    command.createdAt = at;
    command.updatedAt = at;
    command.retryOf = sendRequest->retryOf;
    // The old send is closed as soon as a retry is taken, whatever fate the retry then meets. A
    // further attempt has to name the retry and not the original.
    if (retried) {
        retried->command.retriedBy = commandId;
        retried->command.canRetry = false;
        retried->command.updatedAt = at;
    }

    FakeHttpReply reply;
    // Both fates really deliver: a message appears in Sent and the delivery is recorded. They
    // differ in what the client is told, which lets a test check that an uncertain answer does not
    // lead to a second delivery.
    if (fate == SendFate::accepted || fate == SendFate::acceptedLate) {
        const QString serial = QString::number(++m_serial);
        MailMessageDto sent;
        sent.id = u"sent-"_s + serial;
        sent.accountId = account->id;
        sent.provider = account->provider;
        sent.providerMessageId = u"provider-sent-"_s + serial;
        // A reply joins the thread of its original. If the original is not in this mailbox the
        // send still succeeds, just without a thread.
        if (sendRequest->replyToEmailId) {
            if (const auto original = message(*sendRequest->replyToEmailId)) {
                sent.threadId = original->threadId;
                sent.inReplyToProviderMessageId = original->providerMessageId;
            }
        }
        sent.from = account->email;
        QStringList to;
        for (const MailAddress &address : std::as_const(sendRequest->to))
            to.append(address.identifier);
        sent.to = to;
        sent.subject = sendRequest->subject;
        // The first 200 characters become the preview, which search and thread replies read.
        if (sendRequest->bodyText)
            sent.preview = sendRequest->bodyText->left(200);
        sent.receivedAt = at;
        sent.updatedAt = at;
        sent.isRead = true;
        sent.labels = QStringList{u"SENT"_s};
        sent.state = u"active"_s;
        m_messages.append(sent);
        m_deliveries.append(*sendRequest);
        // The provider sends its own draft: once sent, the draft is gone there.
        if (sendRequest->draftId)
            m_drafts.removeIf([&](const MailDraftItem &d) { return d.id == *sendRequest->draftId; });

        MailSendReceipt receipt;
        receipt.ok = true;
        receipt.sent = true;
        receipt.accountId = account->id;
        receipt.provider = account->provider;
        receipt.acceptance = u"accepted"_s;
        // The cloud reports the send under its own command, the one the status lookup returns.
        receipt.operationId = commandId;
        receipt.providerMessageId = sent.providerMessageId;
        receipt.sentMessageId = sent.providerMessageId;
        receipt.sentEmailId = sent.id;
        receipt.threadId = sent.threadId;
        if (fate == SendFate::accepted) {
            command.status = u"accepted"_s;
            command.response = receipt;
            reply = jsonReply(200, receipt.toJson());
        } else {
            // The receipt stays in the record and not in the command, so the status lookup shows
            // an uncertain send until reconcile finds the receipt.
            command.status = u"uncertain"_s;
            record.receipt = receipt;
            reply = failure(409, u"delivery_uncertain"_s);
        }
    } else if (fate == SendFate::refused) {
        // The refusal is definite and nothing was delivered, so a retry is allowed at once, with
        // no reconcile needed.
        command.status = u"failed"_s;
        command.canRetry = true;
        command.failure = MailSendCommandResponse::Command::Failure{422, u"provider_rejected"_s,
                                                                    u"The provider refused this message."_s};
        reply = failure(422, u"provider_rejected"_s);
    } else {
        // The client sees the same reply as for a late acceptance, but no receipt is kept, so
        // reconcile will settle this send as failed.
        command.status = u"uncertain"_s;
        reply = failure(409, u"delivery_uncertain"_s);
    }
    // Three entries are made for any fate: the command under its id, the id under the key, and the
    // reply with its fingerprint under the key. Lookups by either name depend on the first two
    // being written together.
    m_sendCommands.insert(commandId, record);
    m_sendCommandIds.insert(keyText, commandId);
    m_sends.insert(keyText, Recorded{fingerprint, reply, std::nullopt, std::nullopt});
    return reply;
}

// Returns the command as it stands now. An unknown key leaves the id empty, which ends in the same
// 404 as an unknown command id.
FakeHttpReply FakeMailbox::sendStatus(const FakeHttpRequest &request, const QStringList &segments)
{
    QString commandId;
    if (segments.size() == 4) {
        commandId = segments.at(3);
    } else {
        const QUrlQuery query(QString::fromUtf8(request.query));
        commandId = m_sendCommandIds.value(query.queryItemValue(u"operationId"_s, QUrl::FullyDecoded));
    }
    const auto found = m_sendCommands.constFind(commandId);
    if (commandId.isEmpty() || found == m_sendCommands.cend())
        return failure(404, u"not_found"_s);
    return jsonReply(200, MailSendCommandResponse{found->command}.toJson());
}

// Settles an uncertain send by whether a receipt was kept for it. Calls are counted before the
// lookup, so unknown ids count too. Settled sends are returned unchanged, so repeating the call
// does no harm.
FakeHttpReply FakeMailbox::reconcile(const QString &commandId)
{
    ++m_reconciles;
    const auto found = m_sendCommands.find(commandId);
    if (found == m_sendCommands.end())
        return failure(404, u"not_found"_s);
    MailSendCommandResponse::Command &command = found->command;
    // Only an uncertain send is looked for in the provider's Sent mail; any other is settled.
    if (command.status == u"uncertain"_s) {
        const qint64 at = tick();
        MailSendCommandResponse::Command::Reconciliation check;
        check.checkedAt = at;
        if (found->receipt) {
            command.status = u"accepted"_s;
            command.response = found->receipt;
            check.evidence.kind = u"accepted"_s;
            check.evidence.providerMessageId = found->receipt->acceptedMessageId();
            check.evidence.threadId = found->receipt->threadId;
        } else {
            // With no receipt the send becomes a failure the user may retry. Setting canRetry here
            // is what opens the way for a later send that names it in retryOf.
            command.status = u"failed"_s;
            command.canRetry = true;
            command.failure = MailSendCommandResponse::Command::Failure{
                std::nullopt, u"not_delivered"_s, u"The provider has no record of this message."_s};
            check.evidence.kind = u"unproven"_s;
            check.evidence.reason = u"not_found_in_sent"_s;
        }
        command.reconciliation = check;
        command.updatedAt = at;
    }
    return jsonReply(200, MailSendCommandResponse{command}.toJson());
}

// Serves the list for three segments and one draft for four. Writing to the list path ends in 404,
// because a new draft is also saved with PUT under an id the client chooses.
FakeHttpReply FakeMailbox::drafts(const FakeHttpRequest &request, const QStringList &segments)
{
    const QByteArray &method = request.method;
    if (method == "GET" && segments.size() == 3) {
        QJsonArray items;
        for (const MailDraftItem &item : std::as_const(m_drafts))
            items.append(item.toJson());
        return jsonReply(200, QJsonObject{{u"items"_s, items}});
    }
    if (segments.size() != 4)
        return failure(404, u"not_found"_s);
    const QString &id = segments.at(3);
    if (method == "GET") {
        const std::optional<MailDraftItem> found = draft(id);
        if (!found)
            return failure(404, u"not_found"_s);
        return jsonReply(200, QJsonObject{{u"item"_s, found->toJson()}});
    }
    if (method == "PUT")
        return putDraft(request, id);
    if (method == "DELETE")
        return deleteDraft(request, id);
    return failure(404, u"not_found"_s);
}

// Creates or replaces one draft and records the reply under the idempotency key, so a repeated
// save gives back the same revision and makes no new one.
FakeHttpReply FakeMailbox::putDraft(const FakeHttpRequest &request, const QString &id)
{
    const std::optional<QByteArray> key = request.header("idempotency-key");
    if (!key || key->isEmpty() || request.headerCount("idempotency-key") != 1)
        return failure(400, u"idempotency_key_required"_s);
    const auto body = bodyObject(request);
    std::optional<MailDraftItem> item;
    try {
        if (body)
            item = MailDraftItem::fromJson(*body);
    } catch (const std::exception &) {
    }
    // The id in the body must be the one in the path, or the draft would be stored under a name
    // other than the one addressed.
    if (!item || item->id != id)
        return failure(400, u"invalid_body"_s);
    const QString keyText = QString::fromUtf8(*key);
    const QByteArray fingerprint = request.path + ' ' + json::encode(*body, json::JsonStyle::Canonical);
    if (const auto recorded = m_draftWrites.constFind(keyText); recorded != m_draftWrites.cend())
        return recorded->fingerprint == fingerprint ? recorded->reply : failure(409, u"idempotency_key_reused"_s);
    // A draft may have no account yet, but an account that is named must exist.
    if (item->accountId && std::none_of(m_accounts.cbegin(), m_accounts.cend(), [&](const MailAccountDto &a) {
            return a.id == *item->accountId;
        }))
        return failure(404, u"account_not_found"_s);

    // The provider gives every saved version a revision of its own.
    const qint64 at = tick();
    const std::optional<MailDraftItem> earlier = draft(id);
    // The creation time survives later saves. This and the fields below are set here whatever the
    // client sent, so the reply is the version the client should keep.
    item->createdAt = earlier ? earlier->createdAt : at;
    item->updatedAt = at;
    item->status = u"draft"_s;
    item->contentFetched = true;
    // The time goes into the digest, so saving the same text under two keys gives two revisions,
    // and a delete that names the first one is then a conflict.
    item->providerRevision = crypto::sha256Hex(fingerprint + QByteArray::number(at));
    addDraft(*item);
    const FakeHttpReply reply = jsonReply(200, QJsonObject{{u"item"_s, item->toJson()}});
    m_draftWrites.insert(keyText, Recorded{fingerprint, reply, std::nullopt, std::nullopt});
    return reply;
}

// Deletes a draft only in the revision the client last saw, and can close a failed send along with
// it. A revision conflict is a recorded outcome with status 200, not an HTTP error, so clients
// must read the command's status.
FakeHttpReply FakeMailbox::deleteDraft(const FakeHttpRequest &request, const QString &id)
{
    const std::optional<QByteArray> key = request.header("idempotency-key");
    if (!key || key->isEmpty() || request.headerCount("idempotency-key") != 1)
        return failure(400, u"idempotency_key_required"_s);
    const auto body = bodyObject(request);
    // One flag gathers a missing body and any field of the wrong type from the three calls below.
    bool wellFormed = body.has_value();
    const QJsonObject fields = body.value_or(QJsonObject());
    const std::optional<QString> accountId = optionalStringOf(fields, u"accountId"_s, wellFormed);
    const std::optional<QString> revision = optionalStringOf(fields, u"providerRevision"_s, wellFormed);
    const std::optional<QString> discardOf = optionalStringOf(fields, u"discardOf"_s, wellFormed);
    if (!wellFormed || !accountId || !revision)
        return failure(400, u"invalid_body"_s);
    const QString keyText = QString::fromUtf8(*key);
    const QByteArray fingerprint = request.path + ' ' + json::encode(fields, json::JsonStyle::Canonical);
    // The replay must be looked up before the draft, because after a successful delete the draft
    // is gone and a repeat would get 404. The stored response is copied, so just this reply is
    // marked as replayed.
    if (const auto recorded = m_draftDeletions.constFind(keyText); recorded != m_draftDeletions.cend()) {
        if (m_draftDeletionRequests.value(keyText) != fingerprint)
            return failure(409, u"idempotency_key_reused"_s);
        MailDraftDeleteResponse replay = *recorded;
        replay.replayed = true;
        return jsonReply(200, replay.toJson());
    }
    const std::optional<MailDraftItem> found = draft(id);
    const auto account = std::find_if(m_accounts.cbegin(), m_accounts.cend(),
                                      [&](const MailAccountDto &a) { return a.id == *accountId; });
    // The account named in the request must also be the one the draft belongs to.
    if (!found || account == m_accounts.cend() || found->accountId != accountId)
        return failure(404, u"not_found"_s);
    // A discard closes the failed send it names: the cloud allows it only while nothing has
    // retried or discarded that send yet.
    SendRecord *discarded = nullptr;
    if (discardOf) {
        const auto send = m_sendCommands.find(*discardOf);
        if (send == m_sendCommands.end() || send->command.accountId != *accountId
            || !send->command.permitsExplicitRetry())
            return failure(409, u"discard_not_allowed"_s);
        discarded = &*send;
    }

    const qint64 at = tick();
    MailDraftDeleteResponse response;
    MailDraftDeleteCommand &command = response.command;
    command.schemaVersion = 1;
    command.id = MailDraftDeleteCommand::canonicalID(tenantId, keyText);
    command.operationId = keyText;
    command.discardOf = discardOf;
    command.draftId = id;
    command.accountId = *accountId;
    command.provider = account->provider;
    command.providerRevision = *revision;
    command.revision = 1;
    command.createdAt = at;
    command.updatedAt = at;
    // On a conflict the draft stays and the failed send named in discardOf stays open, so the user
    // loses neither.
    if (found->providerRevision != revision) {
        // Another version was saved since the client looked: it is kept.
        command.status = u"conflict"_s;
        command.projection = u"preserved"_s;
        command.reason = u"revision_changed"_s;
    } else {
        m_drafts.removeIf([&id](const MailDraftItem &d) { return d.id == id; });
        ++m_deletedDrafts;
        command.status = u"confirmed"_s;
        command.projection = u"applied"_s;
        response.deleted = true;
        response.ok = true;
        // The send is closed only once its draft is really deleted. With canRetry cleared and the
        // discarding command noted, both sides of the link can be read from either record.
        if (discarded) {
            discarded->command.discardRequestedBy = command.id;
            discarded->command.canRetry = false;
            discarded->command.updatedAt = at;
        }
    }
    // Conflicts are stored too, so the same key keeps answering with the conflict. Deleting the
    // newer version takes a new key. The fingerprint sits in a map of its own, since this one
    // holds the plain responses that lookups return.
    m_draftDeletions.insert(keyText, response);
    m_draftDeletionRequests.insert(keyText, fingerprint);
    return jsonReply(200, response.toJson());
}

// Returns the stored outcome of a deletion by its key, without the replayed mark that a repeated
// delete carries.
FakeHttpReply FakeMailbox::draftCommand(const FakeHttpRequest &request)
{
    const QUrlQuery query(QString::fromUtf8(request.query));
    const auto found = m_draftDeletions.constFind(query.queryItemValue(u"operationId"_s, QUrl::FullyDecoded));
    if (found == m_draftDeletions.cend())
        return failure(404, u"not_found"_s);
    return jsonReply(200, found->toJson());
}

// Gives each call a new id, with no key to recognise a repeat. The file name and type in the reply
// are fixed, and the size is that of the whole request body.
FakeHttpReply FakeMailbox::upload(const FakeHttpRequest &request)
{
    // The stored file is not kept: a send names it only by its upload id.
    const QString id = u"upload-"_s + QString::number(++m_uploads);
    QJsonObject reply;
    reply.insert(u"uploadId"_s, id);
    reply.insert(u"blobUrl"_s, QString(u"https://blobs.invalid/"_s + id));
    reply.insert(u"fileName"_s, u"file"_s);
    reply.insert(u"contentType"_s, u"application/octet-stream"_s);
    reply.insert(u"size"_s, static_cast<qint64>(request.body.size()));
    return jsonReply(200, reply);
}

// A connected account ready for addAccount. With no email given the address is built from the id,
// so accounts with different ids also differ there.
MailAccountDto cloudAccount(const QString &id, const QString &email)
{
    MailAccountDto account;
    account.id = id;
    account.provider = QStringLiteral("gmail");
    account.email = email.isEmpty() ? id + QStringLiteral("@example.com") : email;
    account.status = QStringLiteral("connected");
    return account;
}

// An active message in the inbox, ready for addMessage. The provider and thread ids come from the
// id: "m1" gets "p-m1" and "t-m1", so each message starts a thread of its own, and a test that
// needs a conversation sets threadId itself.
MailMessageDto inboxMessage(const QString &id, const QString &accountId, qint64 receivedAt, const QString &subject,
                            bool isRead)
{
    MailMessageDto m;
    m.id = id;
    m.accountId = accountId;
    m.provider = QStringLiteral("gmail");
    m.providerMessageId = QStringLiteral("p-") + id;
    m.threadId = QStringLiteral("t-") + id;
    m.from = QStringLiteral("sender@example.com");
    m.subject = subject;
    m.receivedAt = receivedAt;
    // With updatedAt equal to receivedAt, a delta request returns the message only if its "since"
    // lies before that time.
    m.updatedAt = receivedAt;
    m.isRead = isRead;
    m.labels = QStringList{QStringLiteral("INBOX")};
    m.state = QStringLiteral("active");
    return m;
}

} // namespace halvic::test
