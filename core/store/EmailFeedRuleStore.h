#pragma once

#include "EmailJSONFileStore.h"
#include "app-core/identity/LocalContentRoot.h"
#include "core/model/EmailFeedGroupRule.h"
#include "foundation/UserDefaults.h"
#include "foundation/UserFacingError.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace halvic {

/// Failures of the saved-filter store that the file system would report as such.
class EmailFeedRuleStoreError : public UserFacingError
{
public:
    enum class Kind {
        /// Saving while owner checks are on and nobody is signed in.
        fileWriteNoPermission,
        /// A recovery record did not read back as written.
        fileWriteUnknown,
        /// A recovery record names another owner, or none.
        fileReadCorruptFile,
    };

    explicit EmailFeedRuleStoreError(Kind kind)
        : m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    QString displayMessage() const override;

private:
    Kind m_kind;
};

/// The user's saved filters (custom feed rules): a JSON file in the shared workspace folder is
/// the primary copy, mirrored in the user defaults. The rules belong to the signed-in owner: on an
/// owner change or sign-out they move aside into a per-owner recovery record, and they come back
/// when that owner signs in again with no rules. Every operation holds one recursive lock.
class EmailFeedRuleStore
{
public:
    static inline const QString customRulesKey = QStringLiteral("halvic.email.feed.customRules");
    static inline const QString cacheOwnerKey = QStringLiteral("halvic.email.cloud.cacheOwner.v1");

    EmailFeedRuleStore(UserDefaults *defaults, QString rulesKey, std::optional<QUrl> sharedFileURL);

    /// The workspace's store: "feed-rules.json" in the product's "mail-state" folder of
    /// `workspaceId`, or the user defaults alone when that folder cannot be made.
    static std::shared_ptr<EmailFeedRuleStore>
    sharedWorkspace(const HalvicAppIdentity &identity, const QString &workspaceId, UserDefaults *defaults,
                    const LocalContentRootResolver &resolver = LocalContentRootResolver());

    /// Never fails; empty while owner checks are on and nobody is signed in.
    QList<EmailFeedGroupRule> loadCustomRules();
    /// Drops unnamed rules and stores the rest generated first, newest first within a source.
    void saveCustomRules(const QList<EmailFeedGroupRule> &rules);
    /// Forgets the live rules; owner marker and recovery records stay.
    void reset();
    void activateOwner(const std::optional<QString> &owner);
    void deactivateOwner();

    /// rulesKey + ".recovery." + hex SHA-256 of "owner:" + owner, or of "unclaimed".
    QString recoveryKey(const std::optional<QString> &owner) const;

private:
    QList<EmailFeedGroupRule> loadCustomRulesHoldingLock();
    void saveCustomRulesHoldingLock(const QList<EmailFeedGroupRule> &rules);
    void retireRules(const std::optional<QString> &previousOwner);
    /// Throws on undecodable data; absent data is an empty list.
    QList<EmailFeedGroupRule> defaultsRules() const;
    QList<EmailFeedGroupRule> defaultsRulesOrEmpty() const;
    std::optional<QString> storedOwner() const;
    void writeFileQuietly(const QList<EmailFeedGroupRule> &rules) const;

    std::recursive_mutex m_lock;
    UserDefaults *m_defaults;
    QString m_rulesKey;
    std::optional<EmailJSONFileStore<QList<EmailFeedGroupRule>>> m_sharedFile;
    std::optional<QString> m_activeOwner;
    bool m_enforcesOwner = false;
};

} // namespace halvic
