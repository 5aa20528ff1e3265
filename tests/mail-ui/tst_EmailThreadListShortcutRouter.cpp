/*
 * Feeds key presses to the thread list's shortcut router and checks which action, if any, comes
 * back. One data table builds inputs by hand; a second starts from raw Qt key code, modifiers and
 * text, so reading the event and routing it are tested as one path. The remaining tests walk the
 * router's own table: each binding must route to the action it declares, and the keyboard
 * reference shown to the user must list the same keys. An empty optional stands for "no shortcut"
 * throughout, which leaves the key to whoever else wants it.
 */
#include "core/mail-ui/EmailKeyboardShortcutReference.h"
#include "core/mail-ui/EmailThreadListShortcutRouter.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

using Action = EmailThreadListShortcutAction;
using Key = EmailThreadListShortcutKey;
using M = EmailThreadListShortcutModifiers;
// QTest data columns are stored by meta type, so both types are declared here for addColumn and
// QFETCH. The macro specialises a Qt template and has to stand at global scope, hence the full
// names instead of the aliases.
Q_DECLARE_METATYPE(std::optional<halvic::EmailThreadListShortcutAction>)
Q_DECLARE_METATYPE(halvic::EmailThreadListShortcutInput)

namespace {

// Modifiers are M flags joined with |, and 0 means a bare key. The inner braces build the
// modifiers member from that integer.
EmailThreadListShortcutInput input(Key key, int modifiers = 0)
{
    // The key is taken by value and moved, so callers can pass the temporary made by ch() or
    // Key::of().
    return {std::move(key), {modifiers}};
}

// Makes a character key, the kind matched by what is typed. Keys without a printable character,
// such as Escape or the arrows, go through Key::of with a Kind instead.
Key ch(const char *c)
{
    return Key::ofCharacter(QString::fromUtf8(c));
}

} // namespace

class TstEmailThreadListShortcutRouter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void routesTheKeyTable_data();
    void routesTheKeyTable();
    void readsQtKeyEvents_data();
    void readsQtKeyEvents();
    void deadKeyIsNoInput();
    void everyKeyOfTheTableDoesWhatItsRowSays();
    void theReferenceIsMadeFromTheTable();
};

// Each row pairs one input with the action it must give. The first half holds the accepted keys;
// the second takes mostly the same keys with one modifier too many or too few, so that a router
// which ignored modifiers would fail.
void TstEmailThreadListShortcutRouter::routesTheKeyTable_data()
{
    QTest::addColumn<EmailThreadListShortcutInput>("in");
    QTest::addColumn<std::optional<Action>>("expected");
    // Typed as an optional so that it matches the column type exactly; QTest checks the type of
    // every value streamed into a row.
    const std::optional<Action> none;
    using K = Key::Kind;

    // Every row of the table.
    QTest::newRow("e") << input(ch("e")) << std::optional(Action::archiveNext);
    // Three inputs share archiveNext: e, [ and the delete key. Only ] archives and moves the other
    // way.
    QTest::newRow("[") << input(ch("[")) << std::optional(Action::archiveNext);
    QTest::newRow("delete") << input(Key::of(K::deleteKey)) << std::optional(Action::archiveNext);
    QTest::newRow("]") << input(ch("]")) << std::optional(Action::archivePrevious);
    QTest::newRow("#") << input(ch("#")) << std::optional(Action::trash);
    // Shift is accepted with # because many layouts need it to type the character at all. The same
    // holds for ? below, but not for letters, where Shift makes a different input.
    QTest::newRow("shift #") << input(ch("#"), M::shift) << std::optional(Action::trash);
    QTest::newRow("s") << input(ch("s")) << std::optional(Action::toggleFlag);
    QTest::newRow("u") << input(ch("u")) << std::optional(Action::toggleRead);
    QTest::newRow("x") << input(ch("x")) << std::optional(Action::toggleSelection);
    QTest::newRow("escape") << input(Key::of(K::escape)) << std::optional(Action::clearSelection);
    QTest::newRow("c") << input(ch("c")) << std::optional(Action::compose);
    QTest::newRow("r") << input(ch("r")) << std::optional(Action::reply);
    QTest::newRow("return") << input(Key::of(K::returnKey)) << std::optional(Action::replyAll);
    QTest::newRow("f") << input(ch("f")) << std::optional(Action::forward);
    QTest::newRow("/") << input(ch("/")) << std::optional(Action::focusSearch);
    QTest::newRow("j") << input(ch("j")) << std::optional(Action::selectNext);
    QTest::newRow("down") << input(Key::of(K::downArrow)) << std::optional(Action::selectNext);
    QTest::newRow("k") << input(ch("k")) << std::optional(Action::selectPrevious);
    QTest::newRow("up") << input(Key::of(K::upArrow)) << std::optional(Action::selectPrevious);
    // On the arrows Shift selects another action instead of being ignored: Down alone gives
    // selectNext, Shift+Down gives extendSelectionDown.
    QTest::newRow("shift down") << input(Key::of(K::downArrow), M::shift) << std::optional(Action::extendSelectionDown);
    QTest::newRow("shift up") << input(Key::of(K::upArrow), M::shift) << std::optional(Action::extendSelectionUp);
    QTest::newRow("command a") << input(ch("a"), M::command) << std::optional(Action::selectAllFromFocused);
    // The modifiers must match as a set. Command+A selects from the focused thread on, and adding
    // Shift to the same letter gives selectAllVisible.
    QTest::newRow("command shift a") << input(ch("a"), M::command | M::shift)
                                     << std::optional(Action::selectAllVisible);
    QTest::newRow("command z") << input(ch("z"), M::command) << std::optional(Action::undoLastAction);
    QTest::newRow("?") << input(ch("?")) << std::optional(Action::showKeyboardShortcuts);
    QTest::newRow("shift ?") << input(ch("?"), M::shift) << std::optional(Action::showKeyboardShortcuts);

    // Modifier negatives and keys outside the table.
    QTest::newRow("tab") << input(Key::of(K::tab)) << none;
    // Tab stays unrouted with and without Shift, so the list does not claim the keys that usually
    // move focus.
    QTest::newRow("shift tab") << input(Key::of(K::tab), M::shift) << none;
    QTest::newRow("option e") << input(ch("e"), M::option) << none;
    QTest::newRow("control j") << input(ch("j"), M::control) << none;
    // The tolerance for Shift on # and ? covers no other modifier: Control, Option and Command
    // each turn them into no shortcut.
    QTest::newRow("control #") << input(ch("#"), M::control) << none;
    QTest::newRow("option ?") << input(ch("?"), M::option) << none;
    // J and Down are equal only when bare. Shift+Down extends the selection, while Shift+J does
    // nothing.
    QTest::newRow("shift j") << input(ch("j"), M::shift) << none;
    QTest::newRow("shift e") << input(ch("e"), M::shift) << none;
    QTest::newRow("shift return") << input(Key::of(K::returnKey), M::shift) << none;
    QTest::newRow("shift escape") << input(Key::of(K::escape), M::shift) << none;
    QTest::newRow("shift delete") << input(Key::of(K::deleteKey), M::shift) << none;
    QTest::newRow("command e") << input(ch("e"), M::command) << none;
    QTest::newRow("command delete") << input(Key::of(K::deleteKey), M::command) << none;
    QTest::newRow("command down") << input(Key::of(K::downArrow), M::command) << none;
    // Shift+Down is a shortcut, but Command on top of it is not; a router testing only whether
    // Shift is set would wrongly extend the selection.
    QTest::newRow("command shift down") << input(Key::of(K::downArrow), M::command | M::shift) << none;
    QTest::newRow("option down") << input(Key::of(K::downArrow), M::option) << none;
    QTest::newRow("command shift z") << input(ch("z"), M::command | M::shift) << none;
    QTest::newRow("command option a") << input(ch("a"), M::command | M::option) << none;
    QTest::newRow("command control a") << input(ch("a"), M::command | M::control) << none;
    // A and Z have meaning only with Command, so the bare letters must fall through.
    QTest::newRow("plain a") << input(ch("a")) << none;
    QTest::newRow("plain z") << input(ch("z")) << none;
    QTest::newRow("shift a") << input(ch("a"), M::shift) << none;
    QTest::newRow("command #") << input(ch("#"), M::command) << none;
    QTest::newRow("command ?") << input(ch("?"), M::command) << none;
    QTest::newRow("!") << input(ch("!")) << none;
    QTest::newRow(";") << input(ch(";")) << none;
}

// Runs once for each row added by routesTheKeyTable_data, calling the router directly with the
// prepared input.
void TstEmailThreadListShortcutRouter::routesTheKeyTable()
{
    QFETCH(EmailThreadListShortcutInput, in);
    QFETCH(std::optional<Action>, expected);
    const auto actual = EmailThreadListShortcutRouter::action(in);
    // Presence is compared first. QCOMPARE leaves the function on a mismatch, so the dereference
    // of actual below is reached only when both sides hold an action.
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(toRaw(*actual), toRaw(*expected));
}

// Here the inputs are what Qt delivers: key code, modifier bits and the typed text. The rows cover
// the cases where code and text disagree and the reader has to pick the right one.
void TstEmailThreadListShortcutRouter::readsQtKeyEvents_data()
{
    // Keys and modifiers travel as plain ints, the form in which fromKeyEvent receives them.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<Action>>("expected");
    const std::optional<Action> none;

    QTest::newRow("j") << int(Qt::Key_J) << 0 << u"j"_s << std::optional(Action::selectNext);
    QTest::newRow("shift J is no shortcut") << int(Qt::Key_J) << int(Qt::ShiftModifier) << u"J"_s << none;
    QTest::newRow("shift 3 types #") << int(Qt::Key_NumberSign) << int(Qt::ShiftModifier) << u"#"_s
                                     << std::optional(Action::trash);
    // Layouts that put "#" or "?" elsewhere still type the character.
    QTest::newRow("# on another key") << int(Qt::Key_3) << int(Qt::ShiftModifier) << u"#"_s
                                      << std::optional(Action::trash);
    // The character already reflects Shift, so the result is the same action as a bare ?.
    QTest::newRow("shift / types ?") << int(Qt::Key_Question) << int(Qt::ShiftModifier) << u"?"_s
                                     << std::optional(Action::showKeyboardShortcuts);
    // With Ctrl held the text is a control character (\x01 for A), so the letter has to come from
    // the key code. Qt's ControlModifier plays the part of M::command in the first table.
    QTest::newRow("ctrl a types a control character")
        << int(Qt::Key_A) << int(Qt::ControlModifier) << u"\x01"_s << std::optional(Action::selectAllFromFocused);
    // The text is \x01 with or without Shift, so only the modifier bits separate this row from the
    // one before.
    QTest::newRow("ctrl shift a") << int(Qt::Key_A) << int(Qt::ControlModifier | Qt::ShiftModifier) << u"\x01"_s
                                  << std::optional(Action::selectAllVisible);
    QTest::newRow("ctrl z") << int(Qt::Key_Z) << int(Qt::ControlModifier) << u"\x1a"_s
                            << std::optional(Action::undoLastAction);
    QTest::newRow("alt a") << int(Qt::Key_A) << int(Qt::AltModifier) << u"a"_s << none;
    // A bare e would archive. The text is still a plain "e" here, so the Meta bit alone has to
    // stop it.
    QTest::newRow("meta e") << int(Qt::Key_E) << int(Qt::MetaModifier) << u"e"_s << none;
    // No action means the router does not take the key, although e without Ctrl is a shortcut.
    QTest::newRow("ctrl e belongs to the menu") << int(Qt::Key_E) << int(Qt::ControlModifier) << u"\x05"_s << none;
    QTest::newRow("return") << int(Qt::Key_Return) << 0 << u"\r"_s << std::optional(Action::replyAll);
    // KeypadModifier only tells where the key sits. It must not count as an extra modifier, or
    // keypad Enter would stop replying to all. The keypad Down row checks the same for arrows.
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << u"\r"_s
                                  << std::optional(Action::replyAll);
    // Backspace and forward Delete are two Qt keys that both end as the delete key of the table.
    // The first brings text and the second none, so the text cannot decide.
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << u"\b"_s << std::optional(Action::archiveNext);
    QTest::newRow("forward delete") << int(Qt::Key_Delete) << 0 << QString() << std::optional(Action::archiveNext);
    QTest::newRow("ctrl delete belongs to the menu")
        << int(Qt::Key_Delete) << int(Qt::ControlModifier) << QString() << none;
    QTest::newRow("escape") << int(Qt::Key_Escape) << 0 << u"\x1b"_s << std::optional(Action::clearSelection);
    QTest::newRow("tab") << int(Qt::Key_Tab) << 0 << u"\t"_s << none;
    // Qt reports Shift+Tab as its own key code. It still has to be read as an input, since the
    // test verifies that before routing.
    QTest::newRow("backtab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << QString() << none;
    QTest::newRow("keypad down") << int(Qt::Key_Down) << int(Qt::KeypadModifier) << QString()
                                 << std::optional(Action::selectNext);
    QTest::newRow("shift up") << int(Qt::Key_Up) << int(Qt::ShiftModifier) << QString()
                              << std::optional(Action::extendSelectionUp);
    QTest::newRow("[") << int(Qt::Key_BracketLeft) << 0 << u"["_s << std::optional(Action::archiveNext);
    // Home, End and the page keys come without text, so the key code alone leads to the action.
    QTest::newRow("home") << int(Qt::Key_Home) << 0 << QString() << std::optional(Action::selectFirst);
    QTest::newRow("end") << int(Qt::Key_End) << 0 << QString() << std::optional(Action::selectLast);
    QTest::newRow("page down") << int(Qt::Key_PageDown) << 0 << QString() << std::optional(Action::pageDown);
    QTest::newRow("page up") << int(Qt::Key_PageUp) << 0 << QString() << std::optional(Action::pageUp);
    QTest::newRow("ctrl end is no list key") << int(Qt::Key_End) << int(Qt::ControlModifier) << QString() << none;
}

void TstEmailThreadListShortcutRouter::readsQtKeyEvents()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(std::optional<Action>, expected);
    const auto in = EmailThreadListShortcutInput::fromKeyEvent(key, modifiers, text);
    // Every row must produce an input, even those that expect no action. This keeps "the event
    // could not be read" apart from "the key is no shortcut", and it guards the dereference on the
    // next line.
    QVERIFY(in);
    const auto actual = EmailThreadListShortcutRouter::action(*in);
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(toRaw(*actual), toRaw(*expected));
}

void TstEmailThreadListShortcutRouter::deadKeyIsNoInput()
{
    // A dead key only starts a composed character and arrives with empty text. The reader returns
    // an empty optional, so there is nothing to hand to the router.
    QVERIFY(!EmailThreadListShortcutInput::fromKeyEvent(Qt::Key_Dead_Acute, Qt::AltModifier, QString()));
}

void TstEmailThreadListShortcutRouter::everyKeyOfTheTableDoesWhatItsRowSays()
{
    // A key listed twice would be routed by whichever row comes first, and the reference would
    // promise the other action.
    QSet<int> covered;
    // Goes through the router's live table, so a newly added row is checked without editing this
    // test.
    for (const EmailThreadListShortcutRow &row : EmailThreadListShortcutRouter::table()) {
        for (const EmailThreadListShortcutBinding &binding : row.bindings) {
            // The expected action is taken from the binding and not from the row, because one row
            // may describe two keys with opposite effects, as "Extend selection" does for
            // Shift+Down and Shift+Up. On failure the row's description is printed.
            const auto routed = EmailThreadListShortcutRouter::action(binding.input);
            QVERIFY2(routed && *routed == binding.action, qPrintable(row.description));
            // A set, so an action with several keys counts once. The comparison after the loops
            // takes the last action's raw value plus one as the number of actions, which holds
            // while the enum counts up from zero without gaps and showKeyboardShortcuts stays
            // last. A new action without a key makes the set too small.
            covered.insert(int(binding.action));
        }
    }
    // Every action of the list has a key the reference names.
    QCOMPARE(covered.size(), int(Action::showKeyboardShortcuts) + 1);
}

// The reference is a list of maps, each with a title and a list of bindings, and each binding maps
// "description" and "keys" to text. The test flattens this, then checks group order, group sizes
// and sample labels.
void TstEmailThreadListShortcutRouter::theReferenceIsMadeFromTheTable()
{
    const QVariantList groups = EmailKeyboardShortcutReference::groups();
    QStringList titles;
    QList<int> sizes;
    // Looked up by description, so a later row with the same description would replace an earlier
    // one. The sizes are therefore counted from the lists themselves.
    QHash<QString, QString> keysByDescription;
    for (const QVariant &group : groups) {
        const QVariantMap map = group.toMap();
        titles.append(map.value(u"title"_s).toString());
        const QVariantList bindings = map.value(u"bindings"_s).toList();
        sizes.append(int(bindings.size()));
        for (const QVariant &binding : bindings)
            keysByDescription.insert(binding.toMap().value(u"description"_s).toString(),
                                     binding.toMap().value(u"keys"_s).toString());
    }
    // The parentheses around the braced lists keep the macro from splitting them at their commas.
    QCOMPARE(titles, (QStringList{u"Navigation"_s, u"Composition"_s, u"Actions"_s, u"Selection"_s, u"Help"_s}));
    // Counts rows, not keys: 10 + 4 + 7 + 2 + 1 makes 24 descriptions, and a row such as "Next
    // thread" names two keys.
    QCOMPARE(sizes, (QList<int>{10, 4, 7, 2, 1}));
    // Labels name the keys a Linux keyboard has, as the list reads them.
    QCOMPARE(keysByDescription.value(u"Next thread"_s), u"J / \u2193"_s);
    // Each key of a row is written out in full with its own modifier, and the parts are joined by
    // " / ".
    QCOMPARE(keysByDescription.value(u"Extend selection"_s), u"Shift+\u2193 / Shift+\u2191"_s);
    // E and [ archive as well, but this row's label must name only Backspace and Delete, the two
    // keyboard keys behind the one delete key.
    QCOMPARE(keysByDescription.value(u"Archive"_s), u"Backspace / Delete"_s);
    QCOMPARE(keysByDescription.value(u"Reply all"_s), u"Enter"_s);
    // The label is the bare character, although Shift+# is routed too; which keys type it depends
    // on the layout.
    QCOMPARE(keysByDescription.value(u"Move to Trash"_s), u"#"_s);
    QCOMPARE(keysByDescription.value(u"Undo last action"_s), u"Ctrl+Z"_s);
    QCOMPARE(keysByDescription.value(u"Select all visible threads"_s), u"Ctrl+Shift+A"_s);
    QCOMPARE(keysByDescription.value(u"Show this keyboard reference"_s), u"?"_s);
    QCOMPARE(keysByDescription.value(u"A page down"_s), u"Page Down"_s);

    // The sheet adds the window's keys of the destinations, in the order given.
    const QVariantList withDestinations =
        EmailKeyboardShortcutReference::groupsWithDestinations({u"Overview"_s, u"All Mail"_s, u"Calendar"_s});
    // Two groups are added after the table's own: Destinations and Menus. The size is checked
    // first because the code below indexes from the end.
    QCOMPARE(withDestinations.size(), groups.size() + 2);
    // Turns a group into lines of the form "keys description", so that order, key and name are
    // compared in one step.
    const auto rowsOf = [](const QVariant &group) {
        QStringList rows;
        for (const QVariant &binding : group.toMap().value(u"bindings"_s).toList())
            rows.append(binding.toMap().value(u"keys"_s).toString() + u' '
                        + binding.toMap().value(u"description"_s).toString());
        return rows;
    };
    const QVariant destinations = withDestinations.at(withDestinations.size() - 2);
    QCOMPARE(destinations.toMap().value(u"title"_s).toString(), u"Destinations"_s);
    // The number comes from the position in the given list, starting at 1, so reordering the
    // destinations changes their keys.
    QCOMPARE(rowsOf(destinations),
             (QStringList{u"Ctrl+1 Go to Overview"_s, u"Ctrl+2 Go to All Mail"_s, u"Ctrl+3 Go to Calendar"_s}));
    // Then the menu bar's keys, whatever the rail holds.
    QCOMPARE(withDestinations.last().toMap().value(u"title"_s).toString(), u"Menus"_s);
    // Only the first menu row is fixed here; further rows may change without failing this test.
    QCOMPARE(rowsOf(withDestinations.last()).first(), u"F10 Open the File menu"_s);
    // With no destinations the Destinations group is left out instead of shown empty, so just one
    // group is added.
    const QVariantList noDestinations = EmailKeyboardShortcutReference::groupsWithDestinations({});
    QCOMPARE(noDestinations.size(), groups.size() + 1);
    QCOMPARE(noDestinations.last().toMap().value(u"title"_s).toString(), u"Menus"_s);
}

// No application object is created. The tests call plain functions and never wait for events, so
// none is needed.
QTEST_APPLESS_MAIN(TstEmailThreadListShortcutRouter)
#include "tst_EmailThreadListShortcutRouter.moc"
