/*
 * Checks how the state of a mail list becomes the title, message, button label and placeholder
 * shown in place of mail. Rows start from one idle input and alter a few fields; classify() turns
 * the inputs into a state, ThreadListEmptyDescriptor::of() turns that into texts, and
 * showsThreadListSkeleton() is asked separately with the same inputs. Rows with conflicting
 * conditions pin the precedence: loading, error, no connection, search, first sync, then the plain
 * empty inbox. A second test skips classification and checks symbols and actions directly.
 */
#include "core/mail-ui/ThreadListEmptyState.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

// QTest columns carry their values by meta type. The macro specialises a Qt template, so it has to
// stand at global scope, after the struct is defined.
Q_DECLARE_METATYPE(halvic::ThreadListEmptyInputs)

namespace {

// Connected, nothing running, no error, no search, no rows: the plain empty inbox.
ThreadListEmptyInputs idle()
{
    ThreadListEmptyInputs in;
    in.hasConnections = true;
    return in;
}

// Applies the change to a fresh idle() value, so no row can see what another row set. The template
// parameter lets a row pass a generic lambda taking `auto &`.
template<typename F>
ThreadListEmptyInputs with(F change)
{
    ThreadListEmptyInputs in = idle();
    change(in);
    return in;
}

} // namespace

class TstThreadListEmptyState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void classifies_data();
    void classifies();
    void describesEachKind();
};

void TstThreadListEmptyState::classifies_data()
{
    // Values in a row are streamed in the order of these columns. An empty action stands for a
    // state without a button.
    QTest::addColumn<ThreadListEmptyInputs>("inputs");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("skeleton");

    const QString catching =
        u"We\u2019re fetching mail for the first time. New messages will appear here as they arrive."_s;
    const QString zero = u"Nothing to read right now. Pull-to-refresh or wait for the next sync."_s;

    QTest::newRow("idle") << idle() << u"Inbox zero"_s << zero << QString() << false;
    QTest::newRow("initial load") << with([](auto &i) { i.isInitialDisplayLoading = true; }) << u"Catching up"_s
                                  << catching << QString() << true;
    QTest::newRow("sync outranks error, no connection and search") << with([](auto &i) {
        i.isSyncing = true;
        i.lastErrorMessage = u"boom"_s;
        i.hasConnections = false;
        i.searchText = u"x"_s;
    }) << u"Catching up"_s << catching << QString() << true;
    QTest::newRow("live refresh syncing")
        << with([](auto &i) { i.liveSyncIsSyncing = true; }) << u"Catching up"_s << catching << QString() << true;
    // The state stays loading even with rows present; only the skeleton answer changes, because
    // there is mail to show instead of placeholders.
    QTest::newRow("loading with rows shows rows") << with([](auto &i) {
        i.isSyncing = true;
        i.hasRows = true;
    }) << u"Catching up"_s << catching << QString()
                                                  << false;
    // Blanks are cut from both ends before the error is shown, and an error of blanks alone counts
    // as none, as the next row expects.
    QTest::newRow("error is trimmed") << with([](auto &i) { i.lastErrorMessage = u"  Token expired.\n"_s; })
                                      << u"Sync paused"_s << u"Token expired."_s << u"Open Settings"_s << false;
    QTest::newRow("blank error is none") << with([](auto &i) { i.lastErrorMessage = u" \n "_s; }) << u"Inbox zero"_s
                                         << zero << QString() << false;
    QTest::newRow("error outranks no connection") << with([](auto &i) {
        i.lastErrorMessage = u"PDF export failed: disk full"_s;
        i.hasConnections = false;
    }) << u"Sync paused"_s << u"PDF export failed: disk full"_s
                                                  << u"Open Settings"_s << false;
    QTest::newRow("no connection outranks search") << with([](auto &i) {
        i.hasConnections = false;
        i.searchText = u"lunch"_s;
    }) << u"Connect a mail account"_s << u"Sign in to Gmail or Outlook to see your mail here."_s
                                                   << u"Open Settings"_s << false;
    QTest::newRow("search is trimmed")
        << with([](auto &i) { i.searchText = u"  lunch "_s; }) << u"No matches"_s
        << u"No mail matches \u201Clunch\u201D. Try a different search or clear it to see everything."_s
        << u"Clear search"_s << false;
    QTest::newRow("blank search is none")
        << with([](auto &i) { i.searchText = u"   "_s; }) << u"Inbox zero"_s << zero << QString() << false;
    // Title and message are the same as for a running load, so the skeleton column is what
    // separates the two here: an active live sync that is neither syncing nor completed draws no
    // placeholders.
    QTest::newRow("first pass pending") << with([](auto &i) { i.liveSyncIsActive = true; }) << u"Catching up"_s
                                        << catching << QString() << false;
    QTest::newRow("first pass done") << with([](auto &i) {
        i.liveSyncIsActive = true;
        i.liveSyncHasCompleted = true;
    }) << u"Inbox zero"_s << zero << QString()
                                     << false;
    QTest::newRow("search outranks first sync") << with([](auto &i) {
        i.liveSyncIsActive = true;
        i.searchText = u"q"_s;
    }) << u"No matches"_s << u"No mail matches \u201Cq\u201D. Try a different search or clear it to see everything."_s
                                                << u"Clear search"_s << false;
}

void TstThreadListEmptyState::classifies()
{
    QFETCH(ThreadListEmptyInputs, inputs);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, action);
    QFETCH(bool, skeleton);
    const auto descriptor = ThreadListEmptyDescriptor::of(ThreadListEmptyState::classify(inputs));
    QCOMPARE(descriptor.title, title);
    QCOMPARE(descriptor.message, message);
    // An absent label and a present but empty one both pass against an empty action here.
    // describesEachKind() tells them apart through has_value().
    QCOMPARE(descriptor.ctaLabel.value_or(QString()), action);
    QCOMPARE(showsThreadListSkeleton(inputs), skeleton);
}

void TstThreadListEmptyState::describesEachKind()
{
    using K = ThreadListEmptyState::Kind;
    using A = ThreadListEmptyDescriptor::Action;
    // Only kinds listed here are checked, and the compiler does not notice an omission, so a new
    // kind needs its own row.
    const struct
    {
        K kind;
        const char16_t *symbol;
        A action;
    } rows[] = {
        {K::loading, u"clock.arrow.2.circlepath", A::none},
        {K::syncPaused, u"exclamationmark.triangle", A::openSettings},
        {K::noConnections, u"person.crop.circle.badge.plus", A::openSettings},
        {K::noMatches, u"magnifyingglass", A::clearSearch},
        {K::firstSync, u"clock.arrow.2.circlepath", A::none},
        {K::inboxZero, u"tray", A::none},
    };
    for (const auto &row : rows) {
        const auto descriptor = ThreadListEmptyDescriptor::of({row.kind, u"x"_s});
        QCOMPARE(descriptor.symbol, QString::fromUtf16(row.symbol));
        QCOMPARE(descriptor.ctaAction, row.action);
        // Label and action come as a pair: a label without an action would give a button that does
        // nothing, an action without a label would have no button text.
        QCOMPARE(descriptor.ctaLabel.has_value(), row.action != A::none);
    }
}

QTEST_APPLESS_MAIN(TstThreadListEmptyState)
#include "tst_ThreadListEmptyState.moc"
