import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvic.AppCore
import Halvic.Email

// The editor of the calendar's working draft: every control writes one field back at once; Save,
// Delete and Cancel go to the model, which validates and reports.
ScrollView {
    id: root
    required property EmailCalendarScreen screen
    readonly property var draft: root.screen.draft

    component SectionTitle: Text {
        textFormat: Text.PlainText
        font.family: HalvicDesignTokens.typography.footnote.family
        font.pixelSize: HalvicDesignTokens.typography.footnote.pixelSize
        font.weight: Font.DemiBold
        color: HalvicDesignTokens.textColor.secondary
        topPadding: 6
    }
    component FieldLabel: Text {
        textFormat: Text.PlainText
        font: HalvicDesignTokens.typography.caption
        color: HalvicDesignTokens.textColor.secondary
    }

    objectName: "calendar.editor"
    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: root.availableWidth
        spacing: 10

        SectionTitle { text: qsTr("Event"); Layout.leftMargin: 16; Layout.topMargin: 10 }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 6
            TextField {
                id: titleField
                objectName: "calendar.editor.title"
                Layout.fillWidth: true
                placeholderText: qsTr("Title")
                Accessible.name: qsTr("Title")
                text: root.draft.title ?? ""
                onTextEdited: root.screen.setDraftTitle(titleField.text)
                HalvicFocusRing { shown: titleField.activeFocus; outset: 1; innerRadius: 4 }
            }
            FieldLabel { text: qsTr("Calendar") }
            ComboBox {
                id: calendarPicker
                objectName: "calendar.editor.calendar"
                Layout.fillWidth: true
                Accessible.name: qsTr("Calendar")
                enabled: root.screen.editorCalendars.length > 0
                model: root.screen.editorCalendars
                textRole: "title"
                currentIndex: root.draft.calendarIndex ?? -1
                displayText: calendarPicker.currentIndex < 0 ? ""
                    : (root.screen.editorCalendars[calendarPicker.currentIndex].isWritable ? "" : "\u26BF ")
                      + root.screen.editorCalendars[calendarPicker.currentIndex].title
                // The delegate reads this file's ids; Qt 6.4's qmllint takes it for a component that
                // might be created elsewhere, though only this file makes it.
                // qmllint disable unqualified
                delegate: PlainItemDelegate {
                    required property var modelData
                    required property int index
                    width: calendarPicker.width
                    text: (modelData.isWritable ? "\u25A6 " : "\u26BF ") + modelData.title
                    highlighted: calendarPicker.highlightedIndex === index
                }
                onActivated: function(index) { root.screen.setDraftCalendar(index) }
                HalvicFocusRing { shown: calendarPicker.visualFocus; outset: 1; innerRadius: 4 }
            }
            CheckBox {
                id: allDay
                objectName: "calendar.editor.allDay"
                text: qsTr("All day")
                checked: root.draft.isAllDay ?? false
                onToggled: root.screen.setDraftAllDay(checked)
                HalvicFocusRing { shown: allDay.visualFocus; outset: 1; innerRadius: 4 }
            }
            FieldLabel { text: qsTr("Starts") }
            CalendarDateTimeField {
                Layout.fillWidth: true
                screen: root.screen
                label: "Starts"
                parts: root.draft.start ?? { year: 2026, month: 1, day: 1, hour: 0, minute: 0 }
                showsTime: !(root.draft.isAllDay ?? false)
                onEdited: function(year, month, day, hour, minute) {
                    root.screen.setDraftStart(year, month, day, hour, minute)
                }
            }
            FieldLabel { text: qsTr("Ends") }
            CalendarDateTimeField {
                Layout.fillWidth: true
                screen: root.screen
                label: "Ends"
                parts: root.draft.end ?? { year: 2026, month: 1, day: 1, hour: 0, minute: 0 }
                showsTime: !(root.draft.isAllDay ?? false)
                onEdited: function(year, month, day, hour, minute) {
                    root.screen.setDraftEnd(year, month, day, hour, minute)
                }
            }
        }

        SectionTitle { text: qsTr("Details"); Layout.leftMargin: 16 }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 6
            TextField {
                id: locationField
                objectName: "calendar.editor.location"
                Layout.fillWidth: true
                placeholderText: qsTr("Location")
                Accessible.name: qsTr("Location")
                text: root.draft.location ?? ""
                onTextEdited: root.screen.setDraftLocation(locationField.text)
                HalvicFocusRing { shown: locationField.activeFocus; outset: 1; innerRadius: 4 }
            }
            TextField {
                id: urlField
                objectName: "calendar.editor.url"
                Layout.fillWidth: true
                placeholderText: qsTr("URL")
                Accessible.name: qsTr("URL")
                text: root.draft.urlString ?? ""
                onTextEdited: root.screen.setDraftUrl(urlField.text)
                HalvicFocusRing { shown: urlField.activeFocus; outset: 1; innerRadius: 4 }
            }
            FieldLabel { text: qsTr("Availability") }
            PlainComboBox {
                id: availabilityPicker
                objectName: "calendar.editor.availability"
                Layout.fillWidth: true
                Accessible.name: qsTr("Availability")
                model: root.screen.availabilityTitles
                currentIndex: root.draft.availabilityIndex ?? 0
                onActivated: function(index) { root.screen.setDraftAvailability(index) }
                HalvicFocusRing { shown: availabilityPicker.visualFocus; outset: 1; innerRadius: 4 }
            }
            FieldLabel { text: qsTr("Repeats") }
            PlainComboBox {
                id: repeatPicker
                objectName: "calendar.editor.repeats"
                Layout.fillWidth: true
                Accessible.name: qsTr("Repeats")
                model: root.screen.repeatTitles
                currentIndex: root.draft.repeatIndex ?? 0
                onActivated: function(index) { root.screen.setDraftRepeat(index) }
                HalvicFocusRing { shown: repeatPicker.visualFocus; outset: 1; innerRadius: 4 }
            }
            FieldLabel { text: qsTr("Alert") }
            PlainComboBox {
                id: alertPicker
                objectName: "calendar.editor.alert"
                Layout.fillWidth: true
                Accessible.name: qsTr("Alert")
                model: root.screen.alertOptions
                textRole: "text"
                valueRole: "value"
                // A stored value no row has shows no row and is kept until a row is picked.
                currentIndex: alertPicker.indexOfValue(root.draft.alertSelection ?? -1)
                onActivated: root.screen.setDraftAlert(alertPicker.currentValue)
                HalvicFocusRing { shown: alertPicker.visualFocus; outset: 1; innerRadius: 4 }
            }
            TextArea {
                id: notesField
                objectName: "calendar.editor.notes"
                Layout.fillWidth: true
                Layout.minimumHeight: 90
                Accessible.name: qsTr("Notes")
                placeholderText: qsTr("Notes")
                // The style draws a text area bare: framed like the fields above, so that it shows
                // where the notes go before anything is written.
                background: Rectangle {
                    implicitHeight: 90
                    radius: 2
                    color: notesField.palette.base
                    border.color: Qt.darker(notesField.palette.window, 1.4)
                }
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: root.draft.notes ?? ""
                onTextChanged: {
                    if (notesField.activeFocus && notesField.text !== root.draft.notes)
                        root.screen.setDraftNotes(notesField.text)
                }
                // Tab leaves the notes for the sheet's buttons, as from every other field, rather than
                // going into the text.
                KeyNavigation.priority: KeyNavigation.BeforeItem
                KeyNavigation.tab: cancelButton
                KeyNavigation.backtab: alertPicker
                HalvicFocusRing { shown: notesField.activeFocus; outset: 1; innerRadius: 4 }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            HalvicButton {
                id: cancelButton
                objectName: "calendar.editor.cancel"
                text: qsTr("Cancel")
                onClicked: root.screen.cancelDraft()
            }
            Item { Layout.fillWidth: true }
            HalvicButton {
                objectName: "calendar.editor.delete"
                visible: root.draft.canDelete ?? false
                text: qsTr("Delete")
                enabled: !root.screen.deletingEvent
                palette.buttonText: HalvicDesignTokens.textColor.danger
                onClicked: root.screen.deleteDraft()
            }
            HalvicButton {
                objectName: "calendar.editor.save"
                text: qsTr("Save")
                enabled: !root.screen.savingEvent
                highlighted: true
                onClicked: root.screen.saveDraft()
            }
        }
    }
}
