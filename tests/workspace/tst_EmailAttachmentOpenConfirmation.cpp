// A downloaded attachment that could run a program is opened only once the user said so in the
// main window's dialog, and a Cancel leaves it unopened in the download folder.
#include "ScriptedCloud.h"
#include "WorkspaceFixture.h"

#include "core/workspace/EmailWorkspaceReading.h"
#include "tests/support/AwaitTask.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::ScriptedCloud;
using halvic::test::workspaceMessage;

namespace {

EmailAttachmentProjection scriptAttachment()
{
    EmailAttachmentProjection a;
    a.id = u"att-1"_s;
    a.messageID = u"m1"_s;
    a.fileName = u"install.sh"_s;
    a.contentType = u"application/octet-stream"_s;
    return a;
}

QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findNamed(child, name))
            return found;
    return nullptr;
}

} // namespace

class TstEmailAttachmentOpenConfirmation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theDialogNamesTheFileAndOpensOnlyOnOpen();
};

void TstEmailAttachmentOpenConfirmation::theDialogNamesTheFileAndOpensOnlyOnOpen()
{
    test::WorkspaceFixture workspace;
    QTemporaryDir downloads;
    ScriptedCloud cloud;
    cloud.handler = [](const MailHttpRequest &request) {
        if (request.url.path().contains(u"/attachments/"_s))
            return ScriptedCloud::Reply{200, "#!/bin/sh\necho hi\n"};
        return ScriptedCloud::Reply{404, {}};
    };
    auto deps = workspace.dependencies(true);
    deps.cloudClient = cloud.client();
    deps.downloadFolder = EmailDownloadFolder(EmailWorkspaceReading::downloadFolderName, downloads.path());
    // The desktop's opener, faked: what it was handed is what was opened.
    deps.attachmentFileOpener = [&workspace](const QUrl &url) {
        workspace.openedURLs.append(url);
        return true;
    };
    EmailWorkspaceViewModel model(std::move(deps));

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Halvic.Email\n"
                      "ApplicationWindow {\n"
                      "    width: 800; height: 600; visible: true\n"
                      "    property alias workspace: rootView.workspace\n"
                      "    EmailRootView { id: rootView; anchors.fill: parent }\n"
                      "}\n",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->setProperty("workspace", QVariant::fromValue(&model));
    const auto click = [window](const QString &name) {
        QQuickItem *button = nullptr;
        if (!QTest::qWaitFor([&] { return (button = findNamed(window->contentItem(), name)) != nullptr; }))
            return false;
        QTest::mouseClick(window, Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        return true;
    };
    const auto dialogShown = [window] {
        return findNamed(window->contentItem(), u"email.attachmentOpenConfirmation.reason"_s) != nullptr;
    };

    // Cancel: nothing is opened, and the file stays where it was written.
    awaitTask(model.downloadAttachment(scriptAttachment(), workspaceMessage(u"m1"_s)));
    QCOMPARE(model.reading().attachmentsAwaitingConfirmation().size(), 1);
    const QUrl declined = model.reading().attachmentsAwaitingConfirmation().first();
    QTRY_VERIFY(dialogShown());
    QQuickItem *reason = findNamed(window->contentItem(), u"email.attachmentOpenConfirmation.reason"_s);
    const QString why = reason->property("text").toString();
    QVERIFY2(why.contains(u"install.sh"_s) && why.contains(u"could run a program"_s), qPrintable(why));
    QVERIFY(click(u"email.attachmentOpenConfirmation.cancel"_s));
    QTRY_VERIFY(!dialogShown());
    QVERIFY(workspace.openedURLs.isEmpty());
    QVERIFY(model.reading().attachmentsAwaitingConfirmation().isEmpty());
    QVERIFY(QFileInfo::exists(declined.toLocalFile()));

    // Open: the desktop is handed the file just downloaded, and only it.
    awaitTask(model.downloadAttachment(scriptAttachment(), workspaceMessage(u"m1"_s)));
    QCOMPARE(model.reading().attachmentsAwaitingConfirmation().size(), 1);
    const QUrl confirmed = model.reading().attachmentsAwaitingConfirmation().first();
    QVERIFY(confirmed != declined);
    QTRY_VERIFY(dialogShown());
    QVERIFY(click(u"email.attachmentOpenConfirmation.open"_s));
    QTRY_COMPARE(workspace.openedURLs, QList<QUrl>{confirmed});
    QTRY_VERIFY(!dialogShown());
    QCOMPARE(model.statusMessage(), u"Opened "_s + QFileInfo(confirmed.toLocalFile()).fileName() + u'.');
}

QTEST_MAIN(TstEmailAttachmentOpenConfirmation)
#include "tst_EmailAttachmentOpenConfirmation.moc"
