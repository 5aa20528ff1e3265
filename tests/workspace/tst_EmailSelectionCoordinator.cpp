/*
 * Tests the selection state that mail views share, and the two free functions that work out the
 * visible thread order and the next focus after a removal. The state tests watch the change
 * signals with spies: setters signal only on a real change, while the modify functions signal
 * without comparing. The two table-driven tests call the free functions directly and need no
 * coordinator object.
 */
#include "core/workspace/EmailSelectionCoordinator.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

// Makes these types known to the meta-type system, so that addColumn and QFETCH can carry them in
// table rows. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QStringList>)
Q_DECLARE_METATYPE(halvic::ThreadActionFocusPreference)

namespace {

// Order and duplicates are lost in the set, which lets a test pass the same selection in two
// different orders.
QSet<QString> ids(const QStringList &list)
{
    return {list.begin(), list.end()};
}

} // namespace

class TstEmailSelectionCoordinator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEmpty();
    void equalAssignmentsAreSilent();
    void inPlaceChangesAlwaysNotify();
    void rawWordsFromViews();
    void visibleOrder_data();
    void visibleOrder();
    void focusAfterRemoval_data();
    void focusAfterRemoval();
};

void TstEmailSelectionCoordinator::startsEmpty()
{
    EmailSelectionCoordinator selection;
    QCOMPARE(selection.destination(), EmailDestination::feed);
    QCOMPARE(selection.selectedThreadID(), std::nullopt);
    QVERIFY(selection.selectedThreadIDs().isEmpty());
    QCOMPARE(selection.searchText(), QString());
    QCOMPARE(selection.mailboxFilter(), EmailMailboxFilter::combinedInbox);
    QVERIFY(selection.selectedAccountFilterIDs().isEmpty());
    QCOMPARE(selection.selectedFolderID(), std::nullopt);
}

void TstEmailSelectionCoordinator::equalAssignmentsAreSilent()
{
    EmailSelectionCoordinator selection;
    QSignalSpy focused(&selection, &EmailSelectionCoordinator::selectedThreadIDChanged);
    QSignalSpy selected(&selection, &EmailSelectionCoordinator::selectedThreadIDsChanged);
    QSignalSpy search(&selection, &EmailSelectionCoordinator::searchTextChanged);
    QSignalSpy destination(&selection, &EmailSelectionCoordinator::destinationChanged);

    // A new coordinator has no focused thread, so clearing it again is no change and must stay
    // silent.
    selection.setSelectedThreadID(std::nullopt);
    QCOMPARE(focused.count(), 0);
    selection.setSelectedThreadID(u"t1"_s);
    selection.setSelectedThreadID(u"t1"_s);
    QCOMPARE(focused.count(), 1);
    // Clearing an existing focus is a change: the count goes from 1, for t1, to 2.
    selection.setSelectedThreadID(std::nullopt);
    QCOMPARE(focused.count(), 2);

    selection.setSelectedThreadIDs(ids({u"a"_s, u"b"_s}));
    // The same two ids in another order make an equal set, so the count stays at 1.
    selection.setSelectedThreadIDs(ids({u"b"_s, u"a"_s}));
    QCOMPARE(selected.count(), 1);

    selection.setSearchText(u"x"_s);
    selection.setSearchText(u"x"_s);
    QCOMPARE(search.count(), 1);

    // feed is already the initial destination, so the first real change is the one to allMail.
    selection.setDestination(EmailDestination::feed);
    QCOMPARE(destination.count(), 0);
    selection.setDestination(EmailDestination::allMail);
    QCOMPARE(destination.count(), 1);
    // Each property notifies its own readers only.
    QCOMPARE(focused.count(), 2);
}

void TstEmailSelectionCoordinator::inPlaceChangesAlwaysNotify()
{
    EmailSelectionCoordinator selection;
    // Set before the spy is attached, so that this assignment does not count as a notification
    // below.
    selection.setSelectedThreadIDs(ids({u"a"_s}));
    QSignalSpy selected(&selection, &EmailSelectionCoordinator::selectedThreadIDsChanged);
    QSignalSpy search(&selection, &EmailSelectionCoordinator::searchTextChanged);

    // "a" is already in the set, so the callback changes nothing, and the signal is still
    // expected. Unlike the setters, modifying in place does not compare old and new.
    selection.modifySelectedThreadIDs([](QSet<QString> &set) { set.insert(u"a"_s); });
    QCOMPARE(selected.count(), 1);
    selection.modifySearchText([](QString &text) { text.append(u"q"_s); });
    QCOMPARE(search.count(), 1);
    QCOMPARE(selection.searchText(), u"q"_s);
}

void TstEmailSelectionCoordinator::rawWordsFromViews()
{
    EmailSelectionCoordinator selection;
    // Goes through the property system with a plain string, so the word has to be converted to the
    // enum on the way in.
    selection.setProperty("destination", u"allMail"_s);
    QCOMPARE(selection.destination(), EmailDestination::allMail);
    // A word that names no destination leaves the destination as it is.
    selection.setProperty("destination", u"nowhere"_s);
    QCOMPARE(selection.destination(), EmailDestination::allMail);
    selection.setProperty("selectedThreadID", u"t9"_s);
    QCOMPARE(selection.selectedThreadID(), std::optional<QString>(u"t9"_s));
    // A property written as a string cannot carry nullopt, so a null string stands for no focused
    // thread.
    selection.setProperty("selectedThreadID", QString());
    QCOMPARE(selection.selectedThreadID(), std::nullopt);
    // A QSet has no stable order. The property hands out a sorted list, so c, a, b is read back as
    // a, b, c.
    selection.setSelectedThreadIDs(ids({u"c"_s, u"a"_s, u"b"_s}));
    QCOMPARE(selection.property("selectedThreadIDs").toStringList(), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
}

void TstEmailSelectionCoordinator::visibleOrder_data()
{
    QTest::addColumn<std::optional<QStringList>>("rendered");
    QTest::addColumn<QStringList>("available");
    QTest::addColumn<QStringList>("expected");
    const QStringList abc{u"a"_s, u"b"_s, u"c"_s};
    // x is rendered but no longer available and is dropped; c is available but not rendered and is
    // not added.
    QTest::newRow("rendered order, gone ids dropped")
        << std::optional<QStringList>(QStringList{u"b"_s, u"x"_s, u"a"_s}) << abc << QStringList{u"b"_s, u"a"_s};
    // No list at all means that the rendered order is unknown, so the available order is used. The
    // next row differs: a list that is present but empty means that nothing is visible.
    QTest::newRow("nothing rendered") << std::optional<QStringList>() << abc << abc;
    QTest::newRow("rendered but empty") << std::optional<QStringList>(QStringList()) << abc << QStringList();
}

void TstEmailSelectionCoordinator::visibleOrder()
{
    QFETCH(std::optional<QStringList>, rendered);
    QFETCH(QStringList, available);
    QFETCH(QStringList, expected);
    QCOMPARE(visibleThreadOrder(rendered, available), expected);
}

void TstEmailSelectionCoordinator::focusAfterRemoval_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<std::optional<QString>>("focus");
    QTest::addColumn<QStringList>("removing");
    QTest::addColumn<ThreadActionFocusPreference>("preference");
    QTest::addColumn<std::optional<QString>>("expected");
    using P = ThreadActionFocusPreference;
    using S = std::optional<QString>;
    const QStringList abcd{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    // Removing b leaves a, c, d. Automatic takes the next thread down, c; previous, in the
    // following row, takes the one above, a.
    QTest::newRow("focus b, remove b, automatic")
        << abcd << S(u"b"_s) << QStringList{u"b"_s} << P::automatic << S(u"c"_s);
    QTest::newRow("focus b, remove b, previous")
        << abcd << S(u"b"_s) << QStringList{u"b"_s} << P::previous << S(u"a"_s);
    // Nothing lies below d, so automatic turns back to the nearest remaining thread above it.
    QTest::newRow("last removed, automatic turns up")
        << abcd << S(u"d"_s) << QStringList{u"d"_s} << P::automatic << S(u"c"_s);
    QTest::newRow("last removed, previous") << abcd << S(u"d"_s) << QStringList{u"d"_s} << P::previous << S(u"c"_s);
    QTest::newRow("first removed, previous turns down")
        << abcd << S(u"a"_s) << QStringList{u"a"_s} << P::previous << S(u"b"_s);
    // The focused thread is not removed, so automatic leaves the focus alone. With previous, in
    // the next row, the focus moves from b to a even though b is still there.
    QTest::newRow("focused stays, automatic keeps it")
        << abcd << S(u"b"_s) << QStringList{u"c"_s} << P::automatic << S(u"b"_s);
    QTest::newRow("focused stays, previous moves up")
        << abcd << S(u"b"_s) << QStringList{u"c"_s} << P::previous << S(u"a"_s);
    // z has no place in the order, so the position is taken from the removed b: c below it for
    // automatic, a above it for previous.
    QTest::newRow("focus not listed, automatic")
        << abcd << S(u"z"_s) << QStringList{u"b"_s} << P::automatic << S(u"c"_s);
    QTest::newRow("focus not listed, previous") << abcd << S(u"z"_s) << QStringList{u"b"_s} << P::previous << S(u"a"_s);
    // Without a focus the removed threads give the position. Nothing remains below c and d, so
    // both preferences end at b.
    QTest::newRow("no focus, tail removed, automatic")
        << abcd << S() << QStringList{u"c"_s, u"d"_s} << P::automatic << S(u"b"_s);
    QTest::newRow("no focus, tail removed, previous")
        << abcd << S() << QStringList{u"c"_s, u"d"_s} << P::previous << S(u"b"_s);
    // With neither a focus nor a removed thread to start from, both preferences give the first
    // thread.
    QTest::newRow("no focus, nothing removed, automatic") << abcd << S() << QStringList() << P::automatic << S(u"a"_s);
    QTest::newRow("no focus, nothing removed, previous") << abcd << S() << QStringList() << P::previous << S(u"a"_s);
    // When no thread remains, whether all were removed or the order was empty, the result is
    // nullopt and not a stale id.
    QTest::newRow("everything removed") << abcd << S(u"a"_s) << abcd << P::automatic << S();
    QTest::newRow("empty order") << QStringList() << S(u"a"_s) << QStringList{u"a"_s} << P::previous << S();
}

void TstEmailSelectionCoordinator::focusAfterRemoval()
{
    QFETCH(QStringList, order);
    QFETCH(std::optional<QString>, focus);
    QFETCH(QStringList, removing);
    QFETCH(ThreadActionFocusPreference, preference);
    QFETCH(std::optional<QString>, expected);
    // The function takes the removed ids first and as a set, so the arguments do not follow the
    // order of the table's columns.
    QCOMPARE(threadIDToFocus(ids(removing), focus, order, preference), expected);
}

// A core application without a window system is enough for these tests. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstEmailSelectionCoordinator)
#include "tst_EmailSelectionCoordinator.moc"
