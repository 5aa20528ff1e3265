// Clearing the owner's avatar folder.
#include "core/list/EmailSenderAvatarService.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

// Checks what clear() does to the service's folder on disk. Each test works in a temporary
// directory of its own, so no real avatar folder is touched.
class TstEmailSenderAvatarService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clearRemovesTheFolder();
    void clearOfAMissingFolderSucceeds();
    void clearNeverFollowsALink();
};

void TstEmailSenderAvatarService::clearRemovesTheFolder()
{
    QTemporaryDir root;
    const QString folder = root.filePath(u"sender-avatars"_s);
    // The file lies one level down, so removing the folder takes a recursive removal.
    QVERIFY(QDir().mkpath(folder + u"/nested"_s));
    QFile file(folder + u"/nested/a.png"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    EmailSenderAvatarService service(folder);
    service.clear();
    QVERIFY(!QFileInfo::exists(folder));
    // Just the given folder goes; its parent stays.
    QVERIFY(QFileInfo::exists(root.path()));
}

void TstEmailSenderAvatarService::clearOfAMissingFolderSucceeds()
{
    QTemporaryDir root;
    EmailSenderAvatarService service(root.filePath(u"sender-avatars"_s));
    service.clear();
    // Clearing must not create the missing folder either.
    QVERIFY(!QFileInfo::exists(service.rootPath()));
}

void TstEmailSenderAvatarService::clearNeverFollowsALink()
{
    QTemporaryDir root;
    const QString elsewhere = root.filePath(u"elsewhere"_s);
    QVERIFY(QDir().mkpath(elsewhere));
    QFile kept(elsewhere + u"/kept.txt"_s);
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    const QString folder = root.filePath(u"sender-avatars"_s);
    // The service's folder is itself a link here, so following it would delete the contents of
    // another directory.
    QVERIFY(QFile::link(elsewhere, folder));
    EmailSenderAvatarService service(folder);
    service.clear();
    // Asks about the link itself, because QFileInfo::exists() would follow it to its target.
    QVERIFY(!QFileInfo(folder).isSymLink());
    QVERIFY(QFileInfo::exists(elsewhere + u"/kept.txt"_s));
}

QTEST_GUILESS_MAIN(TstEmailSenderAvatarService)
#include "tst_EmailSenderAvatarService.moc"
