#pragma once

#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailSQLiteStore.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace halvic::test {

/// What a test of the owner's local store starts from: a temporary folder that is removed with
/// the fixture, an in-memory keychain, the owner keys over it, and stores opened in the folder.
/// Stores opened by one fixture share its keychain, so a reopened store reads what an earlier
/// one sealed.
struct StoreFixture
{
    StoreFixture();

    /// The path of `name` inside the folder (which need not exist yet).
    QString path(const QString &name) const;
    /// The database file that `openStore` opens by default.
    QString databasePath() const { return path(QStringLiteral("mail.sqlite")); }
    /// A store of `owner` over the database file at `path(name)`.
    std::unique_ptr<EmailSQLiteStore> openStore(const QString &owner,
                                                const QString &name = QStringLiteral("mail.sqlite")) const;

    QTemporaryDir dir;
    std::shared_ptr<InMemoryKeychain> keychain;
    std::shared_ptr<EmailKeychainLocalKeys> keys;
};

} // namespace halvic::test
