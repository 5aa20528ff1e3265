/*
 * Builds, in memory, the JSON replies an inbox client would get for its first load, with no
 * network and no files. Four small builders each turn an index into one card, overviewPageBytes()
 * gathers their cards into one page and encodes it, and OverviewCloudReplies puts that page and
 * the smaller answers under their reply keys. Card content depends on nothing but the index, and
 * the dates are constants. The replies are built on the first call of overviewCloudReplies() and
 * shared read-only from then on.
 */
#pragma once

// One Overview page of 500 cards (100 per section), as the cloud sends it: the input of the
// inbox records' and the Overview model's benchmarks.

#include "cloud/inbox-records/HalvicRouterConnectionRecord.h"
#include "cloud/inbox-records/InboxConfigurationSnapshot.h"
#include "json/JsonWriter.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace halvic::bench {

using namespace Qt::StringLiterals;

// The checkpoint's membershipCount and the coverage total below are written as a plain 500, so
// they do not follow this constant: a change here has to be carried to them by hand.
inline constexpr int cardsPerSection = 100; // five sections: 500 cards

// The index goes into the ids and is added to the three times, so cards differ in both: card 7 has
// id ob-7, message em-7 and createdAt 1700000000007. These times need qint64, since they are far
// beyond a 32-bit int; the explicit type also selects QJsonValue's 64-bit integer constructor
// where the bare literal would be a long.
inline QJsonObject obligation(int i)
{
    const QString id = u"ob-%1"_s.arg(i);
    return QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"id"_s, id},
        {u"externalKey"_s, QString(u"ext-"_s + id)},
        {u"tenantId"_s, u"tenant-1"_s},
        {u"accountId"_s, u"acct-1"_s},
        {u"emailId"_s, u"em-%1"_s.arg(i)},
        {u"providerMessageId"_s, u"pm-%1"_s.arg(i)},
        {u"providerThreadId"_s, u"pt-%1"_s.arg(i)},
        {u"analysisId"_s, u"an-%1"_s.arg(i)},
        {u"kind"_s, u"decision"_s},
        {u"title"_s, u"Decide on the venue for the offsite in spring"_s},
        {u"detail"_s, u"Ann asks whether Berlin or Lisbon suits the team better, and by when we can confirm."_s},
        {u"explanation"_s, u"A direct question addressed to you"_s},
        {u"matchedFocusExternalKeys"_s, QJsonArray{u"offsite"_s}},
        {u"focusRevisions"_s, QJsonObject{{u"offsite"_s, 3}}},
        {u"configurationRevision"_s, 12},
        {u"policyRevision"_s, 4},
        {u"providerMetadataRevision"_s, u"pmr-%1"_s.arg(i)},
        {u"sourceMessageIds"_s, QJsonArray{u"em-%1"_s.arg(i)}},
        {u"sourceRevision"_s, u"sr-1"_s},
        {u"threadRevision"_s, u"tr-1"_s},
        {u"revision"_s, 2},
        {u"status"_s, u"open"_s},
        {u"sourceState"_s, u"current"_s},
        {u"createdAt"_s, qint64(1700000000000) + i},
        {u"updatedAt"_s, qint64(1700000100000) + i},
        {u"receivedAt"_s, qint64(1699990000000) + i},
        {u"responseRequest"_s,
         QJsonObject{{u"schemaVersion"_s, 1},
                     {u"kind"_s, u"choice"_s},
                     {u"prompt"_s, u"Which city?"_s},
                     {u"options"_s,
                      QJsonArray{QJsonObject{{u"id"_s, u"berlin"_s}, {u"label"_s, u"Berlin"_s}},
                                 QJsonObject{{u"id"_s, u"lisbon"_s}, {u"label"_s, u"Lisbon"_s}}}}}},
    };
}

// A digest covers three messages of its own, so its email ids carry a second number and do not
// coincide with the em-7 form the other cards use.
inline QJsonObject digest(int i)
{
    QJsonArray entries;
    QJsonArray messageIds;
    QJsonObject revisions;
    // One pass fills all three containers from the same emailId, which keeps the message list, the
    // entries and the revision map in agreement. Digest 7 gets em-7-0, em-7-1 and em-7-2.
    for (int e = 0; e < 3; ++e) {
        const QString emailId = u"em-%1-%2"_s.arg(i).arg(e);
        messageIds.append(emailId);
        entries.append(QJsonObject{{u"emailId"_s, emailId},
                                   {u"headline"_s, u"Shipping update"_s},
                                   {u"summary"_s, u"Your parcel left the depot and arrives tomorrow."_s}});
        // Keyed by email id rather than by position, so a message's revisions are found without
        // relying on the order of messageIds.
        revisions.insert(emailId,
                         QJsonObject{{u"analysisId"_s, QString(u"an-"_s + emailId)},
                                     {u"sourceRevision"_s, u"sr"_s},
                                     {u"providerMetadataRevision"_s, u"pmr"_s}});
    }
    // The one fact cites the same messageIds array as the digest itself, so its sources are always
    // among the digest's messages.
    return QJsonObject{
        {u"id"_s, u"dg-%1"_s.arg(i)},
        {u"viewExternalKey"_s, u"deliveries"_s},
        {u"tenantId"_s, u"tenant-1"_s},
        {u"configurationRevision"_s, 12},
        {u"sourceAnalysisRevisions"_s, revisions},
        {u"disposition"_s, u"review"_s},
        {u"messageIds"_s, messageIds},
        {u"entries"_s, entries},
        {u"synthesis"_s, u"Three deliveries are on their way; none needs action."_s},
        {u"facts"_s, QJsonArray{QJsonObject{{u"text"_s, u"Arrives tomorrow"_s}, {u"sourceMessageIds"_s, messageIds}}}},
        {u"revision"_s, 3},
        {u"createdAt"_s, 1700000000},
        {u"updatedAt"_s, 1700000100},
    };
}

// The event is built in layers: the proposal goes into the effect, and the effect is used twice,
// as the base of the event's own fields and whole inside the approval request.
inline QJsonObject workEvent(int i)
{
    const QString eventId = u"evt-%1"_s.arg(i);
    const QJsonObject proposal{
        {u"schemaVersion"_s, 1},
        {u"kind"_s, u"communication"_s},
        {u"title"_s, u"Send the quote"_s},
        {u"summary"_s, u"Reply to Ann with the updated quote"_s},
        {u"service"_s, u"mail"_s},
        {u"operation"_s, u"send"_s},
        {u"destination"_s, u"ann@example.com"_s},
        {u"content"_s, u"Hi Ann, please find the updated quote attached."_s},
        {u"participants"_s, QJsonArray{u"ann@example.com"_s}},
        {u"details"_s, QJsonArray{QJsonObject{{u"label"_s, u"Total"_s}, {u"value"_s, u"1,200 EUR"_s}}}},
        {u"attachments"_s,
         QJsonArray{
             QJsonObject{{u"name"_s, u"quote.pdf"_s}, {u"reference"_s, u"files/42"_s}, {u"version"_s, u"v2"_s}}}},
        {u"validUntil"_s, qint64(1800000000000)},
    };
    // Holds just what the approval covers. Status, revision and the other changing fields stay
    // out, because the payload hash below is taken over this object and would change with them.
    QJsonObject effect{{u"eventId"_s, eventId},
                       {u"tenantId"_s, u"tenant-1"_s},
                       {u"type"_s, u"proposal.ready"_s},
                       {u"inputHash"_s, u"in-%1"_s.arg(i)},
                       {u"messageIds"_s, QJsonArray{u"em-%1"_s.arg(i)}},
                       {u"providerMessageIds"_s, QJsonArray()},
                       {u"accountId"_s, u"acct-1"_s},
                       {u"proposal"_s, proposal}};
    // QJsonObject has value semantics, so the inserts that follow change the event alone and leave
    // effect as it was for hashing.
    QJsonObject event = effect;
    event.insert(u"revision"_s, 2);
    event.insert(u"status"_s, u"needs_approval"_s);
    event.insert(u"availableActions"_s, QJsonObject{{u"approve"_s, true}, {u"cancel"_s, true}});
    event.insert(u"note"_s, u"Waiting for your approval"_s);
    event.insert(u"createdAt"_s, 1700000000);
    // The hash is computed from the very object sent beside it as effect. A field added to effect
    // must therefore go in before this point, or the hash would no longer match its payload.
    event.insert(u"approvalRequest"_s,
                 QJsonObject{{u"schemaVersion"_s, 1},
                             {u"proposalRevision"_s, 1},
                             {u"payloadHash"_s, json::canonicalHash(effect)},
                             {u"requestedAt"_s, 1700000000},
                             {u"effect"_s, effect}});
    return event;
}

// Serves two sections of the page; the flag decides which single extra field the record carries.
inline QJsonObject analysis(int i, bool security)
{
    // The flag is part of the id as 0 or 1, so both sections can use the same index without a
    // clash: index 7 gives an-0-7 for a routing conflict and an-1-7 for a security card, both
    // about em-7.
    QJsonObject object{
        {u"id"_s, u"an-%1-%2"_s.arg(security).arg(i)},
        {u"emailId"_s, u"em-%1"_s.arg(i)},
        {u"accountId"_s, u"acct-1"_s},
        {u"sourceRevision"_s, 42},
        {u"configurationRevision"_s, 12},
        {u"policyRevision"_s, 4},
        {u"focusRevisions"_s, QJsonObject{{u"launch"_s, 2}, {u"ops"_s, 5}}},
        {u"disposition"_s, u"act"_s},
        {u"headline"_s, u"Invoice from a new supplier"_s},
        {u"summary"_s, u"Payment of 480 EUR requested by Friday."_s},
        {u"matchedFocusExternalKeys"_s, QJsonArray{u"launch"_s, u"ops"_s}},
        {u"status"_s, u"assessed"_s},
        {u"explanation"_s, u"Two focuses claim this message"_s},
        {u"createdAt"_s, 1700000000},
        {u"updatedAt"_s, 1700000001},
    };
    // The conflict names the same two focuses as matchedFocusExternalKeys and focusRevisions
    // above; change them together.
    if (security)
        object.insert(u"securityRisk"_s, u"phishing"_s);
    else
        object.insert(u"routingConflict"_s, QJsonObject{{u"focusExternalKeys"_s, QJsonArray{u"launch"_s, u"ops"_s}}});
    return object;
}

// Rebuilds and encodes every card on each call, including one canonical hash per work event, so a
// timed loop should take the bytes beforehand.
inline QByteArray overviewPageBytes()
{
    QJsonArray needsYou, summaries, handled, conflicts, security;
    // Each index adds one card to every section.
    for (int i = 0; i < cardsPerSection; ++i) {
        needsYou.append(obligation(i));
        summaries.append(digest(i));
        handled.append(workEvent(i));
        conflicts.append(analysis(i, false));
        security.append(analysis(i, true));
    }
    const QJsonObject page{
        {u"checkpoint"_s,
         QJsonObject{{u"id"_s, u"cp-1"_s},
                     {u"tenantId"_s, u"tenant-1"_s},
                     {u"membershipCount"_s, 500},
                     {u"membershipVersion"_s, 1},
                     {u"accountIds"_s, QJsonArray{u"acct-1"_s}}}},
        {u"needsYou"_s, needsYou},
        {u"summaries"_s, summaries},
        {u"handledByZovo"_s, handled},
        {u"coverage"_s, QJsonObject{{u"total"_s, 500}, {u"assessed"_s, 480}}},
        {u"routingConflicts"_s, conflicts},
        {u"security"_s, security},
        {u"continuation"_s, QJsonObject{{u"needsYou"_s, u"c-1"_s}}},
    };
    return json::encode(page);
}

/// The cloud's answers to the Overview's first load, by what was asked, made once.
struct OverviewCloudReplies
{
    // Wraps a value as the single member of an object: key router gives {"router": value}.
    static QByteArray envelope(const QString &key, const QJsonValue &value)
    {
        return json::encode(QJsonObject{{key, value}});
    }

    QByteArray configuration = envelope(u"configuration"_s, InboxConfigurationSnapshot().toJson());
    // Repeats the checkpoint inside the page field for field; keep the two equal.
    QByteArray checkpoint = envelope(u"checkpoint"_s,
                                     QJsonObject{{u"id"_s, u"cp-1"_s},
                                                 {u"tenantId"_s, u"tenant-1"_s},
                                                 {u"membershipCount"_s, 500},
                                                 {u"membershipVersion"_s, 1},
                                                 {u"accountIds"_s, QJsonArray{u"acct-1"_s}}});
    QByteArray page = overviewPageBytes();
    // Splices in the bytes already encoded instead of building the page again. Members are
    // initialised in declaration order, so page must stay declared above this one.
    QByteArray overview = "{\"overview\":" + page + "}";
    QByteArray router = envelope(u"router"_s, HalvicRouterConnectionRecord().toJson());
    QByteArray emptyList = json::encode(QJsonObject{{u"items"_s, QJsonArray()}});
};

inline const OverviewCloudReplies &overviewCloudReplies()
{
    // A function-local static is initialised once, even if several threads make the first call,
    // and the returned reference stays valid until the program's statics are destroyed.
    static const OverviewCloudReplies answers;
    return answers;
}

} // namespace halvic::bench
