/*
 * Builds, hashes and serialises the record of a cloud mail account and derives its health. Records
 * come from a cloud DTO through fromDto() or from cached JSON through fromJson(), which reads the
 * keys toJson() writes. The status functions store nothing: each call combines the status word,
 * error text, reconnect flag and sync dates, and statusLabel() ranks the outcomes. A new field
 * must be added to the long constructor, both readers, the writer and the hash.
 */
#include "core/model/EmailBackendAccount.h"

#include "cloud/mail-records/MailAccountDto.h"
#include "core/model/MailProviderCloudName.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QHashFunctions>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Dividing as a double keeps the part below a second: 1500 becomes 1.5 seconds.
std::optional<Date> fromCloudMilliseconds(const std::optional<qint64> &milliseconds)
{
    if (!milliseconds)
        return std::nullopt;
    // The mail records always carry milliseconds, whatever their size; a value no calendar can
    // hold is no date (the cached account could not be read back with it).
    const Date date = Date::fromSecondsSince1970(static_cast<double>(*milliseconds) / 1000.0);
    if (!date.isSupported())
        return std::nullopt;
    return date;
}

// Status words are compared through this, so "Connected" and "connected" mean the same state.
bool equalsIgnoringCase(const QString &a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An absent value hashes apart from every present one; 0.0 and -0.0 are one date.
size_t hashOf(const std::optional<Date> &date, size_t seed)
{
    if (!date)
        return qHashMulti(seed, false);
    const double seconds = date->secondsSinceReferenceDate();
    return qHashMulti(seed, true, seconds == 0.0 ? 0.0 : seconds);
}

// The leading flag keeps an absent text apart from a present but empty one, which equality also
// tells apart.
size_t hashOf(const std::optional<QString> &text, size_t seed)
{
    return text ? qHashMulti(seed, true, *text) : qHashMulti(seed, false);
}

} // namespace

// Members initialise in declaration order, so provider already holds its default, imap, when
// providerRaw is derived from it.
EmailBackendAccount::EmailBackendAccount()
    : providerRaw(toRaw(provider))
{
}

// Inside the initialisers the names in parentheses are the parameters, so toRaw(provider) reads
// the argument, not the member.
EmailBackendAccount::EmailBackendAccount(QString id, MailProvider provider, std::optional<QString> providerRaw,
                                         QString email, std::optional<QString> name, QString status,
                                         std::optional<Date> lastSyncAt, std::optional<QString> lastError,
                                         std::optional<Date> lastSuccessAt, std::optional<Date> lastFullListingAt,
                                         qint64 consecutiveFailures, bool needsReconnect,
                                         std::optional<QString> colorCode)
    : id(std::move(id))
    , provider(provider)
    , providerRaw(providerRaw ? std::move(*providerRaw) : toRaw(provider))
    , email(std::move(email))
    , name(std::move(name))
    , status(std::move(status))
    , lastSyncAt(lastSyncAt)
    , lastError(std::move(lastError))
    , lastSuccessAt(lastSuccessAt)
    , lastFullListingAt(lastFullListingAt)
    , consecutiveFailures(consecutiveFailures)
    , needsReconnect(needsReconnect)
    , colorCode(std::move(colorCode))
{
}

// Each step passes its result on as the seed of the next. Fields may be left out without breaking
// lookups, but nothing that equality ignores may be mixed in, or equal accounts would hash apart.
size_t qHash(const EmailBackendAccount &account, size_t seed) noexcept
{
    size_t hash = qHashMulti(seed, account.id, int(account.provider), account.providerRaw, account.email);
    hash = hashOf(account.name, hash);
    hash = qHashMulti(hash, account.status);
    hash = hashOf(account.lastSyncAt, hash);
    hash = hashOf(account.lastError, hash);
    hash = hashOf(account.lastSuccessAt, hash);
    hash = hashOf(account.lastFullListingAt, hash);
    // The presence flag does here what hashOf() does above: without it, no colour code and an
    // empty one would hash alike.
    return qHashMulti(hash, account.consecutiveFailures, account.needsReconnect, account.colorCode.has_value(),
                      account.colorCode.value_or(QString()));
}

EmailBackendAccount EmailBackendAccount::fromDto(const MailAccountDto &dto, const std::optional<QString> &colorCode)
{
    EmailBackendAccount account;
    account.id = dto.id;
    account.provider = mailProviderForCloudName(dto.provider);
    account.providerRaw = dto.provider;
    account.email = dto.email;
    account.name = dto.name;
    account.status = dto.status;
    // A timestamp that cannot be a date comes out absent, so isSyncHealthy() treats it like a sync
    // that never happened.
    account.lastSyncAt = fromCloudMilliseconds(dto.lastSyncAt);
    account.lastError = dto.lastError;
    account.lastSuccessAt = fromCloudMilliseconds(dto.lastSuccessAt);
    account.lastFullListingAt = fromCloudMilliseconds(dto.lastFullListingAt);
    // A record that leaves out the failure count or the reconnect flag is read as having no
    // trouble.
    account.consecutiveFailures = dto.consecutiveFailures.value_or(0);
    account.needsReconnect = dto.needsReconnect.value_or(false);
    account.colorCode = colorCode;
    return account;
}

QString EmailBackendAccount::displayAddress() const
{
    if (!email.isEmpty())
        return email;
    return name.value_or(id);
}

bool EmailBackendAccount::isConnected() const
{
    return equalsIgnoringCase(status, u"connected");
}

// The error text counts even while the status is "connected": such an account passes isConnected()
// but is labelled "Sync Failed".
bool EmailBackendAccount::hasSyncFailure() const
{
    return equalsIgnoringCase(status, u"error") || (lastError && !lastError->trimmed().isEmpty());
}

// Either date is enough proof of a sync; an account that has neither is still starting.
bool EmailBackendAccount::isSyncHealthy() const
{
    return isConnected() && !hasSyncFailure() && (lastSuccessAt || lastSyncAt);
}

// Not the opposite of isSyncHealthy(): a connected account without errors that has not synced yet
// is neither healthy nor in need of attention.
bool EmailBackendAccount::needsAttention() const
{
    return needsReconnect || hasSyncFailure() || !isConnected();
}

// The order of the checks sets the label when several conditions hold. A disconnected account with
// an old error reads "Disconnected", because that test comes before the failure test.
QString EmailBackendAccount::statusLabel() const
{
    if (needsReconnect)
        return u"Reconnect Required"_s;
    if (equalsIgnoringCase(status, u"disconnected"))
        return u"Disconnected"_s;
    if (hasSyncFailure())
        return u"Sync Failed"_s;
    if (isSyncHealthy())
        return u"Synced"_s;
    // Connected and free of failures, but without any sync date.
    if (isConnected())
        return u"Starting Sync"_s;
    // Left for status words other than "connected", "disconnected" and "error", when no error text
    // is reported.
    return u"Needs Attention"_s;
}

EmailBackendAccount EmailBackendAccount::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailBackendAccount account;
    account.id = r.string(u"id"_s);
    account.provider = r.required(u"provider"_s, json::enumeration(fromRaw<MailProvider>));
    // Depends on provider having been read just above: its raw value stands in when the cached
    // object has no providerRaw.
    account.providerRaw = r.withDefault(u"providerRaw"_s, json::toString, toRaw(account.provider));
    account.email = r.string(u"email"_s);
    account.name = r.optionalString(u"name"_s);
    // A cached account without a status counts as connected; an empty word would make
    // needsAttention() true.
    account.status = r.withDefault(u"status"_s, json::toString, u"connected"_s);
    account.lastSyncAt = r.optionalDate(u"lastSyncAt"_s);
    account.lastError = r.optionalString(u"lastError"_s);
    account.lastSuccessAt = r.optionalDate(u"lastSuccessAt"_s);
    account.lastFullListingAt = r.optionalDate(u"lastFullListingAt"_s);
    account.consecutiveFailures = r.withDefault(u"consecutiveFailures"_s, json::toInt64, qint64(0));
    account.needsReconnect = r.withDefault(u"needsReconnect"_s, json::toBool, false);
    account.colorCode = r.optionalString(u"colorCode"_s);
    return account;
}

// Keys and converters must stay paired with fromJson(): fromInt64 with toInt64, fromDate with
// optionalDate. Renaming a key on one side makes a required field unreadable or silently resets an
// optional one.
QJsonObject EmailBackendAccount::toJson() const
{
    QJsonObject object{{u"id"_s, id},
                       {u"provider"_s, toRaw(provider)},
                       {u"providerRaw"_s, providerRaw},
                       {u"email"_s, email},
                       {u"status"_s, status},
                       {u"consecutiveFailures"_s, json::fromInt64(consecutiveFailures)},
                       {u"needsReconnect"_s, needsReconnect}};
    json::insertOptional(object, u"name"_s, name);
    json::insertOptional(object, u"lastSyncAt"_s, lastSyncAt, json::fromDate);
    json::insertOptional(object, u"lastError"_s, lastError);
    json::insertOptional(object, u"lastSuccessAt"_s, lastSuccessAt, json::fromDate);
    json::insertOptional(object, u"lastFullListingAt"_s, lastFullListingAt, json::fromDate);
    json::insertOptional(object, u"colorCode"_s, colorCode);
    return object;
}

} // namespace halvic
