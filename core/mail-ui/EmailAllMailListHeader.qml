import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The top of the thread list: the title menu with the account scope and mailbox choices, the
// number of selected threads, and the search field. Focus requests raised anywhere (the "/"
// key, the focus-search command) reach the field through the model's counters, also when
// they were raised while this header was off screen.
ColumnLayout {
    id: root
    /// Down or Enter in the search field: the list takes over at its first result.
    signal resultsRequested()

    required property EmailAllMailModel model
    required property EmailAllMailViewModel screen
    readonly property alias searchField: field

    spacing: 8

    Component.onCompleted: {
        root.screen.searchFieldFocusChanged(field.activeFocus)
        if (root.screen.takePendingSearchFocus())
            field.forceActiveFocus()
    }
    Component.onDestruction: root.screen.searchFieldFocusChanged(false)

    Connections {
        target: root.model
        function onFocusRequestsChanged() {
            if (root.screen.takePendingSearchFocus())
                field.forceActiveFocus()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 8
        spacing: 8

        ToolButton {
            id: titleButton
            objectName: "mail.list.title"
            flat: true
            Layout.maximumWidth: 172
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Choose accounts and view")
            // Its title is drawn by its own content, which leaves the button's text empty.
            Accessible.name: root.model.inboxScopeTitle
            Accessible.description: qsTr("Choose accounts and view")
            contentItem: Row {
                spacing: 4
                Text {
                    width: Math.min(implicitWidth, 150)
                    text: root.model.inboxScopeTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: HalvicDesignTokens.typography.headline
                    color: HalvicDesignTokens.textColor.primary
                }
                EmailAllMailSymbol {
                    symbol: "chevron.down"
                    size: HalvicDesignTokens.typography.caption.pixelSize
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            onClicked: scopeMenu.open()

            HalvicFocusRing {
                shown: titleButton.visualFocus
                outset: 0
                innerRadius: 6
            }

            Menu {
                id: scopeMenu
                objectName: "mail.list.scopeMenu"
                y: titleButton.height
                // The items are made the first time the menu opens: the list's first frame does
                // not wait for a menu it does not show.
                onAboutToShow: {
                    if (scopeMenu.count > 0)
                        return
                    scopeItems.createObject(scopeMenu, { menu: scopeMenu, model: root.model })
                    viewItems.createObject(scopeMenu, { menu: scopeMenu, model: root.model })
                }

                Component {
                    id: scopeItems
                    EmailInboxScopeMenuItems {}
                }
                Component {
                    id: viewItems
                    EmailInboxViewMenuItems {}
                }
            }
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "mail.list.selectedCount"
            visible: root.screen.selectedCount > 0
            text: qsTr("%1 selected").arg(root.screen.selectedCount)
            textFormat: Text.PlainText
            font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
            font.weight: Font.DemiBold
            color: HalvicDesignTokens.textColor.secondary
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: 8
        spacing: 6

        TextField {
            id: field
            objectName: "mail.list.search"
            Layout.fillWidth: true
            placeholderText: qsTr("Search mail")
            // The placeholder goes once there is text: the field keeps its name.
            Accessible.name: qsTr("Search mail")
            text: root.model.searchText
            onTextEdited: root.model.searchText = field.text
            // Down and Enter go on to the results, as in a desktop search box.
            Keys.onDownPressed: root.resultsRequested()
            Keys.onReturnPressed: root.resultsRequested()
            Keys.onEnterPressed: root.resultsRequested()
            onActiveFocusChanged: root.screen.searchFieldFocusChanged(field.activeFocus)

            HalvicFocusRing {
                shown: field.activeFocus
                outset: 1
                innerRadius: 4
            }
        }
        ToolButton {
            id: clearButton
            objectName: "mail.list.clearSearch"
            visible: root.model.searchText !== ""
            flat: true
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Clear search")
            Accessible.name: qsTr("Clear search")
            contentItem: EmailAllMailSymbol { symbol: "xmark.circle.fill" }
            onClicked: root.screen.clearSearch()

            HalvicFocusRing {
                shown: clearButton.visualFocus
                outset: 0
                innerRadius: 6
            }
        }
    }
}
