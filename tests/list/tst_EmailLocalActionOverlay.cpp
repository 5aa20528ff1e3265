// The local-action overlay, the archive state and the archive coordinator.
#include "ListFixtures.h"

#include "core/list/EmailArchiveCoordinator.h"
#include "core/list/EmailLocalActionOverlayCoordinator.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

using ArchiveStep = void (EmailLocalArchiveState::*)(const QSet<QString> &);
// Registering the member-function pointer as a metatype lets it travel inside a QVariant, which is
// how the "step" column gets from addColumn to QFETCH.
Q_DECLARE_METATYPE(ArchiveStep)

class TstEmailLocalActionOverlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entriesAndPendingThreads();
    void removingEntries();
    void archiveTransitions_data();
    void archiveTransitions();
    void archiveStateKeepsItsSetsApart();
    void coordinatorNotifies();
};

void TstEmailLocalActionOverlay::entriesAndPendingThreads()
{
    const Date now = at(2024, 3, 1);
    const auto m1 = makeMessage(u"m1"_s, u"t"_s, now);
    EmailLocalActionOverlayCoordinator overlay;
    // The spy is attached before the first add, because the total at the end counts each
    // notification from the start.
    QSignalSpy changed(&overlay, &EmailLocalActionOverlayCoordinator::entriesChanged);

    // An entry without targets is still stored and announced. It takes one of the three places in
    // entries() and one of the five signals counted below, yet makes no thread pending.
    const auto empty = overlay.add(MailMessageAction::flag, {});
    QVERIFY(empty.threadIDs().isEmpty());
    QVERIFY(empty.messageIDs().isEmpty());
    QVERIFY(overlay.pendingThreadIDs().isEmpty());

    // One message named by two targets counts once.
    const auto first = overlay.add(MailMessageAction::markRead, {{u"t"_s, {m1}}, {u"t2"_s, {m1}}});
    QCOMPARE(first.messageIDs(), QSet<QString>{u"m1"_s});
    QCOMPARE(first.threadIDs(), (QSet<QString>{u"t"_s, u"t2"_s}));
    // Thread t is now named by two entries, so taking one of them away must not clear its pending
    // mark.
    const auto second = overlay.add(MailMessageAction::flag, {{u"t"_s, {m1}}});
    QVERIFY(first.id != second.id);
    // The three are the entry without targets, first and second; new entries go to the end of the
    // list.
    QCOMPARE(overlay.entries().size(), 3);
    QCOMPARE(overlay.entries().last(), second);
    QCOMPARE(overlay.pendingThreadIDs(), (QSet<QString>{u"t"_s, u"t2"_s}));

    // Only first named t2, so t2 stops being pending here, while t stays pending through second.
    overlay.remove(first.id);
    QVERIFY(overlay.hasPendingThread(u"t"_s));
    QVERIFY(!overlay.hasPendingThread(u"t2"_s));
    overlay.remove(second.id);
    QVERIFY(!overlay.hasPendingThread(u"t"_s));
    // Three adds and two removes at one signal each: 3 + 2 = 5.
    QCOMPARE(changed.size(), 5);
}

void TstEmailLocalActionOverlay::removingEntries()
{
    EmailLocalActionOverlayCoordinator overlay;
    const auto a = overlay.add(MailMessageAction::flag, {});
    const auto b = overlay.add(MailMessageAction::unflag, {});
    const auto c = overlay.add(MailMessageAction::markRead, {});
    // An identifier that matches no entry leaves the list and its order untouched.
    overlay.remove(QUuid::createUuid());
    QCOMPARE(overlay.entries(), (QList{a, b, c}));
    overlay.remove(b.id);
    QCOMPARE(overlay.entries(), (QList{a, c}));
    overlay.removeAll();
    QVERIFY(overlay.entries().isEmpty());
    // The spy starts when the list is already empty, so the single signal comes from a removeAll
    // that had nothing to remove.
    QSignalSpy changed(&overlay, &EmailLocalActionOverlayCoordinator::entriesChanged);
    overlay.removeAll();
    QVERIFY(overlay.entries().isEmpty());
    QCOMPARE(changed.size(), 1);
}

void TstEmailLocalActionOverlay::archiveTransitions_data()
{
    QTest::addColumn<ArchiveStep>("step");
    // The three text columns give the place where an identifier must end up after the step, by the
    // place it started from.
    QTest::addColumn<QString>("fromNone");
    QTest::addColumn<QString>("fromPending");
    QTest::addColumn<QString>("fromConfirmed");
    QTest::newRow("markPending") << &EmailLocalArchiveState::markPending << u"pending"_s << u"pending"_s
                                 << u"pending"_s;
    // Confirming does not need a pending mark first: an identifier in neither set goes straight to
    // confirmed.
    QTest::newRow("confirm") << &EmailLocalArchiveState::confirm << u"confirmed"_s << u"confirmed"_s << u"confirmed"_s;
    QTest::newRow("fail") << &EmailLocalArchiveState::fail << u"none"_s << u"none"_s << u"none"_s;
    // Unlike fail, this step leaves a pending identifier where it is and clears just the confirmed
    // one.
    QTest::newRow("dropConfirmed") << &EmailLocalArchiveState::dropConfirmed << u"none"_s << u"pending"_s << u"none"_s;
}

void TstEmailLocalActionOverlay::archiveTransitions()
{
    QFETCH(ArchiveStep, step);
    QFETCH(QString, fromNone);
    QFETCH(QString, fromPending);
    QFETCH(QString, fromConfirmed);
    // Turns the state of one identifier into a word. "both" and "hidden disagrees" occur in no
    // expected column, so an identifier in two sets, or a hidden answer that is not the union of
    // them, fails the comparison with a telling value.
    const auto where = [](const EmailLocalArchiveState &state, const QString &id) {
        const bool pending = state.pending().contains(id), confirmed = state.confirmed().contains(id);
        if (pending && confirmed)
            return u"both"_s;
        if (state.isHiddenFromInbox(id) != (pending || confirmed))
            return u"hidden disagrees"_s;
        return pending ? u"pending"_s : confirmed ? u"confirmed"_s : u"none"_s;
    };
    // One call gets an identifier from each starting place, so each data row checks its three
    // transitions on the same state.
    EmailLocalArchiveState state({u"p"_s}, {u"c"_s});
    (state.*step)({u"n"_s, u"p"_s, u"c"_s});
    QCOMPARE(where(state, u"n"_s), fromNone);
    QCOMPARE(where(state, u"p"_s), fromPending);
    QCOMPARE(where(state, u"c"_s), fromConfirmed);
}

void TstEmailLocalActionOverlay::archiveStateKeepsItsSetsApart()
{
    // b is handed in as both pending and confirmed. Pending wins, so the constructor must drop b
    // from the confirmed set.
    const EmailLocalArchiveState state({u"a"_s, u"b"_s}, {u"b"_s, u"c"_s});
    QCOMPARE(state.pending(), (QSet<QString>{u"a"_s, u"b"_s}));
    QCOMPARE(state.confirmed(), QSet<QString>{u"c"_s});
    QCOMPARE(state.hiddenThreadIDs(), (QSet<QString>{u"a"_s, u"b"_s, u"c"_s}));
    QVERIFY(!state.isHiddenFromInbox(u"d"_s));
}

void TstEmailLocalActionOverlay::coordinatorNotifies()
{
    EmailArchiveCoordinator coordinator;
    QSignalSpy changed(&coordinator, &EmailArchiveCoordinator::stateChanged);
    // The state is empty already, and reset signals only on a real change.
    coordinator.reset();
    QCOMPARE(changed.size(), 0);
    // In-place operations notify even when nothing moved.
    coordinator.fail({u"unknown"_s});
    coordinator.dropConfirmed({});
    QCOMPARE(changed.size(), 2);
    // x goes from nowhere to confirmed and then to pending. Each move signals once, which takes
    // the count from 2 to 4.
    coordinator.confirm({u"x"_s});
    QCOMPARE(coordinator.confirmedThreadIDs(), QSet<QString>{u"x"_s});
    coordinator.markPending({u"x"_s});
    QVERIFY(coordinator.isHiddenFromInbox(u"x"_s));
    QCOMPARE(coordinator.pendingThreadIDs(), QSet<QString>{u"x"_s});
    QVERIFY(coordinator.confirmedThreadIDs().isEmpty());
    QCOMPARE(changed.size(), 4);
    // A whole-state write compares.
    coordinator.setState(EmailLocalArchiveState({u"x"_s}, {}));
    // The written state equals the one held, x pending and nothing confirmed, so the count stays
    // at 4.
    QCOMPARE(changed.size(), 4);
    coordinator.reset();
    QCOMPARE(changed.size(), 5);
    QVERIFY(coordinator.hiddenThreadIDs().isEmpty());
    // A state given at construction follows the same rule: a is in both sets and stays pending,
    // which leaves b as the confirmed one.
    EmailArchiveCoordinator seeded(EmailLocalArchiveState({u"a"_s}, {u"a"_s, u"b"_s}));
    QCOMPARE(seeded.confirmedThreadIDs(), QSet<QString>{u"b"_s});
}

QTEST_GUILESS_MAIN(TstEmailLocalActionOverlay)
#include "tst_EmailLocalActionOverlay.moc"
