#include "FakeInboxCloud.h"

#include "json/JsonDecodingError.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic::test {

namespace {

FakeHttpReply reply(int status, const QJsonObject &object)
{
    return FakeHttpReply::json(status, json::encode(object));
}

FakeHttpReply refusal(int status, const QString &code)
{
    return reply(status, QJsonObject{{u"code"_s, code}});
}

QStringList segmentsOf(const QByteArray &path)
{
    QStringList segments;
    for (const QByteArray &piece : path.split('/')) {
        if (!piece.isEmpty())
            segments.append(QUrl::fromPercentEncoding(piece));
    }
    return segments;
}

std::optional<QString> queryValue(const FakeHttpRequest &request, const QString &name)
{
    // The client escapes "+" as %2B, so a literal "+" would be a space here as on a real server.
    const QUrlQuery query(QString::fromLatin1(request.query).replace(u'+', u' '));
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

qint64 pageLimit(const FakeHttpRequest &request, qint64 fallback)
{
    const std::optional<QString> text = queryValue(request, u"limit"_s);
    return text ? std::max<qint64>(1, text->toLongLong()) : fallback;
}

/// The offset a cursor names; cursors of this cloud are "<section>:<offset>".
qint64 offsetOf(const std::optional<QString> &cursor)
{
    return cursor ? cursor->section(u':', -1).toLongLong() : 0;
}

template<typename T>
QJsonArray pageOf(const QList<T> &items, qint64 offset, qint64 limit)
{
    QJsonArray array;
    for (qint64 i = offset; i < std::min<qint64>(items.size(), offset + limit); ++i)
        array.append(items.at(i).toJson());
    return array;
}

template<typename T>
T *findById(QList<T> &items, const QString &id)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const T &item) { return item.id == id; });
    return found == items.end() ? nullptr : &*found;
}

bool isStringArray(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isString(); });
}

QStringList stringsOf(const QJsonValue &value)
{
    QStringList strings;
    for (const QJsonValue &element : value.toArray())
        strings.append(element.toString());
    return strings;
}

bool isRevision(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == double(value.toInteger());
}

} // namespace

void FakeInboxCloud::seedConfiguration()
{
    configuration = {};
    configuration.revision = 1;
    configuration.policy.id = u"policy-1"_s;
    configuration.policy.externalKey = u"inbox-policy"_s;
    configuration.policy.revision = 1;
    configuration.policy.triagePrompt = u"Triage"_s;
    configuration.policy.digestPrompt = u"Digest"_s;
    InboxViewRecord view;
    view.id = u"view-1"_s;
    view.externalKey = u"travel"_s;
    view.revision = 1;
    view.name = u"Travel"_s;
    configuration.views = {view};
    FocusRecord focus;
    focus.id = u"focus-1"_s;
    focus.externalKey = u"offsite"_s;
    focus.revision = 1;
    focus.kind = InboxFocusKind::project;
    focus.name = u"Offsite"_s;
    focus.intent = u"Plan the offsite"_s;
    focus.matchingPrompt = u"offsite planning"_s;
    focus.action = InboxFocusActionRecord{u"Book rooms"_s, u"always"_s, u"travel-bot"_s};
    configuration.focuses = {focus};
    configuration.bot.id = u"bot-1"_s;
    configuration.bot.externalKey = u"router"_s;
    configuration.bot.revision = 1;
}

void FakeInboxCloud::install(FakeCloudServer &server)
{
    server.setHandler([this, previous = server.handler()](const FakeHttpRequest &request) {
        if (std::optional<FakeHttpReply> answer = handle(request))
            return *answer;
        return previous ? previous(request) : FakeHttpReply::text(404, "no such endpoint"_ba);
    });
}

qint64 FakeInboxCloud::tick()
{
    now += 1000;
    return now;
}

QString FakeInboxCloud::nextId(const QString &prefix)
{
    return prefix + u'-' + QString::number(++m_serial);
}

std::optional<FakeHttpReply> FakeInboxCloud::handle(const FakeHttpRequest &request)
{
    const QStringList segments = segmentsOf(request.path);
    const bool inbox = segments.size() >= 2 && segments.at(0) == u"api" && segments.at(1) == u"inbox";
    const bool routerPath = segments.size() >= 3 && segments.mid(0, 3) == QStringList{u"api"_s, u"zovo"_s, u"router"_s};
    if (!inbox && !routerPath)
        return std::nullopt;
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    if (!authorization.startsWith("Bearer ")
        || (!acceptedToken.isEmpty() && authorization != "Bearer "_ba + acceptedToken))
        return refusal(401, u"unauthorized"_s);
    const auto fault = std::find_if(faults.begin(), faults.end(), [&](const Fault &f) {
        return f.path == request.path && (f.method.isEmpty() || f.method == request.method);
    });
    if (fault == faults.end())
        return route(request, segments);
    const Fault taken = *fault;
    faults.erase(fault);
    if (taken.kind == Fault::Kind::status)
        return FakeHttpReply::json(taken.status, taken.body);
    route(request, segments);
    return FakeHttpReply::dropped();
}

FakeHttpReply FakeInboxCloud::route(const FakeHttpRequest &request, const QStringList &s)
{
    const QByteArray &method = request.method;
    QJsonObject body;
    if (!request.body.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return refusal(400, u"invalid_json"_s);
        body = document.object();
    }
    const auto is = [&s](std::initializer_list<QString> expected) {
        return std::equal(s.cbegin(), s.cend(), expected.begin(), expected.end());
    };
    const auto at = [&s](qsizetype i) { return s.value(i); };
    const auto keyed = [&](const std::function<FakeHttpReply()> &apply) {
        if (!body.value(u"idempotencyKey"_s).isString())
            return refusal(400, u"idempotency_key_required"_s);
        return idempotent(request, body, apply);
    };

    if (at(1) == u"zovo") {
        if (is({u"api"_s, u"zovo"_s, u"router"_s}))
            return routerRequest(request, body);
        if (method == "POST" && is({u"api"_s, u"zovo"_s, u"router"_s, u"pairing"_s}))
            return beginPairing();
        return refusal(404, u"not_found"_s);
    }
    if (method == "GET" && is({u"api"_s, u"inbox"_s, u"overview"_s}))
        return overview(request);
    if (method == "GET" && is({u"api"_s, u"inbox"_s, u"checkpoints"_s}))
        return currentCheckpoint(request);
    if (method == "POST" && is({u"api"_s, u"inbox"_s, u"checkpoints"_s}))
        return keyed([&] { return createCheckpoint(body); });
    if (method == "POST" && s.size() == 5 && at(2) == u"checkpoints" && at(4) == u"complete")
        return keyed([&] { return completeCheckpoint(at(3)); });
    if (is({u"api"_s, u"inbox"_s, u"configuration"_s})) {
        if (!enabled)
            return refusal(404, u"inbox_not_enabled"_s);
        if (method == "GET")
            return reply(200, QJsonObject{{u"configuration"_s, configuration.toJson()}});
        if (method == "PATCH")
            return keyed([&] { return changeConfiguration(body); });
    }
    if (method == "GET" && is({u"api"_s, u"inbox"_s, u"activity"_s}))
        return activityPage(request);
    if (method == "POST" && s.size() == 5 && at(2) == u"activity" && at(4) == u"undo")
        return keyed([&] { return undoActivity(at(3), body); });
    if (method == "POST" && s.size() == 5 && at(2) == u"work" && (at(4) == u"approve" || at(4) == u"cancel"))
        return keyed([&] { return workAction(at(3), at(4), body); });
    if (s.size() >= 4 && at(2) == u"obligations") {
        if (method == "GET" && s.size() == 4) {
            MailObligationRecord *obligation = findById(obligations, at(3));
            if (!obligation)
                return refusal(404, u"obligation_not_found"_s);
            return reply(200, QJsonObject{{u"obligation"_s, obligation->toJson()}});
        }
        if (method == "POST" && s.size() == 5)
            return keyed([&] { return obligationAction(request, at(3), at(4), body); });
    }
    if (method == "GET" && is({u"api"_s, u"inbox"_s, u"reviews"_s}))
        return reviewPage(request);
    if (method == "POST" && is({u"api"_s, u"inbox"_s, u"reviews"_s}))
        return keyed([&] { return archive(body); });
    if (method == "GET" && s.size() == 4 && at(2) == u"reviews") {
        ReviewArchiveRecord *review = findById(reviews, at(3));
        if (!review)
            return refusal(404, u"review_not_found"_s);
        return reply(200, QJsonObject{{u"review"_s, review->toJson()}});
    }
    if (s.size() == 5 && at(2) == u"reviews" && at(4) == u"undo") {
        if (method == "GET")
            return undoStatus(at(3));
        if (method == "POST")
            return keyed([&] { return undoReview(at(3), body); });
    }
    return refusal(404, u"not_found"_s);
}

FakeHttpReply FakeInboxCloud::idempotent(const FakeHttpRequest &request, const QJsonObject &body,
                                         const std::function<FakeHttpReply()> &apply)
{
    const QString key = body.value(u"idempotencyKey"_s).toString();
    const QString slot = QString::fromLatin1(request.method + ' ' + request.path) + u' ' + key;
    const QByteArray fingerprint =
        request.method + ' ' + request.path + ' ' + json::encode(body, json::JsonStyle::Canonical);
    if (const auto found = m_remembered.constFind(slot); found != m_remembered.cend()) {
        if (found->request != fingerprint)
            return refusal(409, u"idempotency_key_reused"_s);
        QJsonObject replayed = found->reply;
        replayed.insert(u"replayed"_s, true);
        return reply(found->status, replayed);
    }
    FakeHttpReply answer = apply();
    // Only what was carried out is remembered: a refused request may be sent again as it was.
    if (answer.status >= 200 && answer.status <= 299) {
        m_remembered.insert(slot, {fingerprint, QJsonDocument::fromJson(answer.body).object(), answer.status});
        ++m_applications[key];
    }
    return answer;
}

// Overview and checkpoints.

FakeHttpReply FakeInboxCloud::overview(const FakeHttpRequest &request)
{
    const std::optional<QString> checkpointId = queryValue(request, u"checkpointId"_s);
    const InboxCheckpointRecord *checkpoint = nullptr;
    if (checkpointId) {
        checkpoint = findById(checkpoints, *checkpointId);
        if (!checkpoint)
            return refusal(404, u"checkpoint_not_found"_s);
    }
    const std::optional<QString> accounts = queryValue(request, u"accountIds"_s);
    const QStringList accountIds = accounts ? accounts->split(u',') : QStringList();
    const auto inScope = [&](const std::optional<QString> &accountId) {
        return accountIds.isEmpty() || (accountId && accountIds.contains(*accountId));
    };
    QList<MailObligationRecord> needs;
    for (const MailObligationRecord &obligation : std::as_const(obligations)) {
        if (obligation.status == MailObligationStatus::open && inScope(obligation.accountId))
            needs.append(obligation);
    }
    QList<InboxWorkEventRecord> handled;
    for (const InboxWorkEventRecord &event : std::as_const(workEvents)) {
        if (inScope(event.accountId))
            handled.append(event);
    }
    const qint64 limit = pageLimit(request, defaultPageSize);
    QJsonObject page;
    QJsonObject continuation;
    const auto section = [&](const QString &key, const QString &cursorName, const auto &items) {
        const qint64 offset = offsetOf(queryValue(request, cursorName));
        page.insert(key, pageOf(items, offset, limit));
        if (offset + limit < items.size())
            continuation.insert(key, QString(key + u':' + QString::number(offset + limit)));
    };
    section(u"needsYou"_s, u"needsCursor"_s, needs);
    section(u"summaries"_s, u"summariesCursor"_s, summaries);
    section(u"handledByZovo"_s, u"handledCursor"_s, handled);
    QList<MailAnalysisRecord> conflicts;
    for (const MailAnalysisRecord &analysis : std::as_const(routingConflicts)) {
        if (inScope(analysis.accountId))
            conflicts.append(analysis);
    }
    QList<MailAnalysisRecord> risks;
    for (const MailAnalysisRecord &analysis : std::as_const(security)) {
        if (inScope(analysis.accountId))
            risks.append(analysis);
    }
    section(u"routingConflicts"_s, u"conflictsCursor"_s, conflicts);
    section(u"security"_s, u"securityCursor"_s, risks);
    page.insert(u"continuation"_s, continuation);
    if (checkpoint) {
        page.insert(u"checkpoint"_s, checkpoint->toJson());
        page.insert(u"coverage"_s, checkpoint->coverage.toJson());
    }
    return reply(200, QJsonObject{{u"overview"_s, page}});
}

FakeHttpReply FakeInboxCloud::currentCheckpoint(const FakeHttpRequest &request)
{
    const std::optional<QString> accounts = queryValue(request, u"accountIds"_s);
    QStringList accountIds = accounts ? accounts->split(u',') : QStringList();
    accountIds.sort();
    // A checkpoint covers a set of accounts; it is answered in the order it was made with.
    for (const InboxCheckpointRecord &checkpoint : std::as_const(checkpoints)) {
        QStringList covered = checkpoint.accountIds;
        covered.sort();
        if (checkpoint.state == InboxCheckpointState::open && covered == accountIds)
            return reply(200, QJsonObject{{u"checkpoint"_s, checkpoint.toJson()}});
    }
    return reply(200, QJsonObject{{u"checkpoint"_s, QJsonValue::Null}});
}

FakeHttpReply FakeInboxCloud::createCheckpoint(const QJsonObject &body)
{
    if (body.contains(u"accountIds"_s) && !isStringArray(body.value(u"accountIds"_s)))
        return refusal(400, u"invalid_account_ids"_s);
    InboxCheckpointRecord checkpoint;
    checkpoint.id = nextId(u"cp"_s);
    checkpoint.tenantId = tenantId;
    checkpoint.state = InboxCheckpointState::open;
    checkpoint.accountIds = stringsOf(body.value(u"accountIds"_s));
    if (body.contains(u"since"_s))
        checkpoint.since = body.value(u"since"_s).toInteger();
    checkpoint.cutoffReceivedAt = tick();
    checkpoint.membershipVersion = 1;
    checkpoint.membershipCount = obligations.size() + workEvents.size();
    checkpoint.coverage.total = checkpoint.membershipCount;
    checkpoint.coverage.assessed = checkpoint.membershipCount;
    checkpoint.coverage.computedAt = now;
    checkpoint.createdAt = now;
    checkpoints.append(checkpoint);
    return reply(200, QJsonObject{{u"checkpoint"_s, checkpoint.toJson()}});
}

FakeHttpReply FakeInboxCloud::completeCheckpoint(const QString &id)
{
    InboxCheckpointRecord *checkpoint = findById(checkpoints, id);
    if (!checkpoint)
        return refusal(404, u"checkpoint_not_found"_s);
    if (checkpoint->state != InboxCheckpointState::open)
        return refusal(409, u"checkpoint_not_open"_s);
    checkpoint->state = InboxCheckpointState::completed;
    checkpoint->completedAt = tick();
    return reply(200, QJsonObject{{u"checkpoint"_s, checkpoint->toJson()}});
}

// Router.

FakeHttpReply FakeInboxCloud::routerRequest(const FakeHttpRequest &request, const QJsonObject &body)
{
    if (request.method == "PUT") {
        const QJsonValue url = body.value(u"routineWebhookUrl"_s);
        const QJsonValue key = body.value(u"routineSenderKey"_s);
        if (!url.isString() || !key.isString())
            return refusal(400, u"invalid_credentials"_s);
        const QUrl webhook(url.toString());
        if (webhook.scheme() != u"https"_s || webhook.host().isEmpty() || key.toString().size() < 4)
            return refusal(422, u"invalid_credentials"_s);
        routerSenderKey = key.toString();
        router.configured = true;
        router.pairingState = HalvicRouterPairingState::ready;
        router.webhookHost = webhook.host();
        router.senderKeyLastFour = routerSenderKey.right(4);
        router.updatedAt = tick();
        router.lastError.reset();
    } else if (request.method == "DELETE") {
        routerSenderKey.clear();
        router = {};
        router.updatedAt = tick();
    } else if (request.method != "GET") {
        return refusal(405, u"method_not_allowed"_s);
    }
    return reply(200, QJsonObject{{u"router"_s, router.toJson()}});
}

FakeHttpReply FakeInboxCloud::beginPairing()
{
    if (!router.configured)
        return refusal(409, u"router_not_configured"_s);
    HalvicRouterPairingCode code;
    code.code = u"PAIR-"_s + QString::number(++m_serial);
    code.expiresAt = tick() + 600'000;
    code.state = HalvicRouterPairingState::pending;
    pairingCodes.append(code);
    router.pairingState = HalvicRouterPairingState::pending;
    router.updatedAt = now;
    return reply(200, QJsonObject{{u"pairing"_s, code.toJson()}});
}

// Configuration and activity.

InboxAuditEventRecord FakeInboxCloud::audit(const QString &resourceType, const QString &resourceId,
                                            std::optional<QString> externalKey, const QJsonObject &before,
                                            const QJsonObject &after, qint64 revision, std::function<void()> restore)
{
    InboxAuditEventRecord entry;
    entry.id = nextId(u"audit"_s);
    entry.resourceType = resourceType;
    entry.resourceId = resourceId;
    entry.externalKey = std::move(externalKey);
    entry.actor = userId;
    if (!before.isEmpty())
        entry.before = InboxJSONValue::fromJson(before);
    entry.after = InboxJSONValue::fromJson(after);
    entry.revision = revision;
    entry.createdAt = now;
    activity.prepend(entry);
    m_restores.insert(entry.id, std::move(restore));
    ++configuration.revision;
    return entry;
}

void FakeInboxCloud::restoreRecord(const InboxPolicyRecord &before)
{
    configuration.policy = before;
}

void FakeInboxCloud::restoreRecord(const BotConfigurationRecord &before)
{
    configuration.bot = before;
}

void FakeInboxCloud::restoreRecord(const InboxViewRecord &before)
{
    for (InboxViewRecord &view : configuration.views) {
        if (view.externalKey == before.externalKey)
            view = before;
    }
}

void FakeInboxCloud::restoreRecord(const FocusRecord &before)
{
    for (FocusRecord &focus : configuration.focuses) {
        if (focus.externalKey == before.externalKey)
            focus = before;
    }
}

FakeHttpReply FakeInboxCloud::changeConfiguration(const QJsonObject &body)
{
    const QString resource = body.value(u"resource"_s).toString();
    const QJsonValue ifRevision = body.value(u"ifRevision"_s);
    if (!isRevision(ifRevision))
        return refusal(400, u"if_revision_required"_s);
    const qint64 expected = ifRevision.toInteger();
    const QJsonObject patch = body.value(u"patch"_s).toObject();
    const auto stale = [] { return refusal(409, u"configuration_revision_conflict"_s); };
    const auto done = [](const InboxAuditEventRecord &entry) {
        return reply(200, QJsonObject{{u"audit"_s, entry.toJson()}, {u"replayed"_s, false}});
    };
    tick();

    if (resource == u"policy") {
        InboxPolicyRecord &policy = configuration.policy;
        if (expected != policy.revision)
            return stale();
        const InboxPolicyRecord before = policy;
        policy.triagePrompt = patch.value(u"triagePrompt"_s).toString();
        policy.digestPrompt = patch.value(u"digestPrompt"_s).toString();
        if (patch.contains(u"accountIds"_s))
            policy.accountIds = stringsOf(patch.value(u"accountIds"_s));
        policy.managedBy = InboxManagedBy::user;
        policy.revision += 1;
        policy.updatedAt = now;
        return done(audit(u"policy"_s, policy.id, policy.externalKey, before.toJson(), policy.toJson(), policy.revision,
                          [this, before] { configuration.policy = before; }));
    }
    if (resource == u"view") {
        const QString externalKey = body.value(u"externalKey"_s).toString();
        auto found = std::find_if(configuration.views.begin(), configuration.views.end(),
                                  [&](const InboxViewRecord &view) { return view.externalKey == externalKey; });
        if (found == configuration.views.end()) {
            if (expected != 0)
                return refusal(404, u"view_not_found"_s);
            InboxViewRecord view;
            view.id = nextId(u"view"_s);
            view.externalKey = externalKey;
            view.createdAt = now;
            configuration.views.append(view);
            found = configuration.views.end() - 1;
        } else if (expected != found->revision) {
            return stale();
        }
        const InboxViewRecord before = *found;
        found->name = patch.value(u"name"_s).toString();
        found->matchingPrompt = patch.value(u"matchingPrompt"_s).toString();
        found->synthesisPrompt = patch.value(u"synthesisPrompt"_s).toString();
        if (patch.contains(u"displayOrder"_s))
            found->displayOrder = patch.value(u"displayOrder"_s).toInteger();
        if (patch.contains(u"lifecycle"_s))
            found->lifecycle = InboxLifecycleRecord::fromJson(patch.value(u"lifecycle"_s));
        found->managedBy = InboxManagedBy::user;
        found->revision += 1;
        found->updatedAt = now;
        const bool created = expected == 0;
        return done(audit(u"view"_s, found->id, externalKey, created ? QJsonObject() : before.toJson(), found->toJson(),
                          found->revision, [this, before, created] {
                              for (qsizetype i = 0; i < configuration.views.size(); ++i) {
                                  if (configuration.views.at(i).externalKey != before.externalKey)
                                      continue;
                                  if (created)
                                      configuration.views.removeAt(i);
                                  else
                                      configuration.views[i] = before;
                                  return;
                              }
                          }));
    }
    if (resource == u"focus") {
        const QString externalKey = body.value(u"externalKey"_s).toString();
        const auto found = std::find_if(configuration.focuses.begin(), configuration.focuses.end(),
                                        [&](const FocusRecord &focus) { return focus.externalKey == externalKey; });
        if (found == configuration.focuses.end())
            return refusal(404, u"focus_not_found"_s);
        if (expected != found->revision)
            return stale();
        if (body.value(u"kind"_s).toString() != toRaw(found->kind))
            return refusal(422, u"focus_kind_mismatch"_s);
        const FocusRecord before = *found;
        found->name = patch.value(u"name"_s).toString();
        found->intent = patch.value(u"intent"_s).toString();
        found->matchingPrompt = patch.value(u"matchingPrompt"_s).toString();
        if (patch.contains(u"action"_s)) {
            const QJsonValue action = patch.value(u"action"_s);
            if (action.isNull())
                found->action.reset();
            else
                found->action = InboxFocusActionRecord::fromJson(action);
        }
        if (patch.contains(u"lifecycle"_s))
            found->lifecycle = InboxLifecycleRecord::fromJson(patch.value(u"lifecycle"_s));
        found->managedBy = InboxManagedBy::user;
        found->revision += 1;
        found->updatedAt = now;
        return done(audit(u"focus"_s, found->id, externalKey, before.toJson(), found->toJson(), found->revision,
                          [this, before] { restoreRecord(before); }));
    }
    if (resource == u"bot") {
        BotConfigurationRecord &bot = configuration.bot;
        if (expected != bot.revision)
            return stale();
        const BotConfigurationRecord before = bot;
        bot.routerInstructions = patch.value(u"routerInstructions"_s).toString();
        bot.capabilities = stringsOf(patch.value(u"capabilities"_s));
        bot.targetBots.clear();
        for (const QJsonValue &target : patch.value(u"targetBots"_s).toArray())
            bot.targetBots.append(InboxTargetBotRecord::fromJson(target));
        bot.managedBy = InboxManagedBy::user;
        bot.revision += 1;
        bot.updatedAt = now;
        return done(audit(u"bot"_s, bot.id, bot.externalKey, before.toJson(), bot.toJson(), bot.revision,
                          [this, before] { configuration.bot = before; }));
    }
    if (resource == u"release_management") {
        const QString targetType = body.value(u"targetType"_s).toString();
        const QString externalKey = body.value(u"externalKey"_s).toString();
        const auto release = [&](auto &record, const QString &type) -> FakeHttpReply {
            if (expected != record.revision)
                return stale();
            auto before = record;
            record.managedBy = InboxManagedBy::zovo;
            record.revision += 1;
            record.updatedAt = now;
            return done(audit(type, record.id, record.externalKey, before.toJson(), record.toJson(), record.revision,
                              [this, before] { restoreRecord(before); }));
        };
        if (targetType == u"policy")
            return release(configuration.policy, targetType);
        if (targetType == u"bot")
            return release(configuration.bot, targetType);
        if (targetType == u"view") {
            for (InboxViewRecord &view : configuration.views) {
                if (view.externalKey == externalKey)
                    return release(view, targetType);
            }
        }
        if (targetType == u"focus") {
            for (FocusRecord &focus : configuration.focuses) {
                if (focus.externalKey == externalKey)
                    return release(focus, targetType);
            }
        }
        return refusal(404, u"resource_not_found"_s);
    }
    return refusal(400, u"unknown_resource"_s);
}

FakeHttpReply FakeInboxCloud::activityPage(const FakeHttpRequest &request)
{
    const qint64 offset = offsetOf(queryValue(request, u"cursor"_s));
    const qint64 limit = pageLimit(request, defaultPageSize);
    QJsonObject page{{u"items"_s, pageOf(activity, offset, limit)}};
    if (offset + limit < activity.size())
        page.insert(u"nextCursor"_s, QString(u"activity:"_s + QString::number(offset + limit)));
    return reply(200, page);
}

FakeHttpReply FakeInboxCloud::undoActivity(const QString &id, const QJsonObject &body)
{
    InboxAuditEventRecord *entry = findById(activity, id);
    if (!entry)
        return refusal(404, u"activity_not_found"_s);
    if (entry->undoneByAuditId)
        return refusal(409, u"already_undone"_s);
    if (body.contains(u"ifRevision"_s) && body.value(u"ifRevision"_s).toInteger() != entry->revision)
        return refusal(409, u"configuration_revision_conflict"_s);
    tick();
    const std::function<void()> restore = m_restores.take(id);
    if (restore)
        restore();
    const InboxAuditEventRecord undone = *entry;
    InboxAuditEventRecord reversal =
        audit(undone.resourceType, undone.resourceId, undone.externalKey,
              undone.after ? undone.after->toJson().toObject() : QJsonObject(),
              undone.before ? undone.before->toJson().toObject() : QJsonObject(), undone.revision + 1, {});
    findById(activity, id)->undoneByAuditId = reversal.id;
    return reply(200, QJsonObject{{u"audit"_s, reversal.toJson()}, {u"replayed"_s, false}});
}

// Work and obligations.

FakeHttpReply FakeInboxCloud::workAction(const QString &id, const QString &action, const QJsonObject &body)
{
    const auto found = std::find_if(workEvents.begin(), workEvents.end(),
                                    [&](const InboxWorkEventRecord &event) { return event.eventId == id; });
    if (found == workEvents.end())
        return refusal(404, u"work_not_found"_s);
    if (!isRevision(body.value(u"expectedRevision"_s)))
        return refusal(400, u"expected_revision_required"_s);
    if (body.value(u"expectedRevision"_s).toInteger() != found->revision)
        return refusal(409, u"work_revision_conflict"_s);
    InboxWorkEventRecord &event = *found;
    if (action == u"approve") {
        const QString hash = body.value(u"expectedApprovalHash"_s).toString();
        if (!event.availableActions || !event.availableActions->approve)
            return refusal(409, u"work_not_approvable"_s);
        if (!event.approvalRequest || event.approvalRequest->payloadHash != hash)
            return refusal(409, u"approval_hash_mismatch"_s);
        event.approvalReceipt = WorkApprovalReceipt{1, event.approvalRequest->proposalRevision, hash, tick(), userId};
        event.status = InboxWorkState::queued;
    } else {
        if (!event.availableActions || !event.availableActions->cancel)
            return refusal(409, u"work_not_cancellable"_s);
        event.status = InboxWorkState::cancelRequested;
        tick();
    }
    event.availableActions = InboxWorkAvailableActions{false, false};
    event.revision += 1;
    event.updatedAt = now;
    return reply(200, QJsonObject{{u"event"_s, event.toJson()}, {u"replayed"_s, false}});
}

FakeHttpReply FakeInboxCloud::obligationAction(const FakeHttpRequest &request, const QString &id, const QString &action,
                                               const QJsonObject &body)
{
    MailObligationRecord *obligation = findById(obligations, id);
    if (!obligation)
        return refusal(404, u"obligation_not_found"_s);
    if (!isRevision(body.value(u"expectedRevision"_s)))
        return refusal(400, u"expected_revision_required"_s);
    if (body.value(u"expectedRevision"_s).toInteger() != obligation->revision) {
        return reply(409,
                     QJsonObject{{u"code"_s, u"obligation_revision_conflict"_s}, {u"current"_s, obligation->toJson()}});
    }
    std::optional<QString> eventId;
    if (action == u"resolve" || action == u"reopen") {
        const bool resolve = action == u"resolve";
        obligation->status = resolve ? MailObligationStatus::resolved : MailObligationStatus::open;
        obligation->resolvedAt.reset();
        obligation->resolvedByUserId.reset();
        if (resolve) {
            obligation->resolvedAt = tick();
            obligation->resolvedByUserId = userId;
        }
    } else if (action == u"respond") {
        if (request.header("x-halvic-owner") != obligation->tenantId.toUtf8())
            return refusal(403, u"owner_mismatch"_s);
        ObligationResponse response;
        try {
            response = ObligationResponse::fromJson(body.value(u"response"_s));
        } catch (const JsonDecodingError &) {
            return refusal(400, u"invalid_response"_s);
        }
        if (!obligation->responseRequest || !obligation->responseRequest->accepts(response))
            return refusal(422, u"response_not_accepted"_s);
        eventId = nextId(u"evt"_s);
        MailObligationResponse recorded;
        recorded.eventId = eventId;
        recorded.obligationId = obligation->id;
        recorded.obligationRevision = obligation->revision;
        recorded.title = obligation->title;
        recorded.request = *obligation->responseRequest;
        recorded.response = response;
        recorded.respondedAt = tick();
        recorded.respondedByUserId = userId;
        obligation->latestResponse = recorded;
        // An answered request is done, as resolving it would make it.
        obligation->status = MailObligationStatus::resolved;
        obligation->resolvedAt = recorded.respondedAt;
        obligation->resolvedByUserId = userId;
    } else {
        return refusal(404, u"not_found"_s);
    }
    obligation->revision += 1;
    obligation->updatedAt = now;
    MailObligationMutationResult result{*obligation, false, eventId};
    return reply(200, result.toJson());
}

// Archive after review.

FakeHttpReply FakeInboxCloud::reviewPage(const FakeHttpRequest &request)
{
    const std::optional<QString> cursor = queryValue(request, u"cursor"_s);
    const qint64 offset = cursor ? cursor->toLongLong() : 0;
    const qint64 limit = pageLimit(request, defaultPageSize);
    QJsonObject page{{u"items"_s, pageOf(reviews, offset, limit)}};
    if (offset + limit < reviews.size())
        page.insert(u"cursor"_s, offset + limit);
    return reply(200, page);
}

FakeHttpReply FakeInboxCloud::archive(const QJsonObject &body)
{
    const QString digestId = body.value(u"digestId"_s).toString();
    InboxDigestRecord *digest = findById(summaries, digestId);
    if (!digest)
        return refusal(404, u"digest_not_found"_s);
    if (body.value(u"expectedRevision"_s).toInteger() != digest->revision)
        return refusal(409, u"digest_revision_conflict"_s);
    ReviewArchiveRecord review;
    review.id = nextId(u"rv"_s);
    review.createdAt = tick();
    review.updatedAt = now;
    review.digestId = digest->id;
    review.digestRevision = digest->revision;
    review.providerStatus = ReviewProviderStatus::confirmed;
    review.reviewStatus = u"completed"_s;
    review.revision = 1;
    review.tenantId = tenantId;
    review.userId = userId;
    for (const QString &emailId : std::as_const(digest->sourceMessageIds)) {
        ReviewArchiveSource source;
        source.emailId = emailId;
        source.status = ReviewSourceStatus::archived;
        review.sources.append(source);
    }
    reviews.prepend(review);
    return reply(200, QJsonObject{{u"review"_s, review.toJson()}, {u"replayed"_s, false}});
}

FakeHttpReply FakeInboxCloud::undoStatus(const QString &id)
{
    const ReviewArchiveRecord *review = findById(reviews, id);
    if (!review)
        return refusal(404, u"review_not_found"_s);
    QJsonObject status;
    if (const auto undo = undos.constFind(id); undo != undos.cend()) {
        status.insert(u"undo"_s, undo->toJson());
        status.insert(u"availability"_s, QJsonObject{{u"available"_s, false}, {u"reason"_s, u"already_requested"_s}});
    } else {
        status.insert(u"availability"_s,
                      QJsonObject{{u"available"_s, review->allowsUndoRequest()},
                                  {u"expiresAt"_s, review->createdAt + 86'400'000}});
    }
    return reply(200, status);
}

FakeHttpReply FakeInboxCloud::undoReview(const QString &id, const QJsonObject &body)
{
    ReviewArchiveRecord *review = findById(reviews, id);
    if (!review)
        return refusal(404, u"review_not_found"_s);
    if (body.value(u"expectedRevision"_s).toInteger() != review->revision)
        return refusal(409, u"review_revision_conflict"_s);
    if (undos.contains(id) || !review->allowsUndoRequest())
        return refusal(409, u"undo_not_available"_s);
    ReviewUndoRecord undo;
    undo.id = review->id;
    undo.createdAt = tick();
    undo.updatedAt = now;
    undo.expiresAt = now + 86'400'000;
    undo.originalReviewRevision = review->revision;
    undo.revision = 1;
    undo.status = ReviewProviderStatus::confirmed;
    undo.tenantId = tenantId;
    undo.userId = userId;
    for (const ReviewArchiveSource &archived : std::as_const(review->sources)) {
        ReviewUndoSource source;
        source.accountId = archived.accountId;
        source.emailId = archived.emailId;
        source.providerMessageId = archived.providerMessageId;
        source.status = ReviewUndoSourceStatus::restored;
        undo.sources.append(source);
    }
    undos.insert(id, undo);
    review->revision += 1;
    review->updatedAt = now;
    return reply(200, QJsonObject{{u"undo"_s, undo.toJson()}, {u"replayed"_s, false}});
}

} // namespace halvic::test
