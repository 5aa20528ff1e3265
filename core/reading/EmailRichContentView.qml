import QtQuick
import QtWebEngine
import Halvic.AppCore
import Halvic.Email
import Halvic.Email.Web

// The HTML body of one message in a mail web view that grows to its content (220-2400 high).
// Message cards make it by its URL only when a body has HTML: importing it loads the web
// engine's module, which a thread of plain or pending bodies never needs.
Item {
    id: root

    required property string htmlBody

    property real htmlHeight: 320

    implicitHeight: Math.max(220, Math.min(root.htmlHeight, 2400))

    EmailMailWebView {
        id: web
        objectName: "message.htmlBody.web"
        anchors.fill: parent
        // A theme change serves the body again in the new theme's colours.
        documentUrl: EmailThreadViews.registerMessageBody(root.htmlBody.trim(), HalvicThemeManager.palette,
                                                          HalvicThemeManager.effectiveScheme)
        onContentsSizeChanged: {
            if (web.contentsSize.height > 0)
                root.htmlHeight = EmailThreadViews.messageBodyHeight(web.contentsSize.height)
        }
        onLoadingChanged: function (request) {
            if (request.status === WebEngineView.LoadFailedStatus)
                root.htmlHeight = EmailThreadViews.messageBodyHeight(-1)
        }
    }
}
