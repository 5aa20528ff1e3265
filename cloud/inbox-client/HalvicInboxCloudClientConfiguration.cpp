// The configuration changes of the inbox client: one PATCH of the configuration each, whose body
// names the resource, the caller's idempotency key and the revision it last saw.
#include "HalvicInboxCloudClient.h"

#include "InboxReplyDecoding.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// A list rather than one string, because performRequest encodes each entry as its own segment and
// joins them with "/" onto the base URL's path.
const QStringList kConfiguration{u"api"_s, u"inbox"_s, u"configuration"_s};

// The members shared by every change here; callers insert theirs afterwards, in whatever order
// suits, since QJsonObject sorts its keys. A policy at revision 7 with key "k" gives
// {"idempotencyKey":"k","ifRevision":7,"resource":"policy"}.
QJsonObject mutationBody(const QString &resource, const QString &idempotencyKey, qint64 ifRevision)
{
    return QJsonObject{{u"resource"_s, resource}, {u"idempotencyKey"_s, idempotencyKey}, {u"ifRevision"_s, ifRevision}};
}

// Used by both focus changes. Revision, external key and kind come from the record the caller
// holds, so an old record sends its old revision; the new values travel only inside the patch.
QJsonObject focusBody(const FocusRecord &focus, const QString &idempotencyKey, QJsonObject patch)
{
    QJsonObject body = mutationBody(u"focus"_s, idempotencyKey, focus.revision);
    body.insert(u"externalKey"_s, focus.externalKey);
    body.insert(u"kind"_s, toRaw(focus.kind));
    body.insert(u"patch"_s, patch);
    return body;
}

/// The action as a change carries it: the boundary under "approval", the label always a text.
QJsonObject focusActionPatch(const InboxFocusActionRecord &action)
{
    return QJsonObject{{u"approval"_s, action.approvalBoundary},
                       {u"instruction"_s, action.instruction},
                       {u"targetBotLabel"_s, action.targetBotLabel.value_or(QString())}};
}

} // namespace

QCoro::Task<InboxConfigurationMutationResult> HalvicInboxCloudClient::mutateConfiguration(QJsonValue body) const
{
    // The coroutine frame keeps its own copy, so the client may be destroyed while the request is
    // pending. A QCoro task starts running when called, so the copy is made before the first
    // suspension.
    const HalvicInboxCloudClient self = *this;
    // No query, owner or secret values are passed, so an error text has only the token cut out.
    // Any reply outside 2xx throws here and never reaches the decoding below.
    const QByteArray reply = co_await self.performRequest(kConfiguration, u"PATCH"_s, {}, body);
    co_return InboxConfigurationMutationResult::fromEnvelope(decodeInboxReply(reply, &MutationEnvelope::fromJson));
}

// Not a coroutine itself: it builds the whole body, then hands it by value to mutateConfiguration
// and returns that task, so no local has to outlive the call. The other changes below work the
// same way.
QCoro::Task<InboxConfigurationMutationResult>
HalvicInboxCloudClient::updatePolicy(InboxPolicyRecord policy, QString triagePrompt, QString digestPrompt,
                                     std::optional<QStringList> accountIds, QString idempotencyKey) const
{
    QJsonObject patch{{u"triagePrompt"_s, triagePrompt}, {u"digestPrompt"_s, digestPrompt}};
    // Presence decides, not content: without a list the member is left out, while an empty list is
    // still sent.
    if (accountIds)
        patch.insert(u"accountIds"_s, json::fromStringList(*accountIds));
    // Only the revision is read from the policy record; the prompts sent are the arguments, not
    // the record's.
    QJsonObject body = mutationBody(u"policy"_s, idempotencyKey, policy.revision);
    body.insert(u"patch"_s, patch);
    return mutateConfiguration(body);
}

QCoro::Task<InboxConfigurationMutationResult>
HalvicInboxCloudClient::updateView(InboxViewRecord view, QString name, QString matchingPrompt, QString synthesisPrompt,
                                   std::optional<InboxLifecycleRecord> lifecycle, QString idempotencyKey) const
{
    // All three texts go out on every update, so a caller changing just the name must pass the
    // current prompts too.
    QJsonObject patch{
        {u"name"_s, name}, {u"matchingPrompt"_s, matchingPrompt}, {u"synthesisPrompt"_s, synthesisPrompt}};
    if (lifecycle)
        patch.insert(u"lifecycle"_s, lifecycle->toJson());
    QJsonObject body = mutationBody(u"view"_s, idempotencyKey, view.revision);
    body.insert(u"externalKey"_s, view.externalKey);
    body.insert(u"patch"_s, patch);
    return mutateConfiguration(body);
}

QCoro::Task<InboxConfigurationMutationResult>
HalvicInboxCloudClient::createView(QString externalKey, QString name, QString matchingPrompt, QString synthesisPrompt,
                                   std::optional<qint64> displayOrder, InboxLifecycleRecord lifecycle,
                                   QString idempotencyKey) const
{
    QJsonObject patch{{u"name"_s, name},
                      {u"matchingPrompt"_s, matchingPrompt},
                      {u"synthesisPrompt"_s, synthesisPrompt},
                      {u"lifecycle"_s, lifecycle.toJson()}};
    // An order of 0 is sent like any other number; only an absent one is left out.
    if (displayOrder)
        patch.insert(u"displayOrder"_s, *displayOrder);
    // A new view has no revision yet.
    QJsonObject body = mutationBody(u"view"_s, idempotencyKey, 0);
    body.insert(u"externalKey"_s, externalKey);
    body.insert(u"patch"_s, patch);
    return mutateConfiguration(body);
}

QCoro::Task<InboxConfigurationMutationResult>
HalvicInboxCloudClient::updateFocus(FocusRecord focus, QString name, QString intent, QString matchingPrompt,
                                    std::optional<InboxFocusActionRecord> action, bool clearAction,
                                    std::optional<InboxLifecycleRecord> lifecycle, QString idempotencyKey) const
{
    QJsonObject patch{{u"name"_s, name}, {u"intent"_s, intent}, {u"matchingPrompt"_s, matchingPrompt}};
    // Null has to be inserted explicitly: QJsonObject stores it as a member, whereas inserting an
    // undefined value would remove the key and read as "keep the action".
    if (action)
        patch.insert(u"action"_s, focusActionPatch(*action));
    else if (clearAction)
        patch.insert(u"action"_s, QJsonValue::Null);
    if (lifecycle)
        patch.insert(u"lifecycle"_s, lifecycle->toJson());
    return mutateConfiguration(focusBody(focus, idempotencyKey, patch));
}

QCoro::Task<InboxConfigurationMutationResult> HalvicInboxCloudClient::setFocusLifecycle(FocusRecord focus,
                                                                                        InboxLifecycleState state,
                                                                                        std::optional<qint64> expiresAt,
                                                                                        QString idempotencyKey) const
{
    // The texts are the record's own, so the caller's copy should be current; its revision goes
    // along as ifRevision. No "action" member is written, which leaves the focus's action as it
    // is.
    const QJsonObject patch{{u"name"_s, focus.name},
                            {u"intent"_s, focus.intent},
                            {u"matchingPrompt"_s, focus.matchingPrompt},
                            {u"lifecycle"_s, InboxLifecycleRecord{state, expiresAt}.toJson()}};
    return mutateConfiguration(focusBody(focus, idempotencyKey, patch));
}

QCoro::Task<InboxConfigurationMutationResult>
HalvicInboxCloudClient::updateBotConfiguration(BotConfigurationRecord bot, QString routerInstructions,
                                               QList<InboxTargetBotRecord> targetBots, QStringList capabilities,
                                               QString idempotencyKey) const
{
    // Both lists are sent whole each time, even when empty, unlike the optional account list of
    // updatePolicy. The body carries no external key.
    const QJsonObject patch{{u"capabilities"_s, json::fromStringList(capabilities)},
                            {u"routerInstructions"_s, routerInstructions},
                            {u"targetBots"_s, json::fromList(targetBots, [](const InboxTargetBotRecord &target) {
                                 return target.toJson();
                             })}};
    QJsonObject body = mutationBody(u"bot"_s, idempotencyKey, bot.revision);
    body.insert(u"patch"_s, patch);
    return mutateConfiguration(body);
}

QCoro::Task<InboxConfigurationMutationResult>
HalvicInboxCloudClient::returnManagementToZovo(QString targetType, std::optional<QString> externalKey,
                                               qint64 ifRevision, QString idempotencyKey) const
{
    // The resource names the operation here, and the target is given by its type and, where there
    // is one, its external key. There is no patch, and the revision comes straight from the caller
    // because no record is passed.
    QJsonObject body = mutationBody(u"release_management"_s, idempotencyKey, ifRevision);
    body.insert(u"targetType"_s, targetType);
    if (externalKey)
        body.insert(u"externalKey"_s, *externalKey);
    return mutateConfiguration(body);
}

} // namespace halvic
