pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The right-hand column: the action strip (or the provider-result header while a live hit is
// open), then the focused thread with its messages or the "Select a thread" placeholder.
ColumnLayout {
    id: root

    required property EmailAllMailModel model
    required property EmailAllMailViewModel screen
    /// The screen's web views, one per thread; the focused thread's is pinned.
    property EmailThreadRenderPool renderPool: null
    property Component trailingAccessory: null
    /// How far a title bar over the window covers the top of the column.
    property real topInset: 0
    readonly property bool showsProviderResult: root.screen.showsProviderSearchPanel
                                                && root.screen.hasSelectedProviderResult
    /// The focused thread's tasks and documents.
    readonly property EmailThreadDetailPaneModel pane: paneModel

    spacing: 0

    EmailThreadDetailPaneModel {
        id: paneModel
        model: root.model
        showsProviderResult: root.showsProviderResult
    }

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
            visible: !root.showsProviderResult && !paneModel.hasThread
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

        // Made by its URL when a thread is first shown, and kept: its types (message cards, web
        // views) are compiled then instead of with the window, which shows no thread at first.
        Loader {
            id: threadView
            readonly property bool shown: !root.showsProviderResult && paneModel.hasThread

            anchors.fill: parent
            visible: threadView.shown
            onShownChanged: threadView.load()
            Component.onCompleted: threadView.load()

            function load() {
                if (threadView.shown && threadView.status === Loader.Null)
                    threadView.setSource("qrc:/Halvic/Email/EmailThreadDetailView.qml",
                                         { viewModel: paneModel.detail, renderPool: root.renderPool })
            }
        }
        Binding {
            target: threadView.item
            property: "renderPool"
            value: root.renderPool
            when: threadView.status === Loader.Ready
        }

        // The hit as the provider holds it now, with a render pool of its own; made by its URL
        // (see the thread view above).
        Loader {
            id: providerReader
            objectName: "mail.provider.reader"
            anchors.fill: parent
            active: root.showsProviderResult && paneModel.providerReader !== null
            onActiveChanged: providerReader.load()
            Component.onCompleted: providerReader.load()

            function load() {
                if (providerReader.active)
                    providerReader.setSource("qrc:/Halvic/Email/EmailProviderThreadReader.qml",
                                             { reader: paneModel.providerReader })
            }
        }
        Binding {
            target: providerReader.item
            property: "reader"
            value: paneModel.providerReader
            when: providerReader.status === Loader.Ready && paneModel.providerReader !== null
        }
    }
}
