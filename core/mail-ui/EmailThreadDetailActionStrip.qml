import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The buttons above the thread detail: reply, reply all and forward the focused thread; read,
// flag, archive and trash the selected threads; the More actions menu.
RowLayout {
    id: root

    required property EmailAllMailViewModel screen
    /// Extra controls at the trailing end, when the screen's host gives some.
    property Component trailingAccessory: null

    spacing: 8

    component StripButton: ToolButton {
        id: button
        required property string symbol
        required property string label
        flat: true
        implicitWidth: 30
        implicitHeight: 30
        PlainToolTip {
            visible: button.hovered
            text: button.label
        }
        Accessible.name: button.label
        contentItem: EmailAllMailSymbol {
            symbol: button.symbol
            size: 18
            color: button.enabled ? HalvicDesignTokens.textColor.primary : HalvicDesignTokens.textColor.tertiary
        }
        HalvicFocusRing {
            shown: button.visualFocus
            outset: 0
            innerRadius: 6
        }
    }
    component StripDivider: Rectangle {
        implicitWidth: 1
        implicitHeight: 20
        color: HalvicDesignTokens.surface.border
    }

    RowLayout {
        spacing: 6
        StripButton {
            objectName: "mail.strip.reply"
            symbol: "arrowshape.turn.up.left"
            label: "Reply"
            enabled: root.screen.hasFocusedThread
            onClicked: root.screen.composeFocused("reply")
        }
        StripButton {
            objectName: "mail.strip.replyAll"
            symbol: "arrowshape.turn.up.left.2"
            label: "Reply All"
            enabled: root.screen.hasFocusedThread
            onClicked: root.screen.composeFocused("replyAll")
        }
        StripButton {
            objectName: "mail.strip.forward"
            symbol: "arrowshape.turn.up.forward"
            label: "Forward"
            enabled: root.screen.hasFocusedThread
            onClicked: root.screen.composeFocused("forward")
        }
    }
    StripDivider {}
    RowLayout {
        spacing: 6
        StripButton {
            objectName: "mail.strip.read"
            symbol: root.screen.readToggleSymbol
            label: "Read"
            enabled: root.screen.hasSelectedThreads
            onClicked: root.screen.triageSelected("read")
        }
        StripButton {
            objectName: "mail.strip.flag"
            symbol: root.screen.flagToggleSymbol
            label: "Flag"
            enabled: root.screen.hasSelectedThreads
            onClicked: root.screen.triageSelected("flag")
        }
        StripButton {
            objectName: "mail.strip.archive"
            symbol: "archivebox"
            label: "Archive"
            enabled: root.screen.hasSelectedThreads
            onClicked: root.screen.triageSelected("archive")
        }
        StripButton {
            objectName: "mail.strip.trash"
            symbol: "trash"
            label: "Trash"
            enabled: root.screen.hasSelectedThreads
            onClicked: root.screen.triageSelected("trash")
        }
    }
    StripDivider {}
    StripButton {
        id: more
        objectName: "mail.strip.more"
        symbol: "ellipsis.circle"
        label: "More actions"
        enabled: root.screen.hasFocusedThread
        onClicked: moreMenu.open()

        Menu {
            id: moreMenu
            y: more.height
            // The items are made the first time the menu opens: the screen's first frame does
            // not wait for a menu it does not show.
            onAboutToShow: {
                if (moreMenu.count > 0)
                    return
                moreMenu.addItem(prepareDraft.createObject(moreMenu.contentItem))
                moreMenu.addItem(saveAsPDF.createObject(moreMenu.contentItem))
                moreMenu.addItem(printThread.createObject(moreMenu.contentItem))
            }

            // The items below read this file's root; the linter of Qt 6.4 takes a component for
            // one that might be made elsewhere and reports the id as unqualified. They are only
            // made here, where it resolves.
            // qmllint disable unqualified
            Component {
                id: prepareDraft
                MenuItem {
                    text: "Prepare Draft"
                    onTriggered: root.screen.composeFocused("reply")
                }
            }
            Component {
                id: saveAsPDF
                MenuItem {
                    text: "Save as PDF\u2026"
                    onTriggered: root.screen.postDocumentCommand("saveThreadPDF")
                }
            }
            Component {
                id: printThread
                MenuItem {
                    text: "Print\u2026"
                    onTriggered: root.screen.postDocumentCommand("printThread")
                }
            }
            // qmllint enable unqualified
        }
    }
    Item { Layout.fillWidth: true }
    Loader {
        active: root.trailingAccessory !== null
        sourceComponent: root.trailingAccessory
    }
}
