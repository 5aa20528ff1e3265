/*
 * Decodes and encodes a page of provider search hits together with the accounts whose search
 * failed, and gives both kinds of entry an id and a hash. The page reads its two lists through the
 * `fromJson` of their element types and writes them through `toJson`. A new field joins equality
 * by itself through the defaulted operator, but it must be added by hand to both coders and, to
 * take part in hashing, to `qHash`.
 */
#include "MailSearchPage.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// An absent value must hash apart from an empty one, as equality tells them apart.
template<typename T>
size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    // The 1 marks presence: a present time of 0 feeds 1 and 0, an absent one only 0. The `::`
    // reaches Qt's own overloads, which the `qHash` functions of this namespace would otherwise
    // hide.
    return value ? qHashMulti(seed, 1, *value) : ::qHash(0, seed);
}

} // namespace

QString MailSearchResult::providerIdentity() const
{
    // Provider "gmail", account "a1" and message "m7" give "gmail:a1:m7".
    return provider + u':' + accountId + u':' + providerMessageId;
}

QString MailSearchResult::id() const
{
    return emailId ? *emailId : providerIdentity();
}

MailSearchResult MailSearchResult::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailSearchResult hit;
    hit.accountId = r.string(u"accountId"_s);
    hit.emailId = r.optionalString(u"emailId"_s);
    hit.provider = r.string(u"provider"_s);
    hit.providerMessageId = r.string(u"providerMessageId"_s);
    hit.subject = r.string(u"subject"_s);
    hit.from = r.string(u"from"_s);
    hit.preview = r.optionalString(u"preview"_s);
    hit.receivedAt = r.optional(u"receivedAt"_s, mailjson::toEpochMilliseconds);
    hit.threadId = r.optionalString(u"threadId"_s);
    return hit;
}

QJsonObject MailSearchResult::toJson() const
{
    QJsonObject o{{u"accountId"_s, accountId},
                  {u"provider"_s, provider},
                  {u"providerMessageId"_s, providerMessageId},
                  {u"subject"_s, subject},
                  {u"from"_s, from}};
    json::insertOptional(o, u"emailId"_s, emailId);
    json::insertOptional(o, u"preview"_s, preview);
    json::insertOptional(o, u"receivedAt"_s, receivedAt, json::fromInt64);
    json::insertOptional(o, u"threadId"_s, threadId);
    return o;
}

size_t qHash(const MailSearchResult &result, size_t seed) noexcept
{
    // The plain fields go in together, then each optional one takes the seed left by the step
    // before, so equal results hash alike only when they start from the same seed.
    seed = qHashMulti(seed, result.accountId, result.provider, result.providerMessageId, result.subject, result.from);
    seed = hashOptional(result.emailId, seed);
    seed = hashOptional(result.preview, seed);
    seed = hashOptional(result.receivedAt, seed);
    return hashOptional(result.threadId, seed);
}

QString MailProviderSearchFailure::id() const
{
    // Leaves out `message`, so two failures of one account with different texts share this id and
    // still compare unequal.
    return provider + u':' + accountId;
}

MailProviderSearchFailure MailProviderSearchFailure::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailProviderSearchFailure failure;
    failure.accountId = r.string(u"accountId"_s);
    failure.message = r.string(u"message"_s);
    failure.provider = r.string(u"provider"_s);
    return failure;
}

QJsonObject MailProviderSearchFailure::toJson() const
{
    return QJsonObject{{u"accountId"_s, accountId}, {u"message"_s, message}, {u"provider"_s, provider}};
}

size_t qHash(const MailProviderSearchFailure &failure, size_t seed) noexcept
{
    return qHashMulti(seed, failure.accountId, failure.message, failure.provider);
}

MailSearchPage MailSearchPage::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailSearchPage page;
    page.failures = r.withDefault(u"failures"_s, mailjson::recordsOf<MailProviderSearchFailure>(),
                                  QList<MailProviderSearchFailure>());
    page.items = r.withDefault(u"items"_s, mailjson::recordsOf<MailSearchResult>(), QList<MailSearchResult>());
    page.nextCursor = r.optionalString(u"nextCursor"_s);
    return page;
}

QJsonObject MailSearchPage::toJson() const
{
    // Both lists are written even when empty; only the cursor depends on being set.
    QJsonObject o{{u"failures"_s, mailjson::fromRecords(failures)}, {u"items"_s, mailjson::fromRecords(items)}};
    json::insertOptional(o, u"nextCursor"_s, nextCursor);
    return o;
}

} // namespace halvic
