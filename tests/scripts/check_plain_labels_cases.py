#!/usr/bin/env python3
"""The plain-label check over one small QML file per case: which it refuses and which it lets by.

Usage: check_plain_labels_cases.py <path of scripts/check-plain-labels>
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else None

# A plain project control, as the project's own are made.
PLAIN_BUTTON = """import QtQuick
import QtQuick.Controls
Button {
    id: control
    contentItem: Text { text: control.text; textFormat: Text.PlainText }
}
"""
# A project item that draws its text plain, and one that leaves one of its texts styled.
PLAIN_LABEL = """import QtQuick
Item {
    property string text
    Row { Text { text: "\u2699" } Text { text: parent.parent.text; textFormat: Text.PlainText } }
}
"""
MIXED_LABEL = """import QtQuick
Item {
    property string text
    Row { Text { text: parent.parent.text } Text { text: parent.parent.text; textFormat: Text.PlainText } }
}
"""
# A project control made of a Button that keeps the styled label.
STYLED_BUTTON = """import QtQuick
import QtQuick.Controls
Button { flat: true }
"""

# (name, QML of the file under test, whether the check refuses it)
CASES = [
    ("literal text", 'Button { text: "Send" }', False),
    ("translated text", 'Button { text: qsTr("Send") }', False),
    ("ternary of translations", 'Button { text: busy ? qsTr("Saving…") : qsTr("Save") }', False),
    ("ternary over lines", 'Button {\n    text: busy\n          ? qsTr("Saving…")\n          : qsTr("Save")\n}', False),
    ("record text", "Button { text: record.title }", True),
    ("translated with an argument", 'Button { text: qsTr("Answer to %1").arg(record.title) }', True),
    ("concatenation", 'Button { text: "Answer to " + record.title }', True),
    ("ternary with a record text", 'Button { text: busy ? qsTr("Saving…") : record.title }', True),
    ("plain content item", "Button { text: record.title; contentItem: Text { text: parent.text; textFormat: Text.PlainText } }", False),
    ("content item left styled", "Button { text: record.title; contentItem: Text { text: parent.text } }", True),
    ("switch", "Switch { text: modelData }", True),
    ("check box", "CheckBox { text: modelData }", True),
    ("radio button", "RadioButton { text: modelData }", True),
    ("menu item delegate", "Repeater { delegate: MenuItem { text: modelData } }", True),
    ("tab button", "TabButton { text: modelData }", True),
    ("item delegate", "ItemDelegate { text: modelData }", True),
    ("qualified type", "T.Button { text: record.title }", True),
    ("tool tip", "ToolTip { text: record.title }", True),
    ("attached tool tip", 'Item { ToolTip.visible: true; ToolTip.text: record.title }', True),
    ("attached tool tip, literal", 'Item { ToolTip.visible: true; ToolTip.text: qsTr("Send") }', False),
    ("tool tip shown", "Item { function f() { ToolTip.show(record.title) } }", True),
    ("property declared literal", 'Item { readonly property string help: on ? "Hide" : "Show"; ToolTip.text: help }', False),
    ("property declared from a record", "Item { readonly property string help: record.title; ToolTip.text: help }", True),
    ("plain project control", "PlainButton { text: record.title }", False),
    ("project control left styled", "StyledButton { text: record.title }", True),
    ("inline component left styled", "Item { component Chip: Button {}\n Chip { text: record.title } }", True),
    ("submenu title", "Menu { Menu { title: record.title } }", True),
    ("submenu title, plain delegate", "Menu { delegate: PlainButton {}\n Menu { title: record.title } }", False),
    ("dialog title", "Dialog { title: record.title }", True),
    ("dialog title, plain header", "Dialog { id: d; title: record.title; header: Label { text: d.title; textFormat: Text.PlainText } }", False),
    ("combo box over records", "ComboBox { model: accounts; textRole: \"title\" }", True),
    ("combo box over literals", 'ComboBox { model: [{ value: "a", text: qsTr("A") }, { value: "b", text: qsTr("B") }] }', False),
    ("combo box, plain delegate", "ComboBox { model: accounts; delegate: PlainButton {} }", False),
    ("content item a plain project item", "Button { id: b; text: record.title; contentItem: PlainLabel { text: b.text } }", False),
    ("content item a project item with a styled text", "Button { id: b; text: record.title; contentItem: MixedLabel { text: b.text } }", True),
    ("a comment", 'Button {\n    // text: record.title\n    text: "Send"\n}', False),
]


class PlainLabelCheck(unittest.TestCase):
    def run_check(self, qml):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "PlainButton.qml"), "w") as f:
                f.write(PLAIN_BUTTON)
            with open(os.path.join(folder, "StyledButton.qml"), "w") as f:
                f.write(STYLED_BUTTON)
            for name, source in (("PlainLabel", PLAIN_LABEL), ("MixedLabel", MIXED_LABEL)):
                with open(os.path.join(folder, name + ".qml"), "w") as f:
                    f.write(source)
            with open(os.path.join(folder, "Case.qml"), "w") as f:
                f.write("import QtQuick\nimport QtQuick.Controls\n" + qml + "\n")
            return subprocess.run([sys.executable, CHECK, folder], capture_output=True, text=True)

    def test_cases(self):
        for name, qml, refused in CASES:
            with self.subTest(name):
                result = self.run_check(qml)
                if refused:
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn("Case.qml:", result.stderr)
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
