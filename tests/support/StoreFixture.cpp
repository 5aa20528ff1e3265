/*
 * Creates the keychain and keys once, so stores opened later differ only in file and owner.
 */
#include "StoreFixture.h"

#include <QtCore/QUrl>

namespace halvic::test {

// Members initialise in declaration order, so the header must declare keychain before keys.
StoreFixture::StoreFixture()
    : keychain(std::make_shared<InMemoryKeychain>())
    , keys(std::make_shared<EmailKeychainLocalKeys>(keychain))
{
    if (!dir.isValid())
        qFatal("cannot create the store's temporary folder: %s", qPrintable(dir.errorString()));
}

QString StoreFixture::path(const QString &name) const
{
    return dir.filePath(name);
}

std::unique_ptr<EmailSQLiteStore> StoreFixture::openStore(const QString &owner, const QString &name) const
{
    return std::make_unique<EmailSQLiteStore>(QUrl::fromLocalFile(path(name)), owner, keys);
}

} // namespace halvic::test
