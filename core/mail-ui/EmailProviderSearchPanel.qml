import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The live provider search in place of the thread list: accounts that could not be searched,
// the hits, "Load more", the searching row, or the no-results placeholder. Every text of a
// hit comes from the mail providers and is shown as plain text.
ScrollView {
    id: root

    required property EmailAllMailModel model
    required property EmailAllMailViewModel screen

    objectName: "mail.provider.panel"
    contentWidth: availableWidth
    clip: true

    component SectionTitle: Text {
        x: 12
        textFormat: Text.PlainText
        font.pixelSize: HalvicDesignTokens.typography.caption.pixelSize
        font.weight: Font.DemiBold
        color: HalvicDesignTokens.textColor.secondary
        topPadding: 8
        bottomPadding: 4
    }

    // The delegates read this file's root, which qmllint 6.4 reports as unqualified inside a
    // delegate; they are only ever created by these repeaters, where root resolves.
    // qmllint disable unqualified
    Column {
        width: root.availableWidth

        SectionTitle {
            visible: failures.count > 0
            text: qsTr("Some accounts were not searched")
        }
        Repeater {
            id: failures
            model: root.model.providerFailures
            delegate: Column {
                id: failure
                required property string accountLabel
                required property string message
                objectName: "mail.provider.failure"
                x: 12
                width: root.availableWidth - 24
                spacing: 3
                topPadding: 4
                bottomPadding: 4
                Accessible.role: Accessible.StaticText
                Accessible.name: failure.accountLabel + ", " + failure.message
                Text {
                    width: parent.width
                    text: failure.accountLabel
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: HalvicDesignTokens.typography.subheadline.pixelSize
                    font.weight: Font.DemiBold
                    color: HalvicDesignTokens.textColor.primary
                }
                Text {
                    width: parent.width
                    text: failure.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: HalvicDesignTokens.typography.footnote
                    color: HalvicDesignTokens.textColor.secondary
                }
            }
        }

        SectionTitle {
            visible: results.count > 0
            text: qsTr("Provider results")
        }
        Repeater {
            id: results
            model: root.model.providerResults
            delegate: EmailProviderSearchResultRow {
                width: root.availableWidth
                onTapped: (resultId) => {
                    root.model.selectProviderSearchResult(resultId)
                    root.screen.isThreadListFocused = true
                }
            }
        }
        HalvicButton {
            objectName: "mail.provider.loadMore"
            visible: results.count > 0 && root.model.providerSearchHasMore
            enabled: !root.screen.providerSearchIsLoading
            width: root.availableWidth
            flat: true
            text: root.screen.providerSearchIsLoading ? "" : qsTr("Load more")
            onClicked: root.model.loadMoreProviderSearchResults()
            BusyIndicator {
                anchors.centerIn: parent
                height: parent.height - 8
                running: root.screen.providerSearchIsLoading
                visible: running
            }
        }

        Row {
            objectName: "mail.provider.searching"
            visible: results.count === 0 && root.screen.providerSearchIsLoading
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 24
            bottomPadding: 24
            spacing: 8
            BusyIndicator { height: 20; width: 20; running: parent.visible }
            Text {
                text: qsTr("Searching connected mail providers\u2026")
                textFormat: Text.PlainText
                color: HalvicDesignTokens.textColor.secondary
            }
        }
        Column {
            objectName: "mail.provider.noResults"
            visible: results.count === 0 && !root.screen.providerSearchIsLoading
            width: root.availableWidth
            topPadding: 40
            spacing: 8
            EmailAllMailSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "magnifyingglass"
                size: 32
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("No Results for \u201C%1\u201D").arg(root.screen.providerSearchQuery)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: HalvicDesignTokens.typography.headline
                color: HalvicDesignTokens.textColor.primary
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Check the spelling or try a new search.")
                textFormat: Text.PlainText
                color: HalvicDesignTokens.textColor.secondary
            }
        }
    }
}
