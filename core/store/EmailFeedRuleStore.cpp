/*
 * Keeps feed group rules in the user defaults and, where one is set, in a shared file, and keeps
 * the rules of different owners apart. Loading prefers the file and copies it into the defaults;
 * saving writes the defaults and then the file. After activateOwner or deactivateOwner has run,
 * loading without an active owner gives an empty list and saving throws. A change of owner moves
 * the live rules into a recovery record kept in the defaults under a key for that owner, and
 * activating the owner again can bring them back. The helpers that take no lock themselves rely on
 * their caller holding m_lock.
 */
#include "EmailFeedRuleStore.h"

#include "crypto/Crypto.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

QByteArray encodeRules(const QList<EmailFeedGroupRule> &rules)
{
    return json::encode(
        json::fromList(rules, [](const EmailFeedGroupRule &rule) { return QJsonValue(rule.toJson()); }));
}

QList<EmailFeedGroupRule> decodeRules(const QByteArray &bytes)
{
    return json::listOf(&EmailFeedGroupRule::fromJson)(json::parse(bytes));
}

/// The rules of one owner set aside while another owner, or nobody, is signed in.
struct Recovery
{
    // Stored inside the record as well as hashed into its key, so activateOwner can check whom the
    // rules belong to. It is empty for rules that had no known owner.
    std::optional<QString> owner;
    QList<EmailFeedGroupRule> rules;

    QByteArray encoded() const
    {
        QJsonObject object;
        json::insertOptional(object, u"owner"_s, owner);
        object.insert(u"rules"_s,
                      json::fromList(rules, [](const EmailFeedGroupRule &rule) { return QJsonValue(rule.toJson()); }));
        return json::encode(object);
    }

    static Recovery decode(const QByteArray &bytes)
    {
        const QJsonValue value = json::parse(bytes);
        json::ObjectReader reader(value);
        return Recovery{reader.optionalString(u"owner"_s),
                        reader.required(u"rules"_s, json::listOf(&EmailFeedGroupRule::fromJson))};
    }
};

/// `first` followed by the rules of `second` whose identifiers `first` does not hold.
QList<EmailFeedGroupRule> unionByID(QList<EmailFeedGroupRule> first, const QList<EmailFeedGroupRule> &second)
{
    // On a shared identifier the rule of `first` wins: [a1, b] with [a2, c] gives [a1, b, c]. The
    // set is filled from `first` alone, so identifiers repeated within `second` are not merged.
    QSet<QString> ids;
    for (const EmailFeedGroupRule &rule : std::as_const(first))
        ids.insert(rule.id);
    for (const EmailFeedGroupRule &rule : second) {
        if (!ids.contains(rule.id))
            first.append(rule);
    }
    return first;
}

} // namespace

QString EmailFeedRuleStoreError::displayMessage() const
{
    switch (m_kind) {
    case Kind::fileWriteNoPermission: return u"Saved filters can only be changed while you are signed in."_s;
    case Kind::fileWriteUnknown: return u"Saved filters could not be set aside safely. They remain on this device."_s;
    case Kind::fileReadCorruptFile: return u"The saved filters set aside for this account belong to another account."_s;
    }
    Q_UNREACHABLE();
    return {};
}

EmailFeedRuleStore::EmailFeedRuleStore(UserDefaults *defaults, QString rulesKey, std::optional<QUrl> sharedFileURL)
    : m_defaults(defaults)
    , m_rulesKey(std::move(rulesKey))
{
    if (sharedFileURL)
        m_sharedFile.emplace(*sharedFileURL);
}

std::shared_ptr<EmailFeedRuleStore> EmailFeedRuleStore::sharedWorkspace(const HalvicAppIdentity &identity,
                                                                        const QString &workspaceId,
                                                                        UserDefaults *defaults,
                                                                        const LocalContentRootResolver &resolver)
{
    std::optional<QUrl> file;
    try {
        const QUrl root = resolver.resolveProductContentRoot(identity.product, workspaceId, u"mail-state"_s).rootURL;
        file = QUrl::fromLocalFile(QDir(root.toLocalFile()).filePath(u"feed-rules.json"_s));
    } catch (const std::exception &) {
        // The user defaults still keep the rules; only the file copy is missing.
    }
    return std::make_shared<EmailFeedRuleStore>(defaults, customRulesKey, file);
}

QString EmailFeedRuleStore::recoveryKey(const std::optional<QString> &owner) const
{
    // The "owner:" prefix keeps an owner whose name is "unclaimed" apart from the case of no
    // owner. Hashing gives a key of fixed length whatever characters the owner contains.
    const QString seed = owner ? u"owner:"_s + *owner : u"unclaimed"_s;
    return m_rulesKey + u".recovery."_s + crypto::sha256Hex(seed.toUtf8());
}

// Lets a decoding failure through, unlike defaultsRulesOrEmpty. retireRules needs that: treating
// unreadable rules as empty there would go on to delete them without a recovery copy.
QList<EmailFeedGroupRule> EmailFeedRuleStore::defaultsRules() const
{
    const std::optional<QByteArray> bytes = m_defaults->data(m_rulesKey);
    return bytes ? decodeRules(*bytes) : QList<EmailFeedGroupRule>();
}

QList<EmailFeedGroupRule> EmailFeedRuleStore::defaultsRulesOrEmpty() const
{
    try {
        return defaultsRules();
    } catch (const std::exception &) {
        return {};
    }
}

std::optional<QString> EmailFeedRuleStore::storedOwner() const
{
    // This store's own marker comes first. The shared cache owner is consulted when no marker
    // exists, for example after retireRules has removed it.
    if (std::optional<QString> marker = m_defaults->string(m_rulesKey + u".owner"_s))
        return marker;
    return m_defaults->string(cacheOwnerKey);
}

// For loading only, where the rules are already in the defaults and a failed write loses nothing.
// The caller must have checked that m_sharedFile is set.
void EmailFeedRuleStore::writeFileQuietly(const QList<EmailFeedGroupRule> &rules) const
{
    try {
        m_sharedFile->write(encodeRules(rules));
    } catch (const std::exception &) {
    }
}

QList<EmailFeedGroupRule> EmailFeedRuleStore::loadCustomRules()
{
    std::lock_guard guard(m_lock);
    return loadCustomRulesHoldingLock();
}

QList<EmailFeedGroupRule> EmailFeedRuleStore::loadCustomRulesHoldingLock()
{
    if (m_enforcesOwner && !m_activeOwner)
        return {};
    const QList<EmailFeedGroupRule> mirrored = defaultsRulesOrEmpty();
    if (!m_sharedFile)
        return mirrored;
    std::optional<QList<EmailFeedGroupRule>> fromFile;
    try {
        fromFile = m_sharedFile->load();
    } catch (const std::exception &) {
    }
    // The file wins unless it gave no rules while the defaults hold some. With an empty file and
    // three rules in the defaults, the three are returned and written back to the file. If the
    // file cannot be loaded and the defaults are empty too, nothing is written.
    if (!fromFile || (fromFile->isEmpty() && !mirrored.isEmpty())) {
        if (!mirrored.isEmpty())
            writeFileQuietly(mirrored);
        return mirrored;
    }
    // Refreshes the defaults, so that a later load that cannot read the file falls back to these
    // rules and not to older ones.
    m_defaults->setValue(m_rulesKey, encodeRules(*fromFile));
    return *fromFile;
}

void EmailFeedRuleStore::saveCustomRules(const QList<EmailFeedGroupRule> &rules)
{
    std::lock_guard guard(m_lock);
    saveCustomRulesHoldingLock(rules);
}

void EmailFeedRuleStore::saveCustomRulesHoldingLock(const QList<EmailFeedGroupRule> &rules)
{
    if (m_enforcesOwner && !m_activeOwner)
        throw EmailFeedRuleStoreError(EmailFeedRuleStoreError::Kind::fileWriteNoPermission);
    QList<EmailFeedGroupRule> kept;
    for (const EmailFeedGroupRule &rule : rules) {
        // Rules with a blank name are dropped without an error, so the saved list can be shorter
        // than the one passed in.
        if (!rule.name.trimmed().isEmpty())
            kept.append(rule);
    }
    // Groups by the raw source text in ascending order, with the newest first inside a group: a
    // rule updated at 200 precedes one updated at 100. Rules equal in both keep the order they
    // were given in.
    std::stable_sort(kept.begin(), kept.end(), [](const EmailFeedGroupRule &a, const EmailFeedGroupRule &b) {
        const QString sourceA = toRaw(a.source);
        const QString sourceB = toRaw(b.source);
        if (sourceA != sourceB)
            return sourceA < sourceB;
        return a.updatedAt > b.updatedAt;
    });
    const QByteArray bytes = encodeRules(kept);
    m_defaults->setValue(m_rulesKey, bytes);
    if (m_sharedFile)
        m_sharedFile->write(bytes);
}

// Clears the live rules only. The owner marker and the recovery records stay.
void EmailFeedRuleStore::reset()
{
    std::lock_guard guard(m_lock);
    m_defaults->remove(m_rulesKey);
    if (m_sharedFile) {
        try {
            m_sharedFile->remove();
        } catch (const std::exception &) {
        }
    }
}

// Sets the live rules aside for `previousOwner` and then clears them. An exception from reading or
// from the recovery check leaves the live copies in place, because the removals come last.
void EmailFeedRuleStore::retireRules(const std::optional<QString> &previousOwner)
{
    const QList<EmailFeedGroupRule> mirrored = defaultsRules();
    QList<EmailFeedGroupRule> current = mirrored;
    const bool fileExists = m_sharedFile && QFileInfo::exists(m_sharedFile->url().toLocalFile());
    // The defaults and the file can differ, so both are merged, with the defaults winning on a
    // shared identifier.
    if (fileExists)
        current = unionByID(mirrored, m_sharedFile->load());
    if (!current.isEmpty()) {
        const QString key = recoveryKey(previousOwner);
        QList<EmailFeedGroupRule> merged = current;
        if (const std::optional<QByteArray> earlier = m_defaults->data(key))
            merged = unionByID(current, Recovery::decode(*earlier).rules);
        const QByteArray bytes = Recovery{previousOwner, merged}.encoded();
        m_defaults->setValue(key, bytes);
        m_defaults->sync();
        // Nothing live is removed until the recovery copy is known to be on disk as written.
        if (m_defaults->data(key) != bytes)
            throw EmailFeedRuleStoreError(EmailFeedRuleStoreError::Kind::fileWriteUnknown);
    }
    // The file goes first: if its removal throws, the defaults and the owner marker still say
    // which rules exist and whose they are.
    if (fileExists)
        m_sharedFile->remove();
    m_defaults->remove(m_rulesKey);
    m_defaults->remove(m_rulesKey + u".owner"_s);
}

void EmailFeedRuleStore::activateOwner(const std::optional<QString> &owner)
{
    std::lock_guard guard(m_lock);
    const std::optional<QString> stored = storedOwner();
    m_enforcesOwner = true;
    // Cleared before anything can throw, so a failed retirement leaves no active owner, and
    // loading and saving stay closed.
    m_activeOwner.reset();
    // Only a present owner equal to the stored one keeps the live rules. The extra test matters
    // because two empty optionals compare equal, which would otherwise skip retirement on a
    // sign-out.
    if (!(owner && owner == stored))
        retireRules(stored);
    m_activeOwner = owner;
    if (!owner)
        return;
    m_defaults->setValue(m_rulesKey + u".owner"_s, *owner);
    // Live rules take precedence; a recovery record is used only when the defaults hold none.
    if (!defaultsRulesOrEmpty().isEmpty())
        return;
    const std::optional<QByteArray> record = m_defaults->data(recoveryKey(owner));
    if (!record)
        return;
    const Recovery recovery = Recovery::decode(*record);
    if (recovery.owner != owner)
        throw EmailFeedRuleStoreError(EmailFeedRuleStoreError::Kind::fileReadCorruptFile);
    // Needs m_activeOwner to be set already, or the save would be refused. The variant without
    // locking is used because m_lock is held here.
    if (!recovery.rules.isEmpty())
        saveCustomRulesHoldingLock(recovery.rules);
}

void EmailFeedRuleStore::deactivateOwner()
{
    std::lock_guard guard(m_lock);
    // Read before the reset below clears it. The stored owner stands in when no owner is active in
    // this instance.
    const std::optional<QString> retiring = m_activeOwner ? m_activeOwner : storedOwner();
    m_activeOwner.reset();
    m_enforcesOwner = true;
    retireRules(retiring);
}

} // namespace halvic
