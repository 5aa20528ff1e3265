// A downloaded attachment that could run a program is opened only once the user said so in the
// main window's dialog, and a Cancel leaves it unopened in the download folder.
#include "ScriptedCloud.h"
#include "WorkspaceFixture.h"

#include "core/workspace/EmailWorkspaceReading.h"
#include "tests/support/AwaitTask.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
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

namespace {

// The roles of the accessible interfaces above `item`, nearest first.
QList<QAccessible::Role> accessibleAncestors(QQuickItem *item)
{
    QList<QAccessible::Role> roles;
    QAccessibleInterface *at = QAccessible::queryAccessibleInterface(item);
    for (at = at ? at->parent() : nullptr; at; at = at->parent())
        roles.append(at->role());
    return roles;
}

} // namespace

void TstEmailAttachmentOpenConfirmation::theDialogNamesTheFileAndOpensOnlyOnOpen()
{
    QTest::failOnWarning(QRegularExpression(u"Binding loop detected"_s));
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
    // A dialog of its own size in the middle of the window, not a strip across it: its text wraps
    // at the dialog's width and all of it lies inside the dialog, above its buttons.
    QObject *popup = window->findChild<QObject *>(u"email.attachmentOpenConfirmation"_s);
    QVERIFY(popup);
    // The pop-up's own item, which holds its header, text and buttons.
    QQuickItem *dialog = popup->property("contentItem").value<QQuickItem *>()->parentItem();
    QVERIFY(dialog);
    const auto inWindow = [](QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    QTRY_VERIFY(reason->width() > 0 && reason->height() > 0);
    const QRectF box = inWindow(dialog);
    const QRectF text = inWindow(reason);
    QQuickItem *open = findNamed(window->contentItem(), u"email.attachmentOpenConfirmation.open"_s);
    QVERIFY(open);
    QVERIFY2(box.width() <= 480 && box.width() < window->width() - 100,
             qPrintable(u"the dialog is %1x%2"_s.arg(box.width()).arg(box.height())));
    QVERIFY2(text.width() >= box.width() - 60 && reason->property("lineCount").toInt() >= 2,
             qPrintable(u"its text is %1 wide in %2"_s.arg(text.width()).arg(box.width())));
    QVERIFY(box.contains(text) && box.contains(inWindow(open)) && inWindow(open).top() >= text.bottom());
    QVERIFY(qAbs(box.center().x() - window->width() / 2.0) < 2);
    // To assistive technology it is a dialog holding two buttons, not a list of a page's tabs,
    // which is what a button box is to it.
    for (QQuickItem *above = open->parentItem(); above; above = above->parentItem())
        QVERIFY2(!above->inherits("QQuickDialogButtonBox") && !above->inherits("QQuickTabBar"),
                 above->metaObject()->className());
    {
        // A screen reader comes: the dialog's controls describe themselves to it.
        QAccessible::setActive(true);
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        QAccessibleInterface *openButton = QAccessible::queryAccessibleInterface(open);
        QVERIFY(openButton);
        QCOMPARE(openButton->role(), QAccessible::Button);
        const QList<QAccessible::Role> roles = accessibleAncestors(open);
        QVERIFY(!roles.contains(QAccessible::PageTabList));
        QVERIFY(roles.contains(QAccessible::Dialog));
    }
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
