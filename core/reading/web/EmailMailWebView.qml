import QtQuick
import QtWebEngine
import Halvic.AppCore
import Halvic.Email

// A web view for mail and draft HTML: the mail profile (off the record, only remote images
// load), no page scripts, no plugins, no local files, no context menu with history or source
// actions. The only navigation it performs is loading its own page; clicks are decided in C++.
WebEngineView {
    id: view

    // The page this view shows (a URL of the mail profile's page scheme).
    property url documentUrl

    signal attachmentRequested(string messageID, string attachmentID)

    // The profile is handed over as a plain object so that C++ headers stay free of the engine's.
    profile: EmailMailWebProfile.profile // qmllint disable type
    backgroundColor: "transparent"
    settings.javascriptEnabled: false
    settings.javascriptCanOpenWindows: false
    settings.javascriptCanAccessClipboard: false
    settings.javascriptCanPaste: false
    settings.localContentCanAccessRemoteUrls: false
    settings.localContentCanAccessFileUrls: false
    settings.pluginsEnabled: false
    settings.localStorageEnabled: false
    settings.autoLoadIconsForPage: false
    settings.webGLEnabled: false
    settings.pdfViewerEnabled: false
    settings.dnsPrefetchEnabled: false
    settings.focusOnNavigationEnabled: false
    settings.hyperlinkAuditingEnabled: false
    settings.navigateOnDropEnabled: false
    settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes

    // The Edit menu's Copy and Select All while the page holds the keyboard: Copy follows the
    // page's own selection (the engine's action is enabled while text is selected in the frame
    // that has the focus), Select All takes a page that has finished loading.
    readonly property WebEngineAction copyAction: view.action(WebEngineView.Copy)
    readonly property bool canCopySelection: view.copyAction !== null && view.copyAction.enabled
    readonly property bool canSelectWholePage: !view.loading && view.loadProgress === 100
    function copySelection() {
        view.triggerWebAction(WebEngineView.Copy)
    }
    function selectWholePage() {
        view.triggerWebAction(WebEngineView.SelectAll)
    }

    // The page last loaded, released from the profile once it is replaced or the view goes.
    property url loadedDocumentUrl

    onDocumentUrlChanged: {
        EmailMailWebProfile.releaseReplacedDocument(view.loadedDocumentUrl, view.documentUrl)
        view.loadedDocumentUrl = view.documentUrl
        view.url = view.documentUrl
    }
    Component.onDestruction: EmailMailWebProfile.releaseDocument(view.loadedDocumentUrl)

    onNavigationRequested: function (request) {
        const decision = EmailMailWebProfile.handleNavigation(request.url, request.navigationType, view.documentUrl,
                                                              request.isMainFrame)
        if (!decision.allow)
            request.action = WebEngineNavigationRequest.IgnoreRequest
        if (decision.openAttachment)
            view.attachmentRequested(decision.messageID, decision.attachmentID)
    }

    // A target=_blank click arrives here instead; no window is ever opened.
    onNewWindowRequested: function (request) {
        const decision = EmailMailWebProfile.handleNewWindow(request.requestedUrl, request.userInitiated)
        if (decision.openAttachment)
            view.attachmentRequested(decision.messageID, decision.attachmentID)
    }

    onContextMenuRequested: function (request) {
        request.accepted = true
    }

    // The page keeps its own focus (a link, a form field) inside the engine's item; the view holds
    // the keyboard while any of it does, and the theme's ring goes round the whole page then. It
    // lies inside the view's edges, as a pooled view fills a frame that clips it.
    HalvicFocusRing {
        shown: view.activeFocus
        outset: 0
        innerRadius: 0
    }
}
