import QtQuick
import QtQuick.Controls
import Halvic.AppCore
import Halvic.Email

// The host of the settings' screenshots: one tab of the product settings, or one of the sheets
// over the rules tab, as `shot` says.
Pane {
    id: host
    required property string shot
    required property EmailZoomableInboxViewModel overviewModel
    required property var whyTarget

    padding: 16
    background: Rectangle { color: HalvicThemeManager.palette.background }

    readonly property bool isSheet: ["ruleEditor", "botEditor", "why"].indexOf(host.shot) >= 0

    EmailInboxProductSettingsView {
        id: settings
        anchors.fill: parent
        visible: !host.isSheet
        model: host.overviewModel
        Component.onCompleted: {
            if (!host.isSheet)
                settings.state_.selectedTab = host.shot
        }
    }

    EmailInboxRulesSettingsState {
        id: rules
        model: host.overviewModel
    }
    EmailRouterSettingsState {
        id: router
        model: host.overviewModel
    }
    InboxRuleEditorSheet { id: ruleSheet }
    InboxBotConfigurationEditorSheet { id: botSheet }
    Loader {
        id: why
        active: false
        sourceComponent: EmailRoutingDetailsSheet {
            target: host.whyTarget
            overviewModel: host.overviewModel
        }
    }

    // Called once the window shows: a sheet needs a window to open in.
    function openSheet() {
        if (host.shot === "why")
            why.active = true
        else if (host.shot === "ruleEditor")
            ruleSheet.openFor(rules.editFocus(0, ruleSheet))
        else if (host.shot === "botEditor")
            botSheet.openFor(router.makeBehaviorEditor(botSheet))
    }
}
