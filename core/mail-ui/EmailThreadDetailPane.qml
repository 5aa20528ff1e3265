import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The right-hand column: the action strip (or the provider-result header while a live hit is
// open), then the focused thread or the "Select a thread" placeholder.
ColumnLayout {
    id: root

    required property EmailAllMailModel model
    required property EmailAllMailViewModel screen
    property Component trailingAccessory: null
    /// The reader of a focused thread, given by the host; without one the pane shows the
    /// thread's subject, sender and snippet.
    property Component threadDetail: null
    /// How far a title bar over the window covers the top of the column.
    property real topInset: 0
    readonly property bool showsProviderResult: root.screen.showsProviderSearchPanel
                                                && root.screen.hasSelectedProviderResult

    spacing: 0

    Item { implicitHeight: root.topInset }
    EmailThreadDetailActionStrip {
        objectName: "mail.strip"
        visible: !root.showsProviderResult
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 7
        Layout.bottomMargin: 7
        screen: root.screen
        trailingAccessory: root.trailingAccessory
    }
    RowLayout {
        objectName: "mail.provider.header"
        visible: root.showsProviderResult
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 7
        Layout.bottomMargin: 7
        spacing: 8
        EmailAllMailSymbol { symbol: "network"; size: HalvicDesignTokens.typography.footnote.pixelSize }
        Text {
            text: qsTr("Live provider result")
            textFormat: Text.PlainText
            font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
            font.weight: Font.DemiBold
            color: HalvicDesignTokens.textColor.secondary
        }
        Item { Layout.fillWidth: true }
        Loader {
            active: root.trailingAccessory !== null
            sourceComponent: root.trailingAccessory
        }
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: HalvicDesignTokens.surface.border
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        Column {
            objectName: "mail.detail.placeholder"
            visible: !root.showsProviderResult && !root.screen.hasFocusedThread
            anchors.centerIn: parent
            spacing: 10
            EmailAllMailSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "tray"
                size: HalvicDesignTokens.typography.title1.pixelSize
            }
            Text {
                text: qsTr("Select a thread")
                textFormat: Text.PlainText
                font: HalvicDesignTokens.typography.headline
                color: HalvicDesignTokens.textColor.secondary
            }
        }

        Loader {
            anchors.fill: parent
            active: !root.showsProviderResult && root.screen.hasFocusedThread && root.threadDetail !== null
            sourceComponent: root.threadDetail
        }

        Column {
            objectName: "mail.detail.summary"
            visible: !root.showsProviderResult && root.screen.hasFocusedThread && root.threadDetail === null
            x: 24
            y: 20
            width: parent.width - 48
            spacing: 8
            Text {
                width: parent.width
                text: root.screen.focusedSubject
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.title3
                color: HalvicDesignTokens.textColor.primary
            }
            Text {
                width: parent.width
                text: root.screen.focusedSender
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: HalvicDesignTokens.typography.subheadline
                color: HalvicDesignTokens.textColor.secondary
            }
            Text {
                width: parent.width
                text: root.screen.focusedSnippet
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.body
                color: HalvicDesignTokens.textColor.primary
            }
        }
    }
}
