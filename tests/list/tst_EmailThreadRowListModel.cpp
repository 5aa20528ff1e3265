// The thread rows as a list model: roles, and row-level change signals for new results.
#include "ListFixtures.h"

#include "core/list/EmailThreadRowListModel.h"
#include "core/model/EmailAccountAccent.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

namespace {

/// Each thread's date comes from its place in one fixed order, so a thread keeps its row texts
/// whatever else is in the list; `positional` dates threads by their place in `ids` instead.
EmailAllMailDerivationResult derived(const QStringList &ids, const QSet<QString> &read = {}, bool positional = false)
{
    // Each place is one minute older than the one before: a is at 10:00, b at 9:59, x at 9:58, c
    // at 9:57. With x and y standing between the others, a test can add them in the middle without
    // changing another thread's date.
    static const QStringList order{u"a"_s, u"b"_s, u"x"_s, u"c"_s, u"d"_s, u"y"_s, u"e"_s};
    EmailAllMailDerivationInput input;
    // The evening of the same day, which puts the threads into the "today" section.
    input.referenceDate = at(2024, 3, 20, 18);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // Without `positional`, an identifier has to be in the fixed order: indexOf gives -1 for
        // an unknown one, which would date it a minute after a, above the whole list.
        const qsizetype place = positional ? i : order.indexOf(ids.at(i));
        auto t = makeThread(ids.at(i), at(2024, 3, 20, 10).addingSeconds(-60.0 * double(place)));
        t.isUnread = !read.contains(ids.at(i));
        input.threads.append(t);
    }
    // Each call derives a new result from new thread values, so two results share no rows even for
    // equal input.
    return EmailAllMailDerivationResult::derive(input, zone());
}

/// The first and last row of each change signal.
using ChangedRuns = QList<std::pair<int, int>>;

// Reads the identifiers through the model's data() and not from its result, so it shows what a
// view would see, also while an image is shown.
QStringList modelIDs(const EmailThreadRowListModel &model)
{
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i)
        ids.append(model.data(model.index(i), EmailThreadRowListModel::ThreadIDRole).toString());
    return ids;
}

} // namespace

// Checks what a view learns from the model. A first result or a stored image fills the rows, a
// later setResult brings a new list, and the spies count the signals sent to get from one to the
// other. The contents are compared afterwards, since the right number of signals does not prove
// the right rows.
class TstEmailThreadRowListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exposesRowFieldsByRole();
    void changesReachTheViewsRowByRow_data();
    void changesReachTheViewsRowByRow();
    void aPatchOfOneRowSendsOneSignal();
    void theFirstResultTakesTheImagesPlace_data();
    void theFirstResultTakesTheImagesPlace();
    void aResultOfTheImagesStoreTakesItsPlaceByItsChangedRows_data();
    void aResultOfTheImagesStoreTakesItsPlaceByItsChangedRows();
};

void TstEmailThreadRowListModel::exposesRowFieldsByRole()
{
    EmailThreadRowListModel model;
    // The tester listens to the model and fails the test when its signals and its contents
    // disagree. It is attached before the first result so that it sees that change too.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setResult(derived({u"a"_s, u"b"_s}, {u"b"_s}));
    QCOMPARE(model.count(), 2);
    const QHash<int, QByteArray> roles = model.roleNames();
    QCOMPARE(roles.value(EmailThreadRowListModel::SectionIDRole), "sectionID"_ba);
    const QModelIndex second = model.index(1);
    QCOMPARE(model.data(second, EmailThreadRowListModel::ThreadIDRole).toString(), u"b"_s);
    QCOMPARE(model.data(second, EmailThreadRowListModel::IsUnreadRole).toBool(), false);
    // b is second in the fixed order, so its date is 10:00 less 60 seconds.
    QCOMPARE(model.data(second, EmailThreadRowListModel::DateLabelRole).toString(), u"9:59 AM"_s);
    QCOMPARE(model.data(second, EmailThreadRowListModel::SectionIDRole).toString(), u"today"_s);
    QCOMPARE(model.data(second, EmailThreadRowListModel::SenderLineRole).toString(), u"Maya Chen"_s);
    QCOMPARE(model.data(second, EmailThreadRowListModel::SenderEmailRole).toString(), u"maya@example.com"_s);
    QCOMPARE(model.data(second, EmailThreadRowListModel::HelpTextRole).toString(),
             u"Gmail - Disconnected Gmail account - Read"_s);
    // The color role must be the color that belongs to the row's own color code, so the two roles
    // cannot drift apart.
    QCOMPARE(model.data(second, EmailThreadRowListModel::AccountColorRole).value<QColor>(),
             EmailAccountAccent::color(model.data(second, EmailThreadRowListModel::AccountColorCodeRole).toString()));
    QCOMPARE(model.threadID(1), u"b"_s);
    QCOMPARE(model.rowOf(u"b"_s), 1);
    // An unknown thread gives -1, and a row past the end gives an empty identifier; neither is an
    // error.
    QCOMPARE(model.rowOf(u"zz"_s), -1);
    QCOMPARE(model.threadID(7), QString());
}

void TstEmailThreadRowListModel::changesReachTheViewsRowByRow_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QSet<QString>>("readAfter");
    QTest::addColumn<bool>("positional");
    // These columns count signals, not rows: a run of neighbouring rows removed or inserted
    // together counts once.
    QTest::addColumn<int>("resets");
    QTest::addColumn<int>("removes");
    QTest::addColumn<int>("inserts");
    QTest::addColumn<int>("changes");
    /// The first row of each change signal, in the list as it stands after the steps before it.
    QTest::addColumn<QList<int>>("changedAt");
    const QStringList five{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    QTest::newRow("same rows, one changed")
        << five << five << QSet<QString>{u"c"_s} << false << 0 << 0 << 0 << 1 << QList<int>{2};
    // b and c are neighbours, so they leave in a single signal.
    QTest::newRow("a run removed") << five << QStringList{u"a"_s, u"d"_s, u"e"_s} << QSet<QString>{} << false << 0 << 1
                                   << 0 << 0 << QList<int>{};
    // a goes before b, x between b and c, and y after c. The old rows keep these apart, so there
    // are three insertions.
    QTest::newRow("rows added around old ones")
        << QStringList{u"b"_s, u"c"_s} << QStringList{u"a"_s, u"b"_s, u"x"_s, u"c"_s, u"y"_s} << QSet<QString>{}
        << false << 0 << 0 << 3 << 0 << QList<int>{};
    // b and d are not neighbours, so two removals leave a, c, e. Inserting x gives a, x, c, e, and
    // e, now read, is reported at row 3 and not at its old row 4.
    QTest::newRow("removed, inserted and changed at once")
        << five << QStringList{u"a"_s, u"x"_s, u"c"_s, u"e"_s} << QSet<QString>{u"e"_s} << false << 0 << 2 << 1 << 1
        << QList<int>{3};
    // Removing c moves d from row 3 to row 2, and its change is reported at the new row.
    QTest::newRow("one run removed and a later row changed")
        << five << QStringList{u"a"_s, u"b"_s, u"d"_s, u"e"_s} << QSet<QString>{u"d"_s} << false << 0 << 1 << 0 << 1
        << QList<int>{2};
    QTest::newRow("a row changed before one inserted")
        << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"a"_s, u"b"_s, u"x"_s, u"c"_s} << QSet<QString>{u"a"_s}
        << false << 0 << 0 << 1 << 1 << QList<int>{0};
    // Dates by position make b newer than a, which the fixed order would not. Rows that stay but
    // swap places cannot be reached by removing and inserting around them, so the model resets.
    QTest::newRow("a move resets") << five << QStringList{u"b"_s, u"a"_s, u"c"_s, u"d"_s, u"e"_s} << QSet<QString>{}
                                   << true << 1 << 0 << 0 << 0 << QList<int>{};
    // The five new rows follow b without a break, so they arrive as one insertion and the two rows
    // already shown are left alone.
    QTest::newRow("the first rows grow into the whole list")
        << QStringList{u"a"_s, u"b"_s} << QStringList{u"a"_s, u"b"_s, u"x"_s, u"c"_s, u"d"_s, u"y"_s, u"e"_s}
        << QSet<QString>{} << false << 0 << 0 << 1 << 0 << QList<int>{};
    QTest::newRow("filled from nothing") << QStringList{} << five << QSet<QString>{} << false << 0 << 0 << 1 << 0
                                         << QList<int>{};
    // a would stand in the list twice, so rows can no longer be matched by identifier and the
    // model resets. Dates by position are needed to give the two rows named a different times.
    QTest::newRow("a shown identifier repeats among the joining rows")
        << QStringList{u"a"_s, u"b"_s} << QStringList{u"a"_s, u"b"_s, u"c"_s, u"a"_s} << QSet<QString>{} << true << 1
        << 0 << 0 << 0 << QList<int>{};
    QTest::newRow("emptied") << five << QStringList{} << QSet<QString>{} << false << 0 << 1 << 0 << 0 << QList<int>{};
}

void TstEmailThreadRowListModel::changesReachTheViewsRowByRow()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QSet<QString>, readAfter);
    QFETCH(bool, positional);
    QFETCH(int, resets);
    QFETCH(int, removes);
    QFETCH(int, inserts);
    QFETCH(int, changes);
    QFETCH(QList<int>, changedAt);
    EmailThreadRowListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setResult(derived(before));
    // The spies are created after the first result, so they count just what the second one sends.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Rows of a new derivation are new values: unchanged ones must compare equal field by field.
    const auto next = derived(after, readAfter, positional);
    model.setResult(next);
    QCOMPARE(reset.size(), resets);
    QCOMPARE(removed.size(), removes);
    QCOMPARE(inserted.size(), inserts);
    QCOMPARE(changed.size(), changes);
    QList<int> changedRows;
    // The first argument of dataChanged is the top index. The spy stores it as it was when sent,
    // so its row is the row at that moment.
    for (const QList<QVariant> &signal : std::as_const(changed))
        changedRows.append(signal.at(0).toModelIndex().row());
    QCOMPARE(changedRows, changedAt);
    QCOMPARE(modelIDs(model), after);
    // Reads each row's state again, which catches a row that changed without being updated in the
    // model.
    for (int i = 0; i < model.rowCount(); ++i)
        QCOMPARE(model.data(model.index(i), EmailThreadRowListModel::IsUnreadRole).toBool(),
                 !readAfter.contains(after.at(i)));
}

void TstEmailThreadRowListModel::aPatchOfOneRowSendsOneSignal()
{
    EmailThreadRowListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto result = derived({u"a"_s, u"b"_s, u"c"_s});
    model.setResult(result);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy count(&model, &EmailThreadRowListModel::countChanged);
    // A copy of the thread with one field altered; applying() takes such replaced threads first
    // and the removed identifiers second.
    auto read = *result.thread(u"b"_s);
    read.isUnread = false;
    model.setResult(result.applying({{u"b"_s, read}}, {}));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    // Both corners are row 1, so the signal covers just the patched row.
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
    QCOMPARE(count.size(), 0);

    // Built on the model's current result and not on the first one, in which b is still unread;
    // starting from that would undo the patch.
    model.setResult(model.result().applying({}, {u"a"_s}));
    QCOMPARE(removed.size(), 1);
    // Argument 0 of rowsRemoved is the parent and argument 1 the first removed row, here that of
    // a.
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    QCOMPARE(count.size(), 1);
    // The lookup from thread to row has to follow the removal: c moves from row 2 to row 1.
    QCOMPARE(model.rowOf(u"c"_s), 1);
}

void TstEmailThreadRowListModel::theFirstResultTakesTheImagesPlace_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QSet<QString>>("readAfter");
    QTest::addColumn<bool>("positional");
    QTest::addColumn<int>("resets");
    QTest::addColumn<int>("removes");
    QTest::addColumn<int>("inserts");
    /// The first and last row of each change signal, in the result.
    QTest::addColumn<ChangedRuns>("changedRuns");
    const QStringList five{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    QTest::newRow("they agree") << five << five << QSet<QString>{} << false << 0 << 0 << 0 << ChangedRuns{};
    // b and c are neighbours and share one signal for rows 1 to 2; e stands apart and gets its own
    // at row 4.
    QTest::newRow("a read and a later one")
        << five << five << QSet<QString>{u"b"_s, u"c"_s, u"e"_s} << false << 0 << 0 << 0 << ChangedRuns{{1, 2}, {4, 4}};
    // The stored rows keep their dates, so they still match after moving down one row, and just
    // the insertion is signalled.
    QTest::newRow("new mail on top") << QStringList{u"b"_s, u"c"_s, u"d"_s}
                                     << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s} << QSet<QString>{} << false << 0
                                     << 0 << 1 << ChangedRuns{};
    QTest::newRow("an archive") << five << QStringList{u"a"_s, u"b"_s, u"d"_s, u"e"_s} << QSet<QString>{} << false << 0
                                << 1 << 0 << ChangedRuns{};
    // The number of rows is unchanged, so they are overwritten in place and no reset is needed.
    // Row 4 shows e in both lists, but dating by position moves e from 9:54 to 9:56, so the run
    // reaches from 0 to 4.
    QTest::newRow("a thread moved up") << five << QStringList{u"d"_s, u"a"_s, u"b"_s, u"c"_s, u"e"_s} << QSet<QString>{}
                                       << true << 0 << 0 << 0 << ChangedRuns{{0, 4}};
    // a and e match at the ends. Between them b, c and d give way to x: one row is overwritten at
    // row 1 and the two left over go in one removal.
    QTest::newRow("one replaced and one more removed") << five << QStringList{u"a"_s, u"x"_s, u"e"_s} << QSet<QString>{}
                                                       << false << 0 << 1 << 0 << ChangedRuns{{1, 1}};
    QTest::newRow("emptied") << five << QStringList{} << QSet<QString>{} << false << 0 << 1 << 0 << ChangedRuns{};
}

void TstEmailThreadRowListModel::theFirstResultTakesTheImagesPlace()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, after);
    QFETCH(QSet<QString>, readAfter);
    QFETCH(bool, positional);
    QFETCH(int, resets);
    QFETCH(int, removes);
    QFETCH(int, inserts);
    QFETCH(ChangedRuns, changedRuns);
    EmailThreadRowListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The image is encoded and read back, so the rows shown have been through the stored form.
    // Reading gives an optional, which is checked before the image is moved out of it.
    std::optional<EmailListRowImage> image = EmailListRowImage::read(EmailListRowImage::encode(derived(stored), {}));
    QVERIFY(image);
    model.showImage(std::move(*image));
    QVERIFY(model.showsImage());
    // The rows are there before any result is set, straight from the image.
    QCOMPARE(modelIDs(model), stored);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const auto next = derived(after, readAfter, positional);
    model.setResult(next);
    // Once a result is set, the model no longer answers from the image.
    QVERIFY(!model.showsImage());
    QCOMPARE(reset.size(), resets);
    QCOMPARE(removed.size(), removes);
    QCOMPARE(inserted.size(), inserts);
    ChangedRuns runs;
    for (const QList<QVariant> &signal : std::as_const(changed))
        runs.append({signal.at(0).toModelIndex().row(), signal.at(1).toModelIndex().row()});
    QCOMPARE(runs, changedRuns);
    QCOMPARE(modelIDs(model), after);
    for (int i = 0; i < model.rowCount(); ++i) {
        // Compares each role of each row with the value taken directly from the result. A value
        // left over from the image would show up here even if no signal had been missed.
        for (int role : model.roleNames().keys())
            QCOMPARE(model.data(model.index(i), role),
                     EmailThreadRowListModel::roleValue(next.rows().at(i), EmailThreadRowListModel::Role(role)));
    }
}

// An image brought up to date by the rows of the threads changed in the store, then the rows
// derived from that store: only the rows the image took from the changes are compared, by value,
// and the rest by their thread at their place.
void TstEmailThreadRowListModel::aResultOfTheImagesStoreTakesItsPlaceByItsChangedRows_data()
{
    // `changedIDs` are the threads changed in the store since the image was made. `readInStore` is
    // the read state the image picks up for them, and `readAfter` the one the result brings; where
    // the two differ, a signal is due.
    QTest::addColumn<QStringList>("changedIDs");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QSet<QString>>("readInStore");
    QTest::addColumn<QSet<QString>>("readAfter");
    QTest::addColumn<int>("inserts");
    QTest::addColumn<ChangedRuns>("changedRuns");
    const QStringList five{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    QTest::newRow("nothing changed") << QStringList{} << five << QSet<QString>{} << QSet<QString>{} << 0
                                     << ChangedRuns{};
    // The image has already taken the read b and the new x from the store, so the result brings
    // nothing new to signal.
    QTest::newRow("a read and new mail, as the store has them")
        << QStringList{u"b"_s, u"x"_s} << QStringList{u"a"_s, u"b"_s, u"x"_s, u"c"_s, u"d"_s, u"e"_s}
        << QSet<QString>{u"b"_s} << QSet<QString>{u"b"_s} << 0 << ChangedRuns{};
    // c counts as changed but the store no longer holds it, so the image drops the row before the
    // result comes.
    QTest::newRow("a thread gone") << QStringList{u"c"_s} << QStringList{u"a"_s, u"b"_s, u"d"_s, u"e"_s}
                                   << QSet<QString>{} << QSet<QString>{} << 0 << ChangedRuns{};
    // The image took d as read while the result has it unread. d is among the changed rows, so it
    // is compared by value and reported at row 3.
    QTest::newRow("a changed row the result shows otherwise")
        << QStringList{u"d"_s} << five << QSet<QString>{u"d"_s} << QSet<QString>{} << 0 << ChangedRuns{{3, 3}};
    // x is not among the changed threads, so the image never learns of it and the result has to
    // insert it.
    QTest::newRow("new mail the image lacks")
        << QStringList{} << QStringList{u"a"_s, u"b"_s, u"x"_s, u"c"_s, u"d"_s, u"e"_s} << QSet<QString>{}
        << QSet<QString>{} << 1 << ChangedRuns{};
}

void TstEmailThreadRowListModel::aResultOfTheImagesStoreTakesItsPlaceByItsChangedRows()
{
    QFETCH(QStringList, changedIDs);
    QFETCH(QStringList, after);
    QFETCH(QSet<QString>, readInStore);
    QFETCH(QSet<QString>, readAfter);
    QFETCH(int, inserts);
    QFETCH(ChangedRuns, changedRuns);
    EmailThreadRowListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    std::optional<EmailListRowImage> image =
        EmailListRowImage::read(EmailListRowImage::encode(derived({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}), {}));
    QVERIFY(image);
    // The same reference time and zone that derived() uses, so that the image's rows and the
    // derived ones are laid out for the same day.
    image->showOn(at(2024, 3, 20, 18), zone());
    // The store's rows of the changed threads that it still holds.
    QStringList stillStored;
    for (const QString &id : std::as_const(changedIDs)) {
        if (after.contains(id))
            stillStored.append(id);
    }
    const QSet<QString> changed(changedIDs.cbegin(), changedIDs.cend());
    // A changed thread that has no row in the second argument is taken out of the image, which is
    // how c disappears when it is gone from the store.
    model.showImage(image->withChanges(changed, derived(stillStored, readInStore)));
    QStringList shown = after;
    // An insertion is expected just where the image lacks x, so x is left out of what it should
    // show before the result.
    if (inserts > 0)
        shown.removeAll(u"x"_s);
    QCOMPARE(modelIDs(model), shown);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changedSignals(&model, &QAbstractItemModel::dataChanged);
    const auto next = derived(after, readAfter);
    // Passing sameStore selects the comparison by changed rows; the test above leaves the argument
    // out and gets the full one.
    model.setResult(next, {}, EmailThreadRowListModel::ImageMatch::sameStore);
    QVERIFY(!model.showsImage());
    QCOMPARE(reset.size(), 0);
    // Threads gone from the store have left the image already, so the result has no row to remove
    // in any of these cases.
    QCOMPARE(removed.size(), 0);
    QCOMPARE(inserted.size(), inserts);
    ChangedRuns runs;
    for (const QList<QVariant> &signal : std::as_const(changedSignals))
        runs.append({signal.at(0).toModelIndex().row(), signal.at(1).toModelIndex().row()});
    QCOMPARE(runs, changedRuns);
    // With most rows matched by thread and place alone, this makes sure that the final order is
    // still the result's.
    QCOMPARE(modelIDs(model), after);
}

// A main without a GUI application is enough here: QColor, the one GUI type read from the model,
// is a plain value type.
QTEST_GUILESS_MAIN(TstEmailThreadRowListModel)
#include "tst_EmailThreadRowListModel.moc"
