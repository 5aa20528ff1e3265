import QtQuick
import Halvic.AppCore

// Placeholder rows while the workspace loads or syncs and the list has no rows yet.
Column {
    id: root

    property int count: 6
    property bool reduceMotion: false

    objectName: "mail.list.skeleton"
    spacing: 0
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Loading mail")

    // The delegate reads this file's root (qmllint 6.4 reports it as unqualified inside a delegate).
    // qmllint disable unqualified
    Repeater {
        model: Math.max(root.count, 1)
        delegate: Column {
            width: root.width
            EmailThreadRowSkeleton {
                width: parent.width
                shimmer: true
                reduceMotion: root.reduceMotion
            }
            Rectangle {
                objectName: "mail.list.skeleton.divider"
                width: parent.width
                height: 1
                color: HalvicDesignTokens.surface.border
            }
        }
    }
}
