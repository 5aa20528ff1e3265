// Not a bound file: Qt 6.4's Loader creates its item in a context of its own, which a bound
// component refuses, and an HTML body would never show. The Loader's component reads this
// file's ids, which Qt 6.4's qmllint reports as unqualified; it is only ever made here.

import QtQuick
import QtWebEngine
import Halvic.AppCore
import Halvic.Email
import Halvic.Email.Web

// The body of one message: its HTML in a mail web view that grows to its content (220-2400
// high), or its plain text when it has no HTML.
Item {
    id: root

    required property string htmlBody
    required property string plainText

    readonly property bool showsHTML: root.htmlBody.trim() !== ""
    property real htmlHeight: 320

    implicitHeight: root.showsHTML ? Math.max(220, Math.min(root.htmlHeight, 2400)) : plain.implicitHeight

    Text {
        id: plain
        visible: !root.showsHTML
        width: root.width
        text: root.plainText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: HalvicDesignTokens.typography.body
        color: HalvicDesignTokens.textColor.secondary
    }

    Loader {
        id: htmlLoader
        anchors.fill: parent
        active: root.showsHTML
        // qmllint disable unqualified
        sourceComponent: EmailMailWebView {
            id: web
            documentUrl: EmailThreadViews.registerMessageBody(root.htmlBody.trim())
            onContentsSizeChanged: {
                if (web.contentsSize.height > 0)
                    root.htmlHeight = EmailThreadViews.messageBodyHeight(web.contentsSize.height)
            }
            onLoadingChanged: function (request) {
                if (request.status === WebEngineView.LoadFailedStatus)
                    root.htmlHeight = EmailThreadViews.messageBodyHeight(-1)
            }
        }
        // qmllint enable unqualified
    }
}
