/*
 * Table-driven checks of the functions that decide whether the provider search panel shows, which
 * notice goes with it, and how a result's footer and preview read. Most rows start from a state
 * whose query answers the field and change only the values they are about, so a row reads as a
 * deviation from that state. The data method hands the inputs and both expectations to its test,
 * while the result lines are compared with literals directly. No row depends on another.
 */
#include "core/mail-ui/EmailProviderSearchPanelRules.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

// Lets a test column carry the inputs. The macro specialises a Qt template, so it stands outside
// any namespace and spells the type's full name.
Q_DECLARE_METATYPE(halvic::EmailProviderSearchPanelInputs)

namespace {

// The field holds "lunch" and the provider state answers it, without a reply yet.
EmailProviderSearchPanelInputs matching()
{
    EmailProviderSearchPanelInputs in;
    in.searchText = u"lunch"_s;
    in.query = u"lunch"_s;
    return in;
}

// Each call changes a fresh copy of matching(), so nothing a row sets reaches the next one.
template<typename F>
EmailProviderSearchPanelInputs with(F change)
{
    EmailProviderSearchPanelInputs in = matching();
    change(in);
    return in;
}

// Ends in a space because the rows append the failure lines straight to it.
const QString prefix = u"Provider search could not search the selected mail accounts. Showing cached mail. "_s;

} // namespace

class TstEmailProviderSearchPanelRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void panelAndNotice_data();
    void panelAndNotice();
    void resultLines();
};

void TstEmailProviderSearchPanelRules::panelAndNotice_data()
{
    QTest::addColumn<EmailProviderSearchPanelInputs>("inputs");
    QTest::addColumn<bool>("panel");
    QTest::addColumn<QString>("notice");

    const QList<EmailProviderSearchFailureLine> three = {
        {u"a@x.com"_s, u"Token expired"_s}, {u"b@x.com"_s, u"Timeout"_s}, {u"c@x.com"_s, u"Gone"_s}};

    // Loading alone would show the panel, as "first page loading" has it; here the empty text wins
    // over it.
    QTest::newRow("empty search") << with([](auto &i) {
        i.searchText = QString();
        i.query = QString();
        i.isLoading = true;
    }) << false << QString();
    QTest::newRow("blank search") << with([](auto &i) {
        i.searchText = u"   "_s;
        i.isLoading = true;
    }) << false << QString();
    // The text is compared without its outer blanks, so "  lunch \n" still matches the query
    // "lunch".
    QTest::newRow("blanks around a matching word while loading") << with([](auto &i) {
        i.searchText = u"  lunch \n"_s;
        i.isLoading = true;
    }) << true << QString();
    // "lunchx" is not the state's "lunch", so that state's loading flag and its error both count
    // as stale and neither shows.
    QTest::newRow("one more letter than the state's query") << with([](auto &i) {
        i.searchText = u"lunchx"_s;
        i.isLoading = true;
        i.errorMessage = u"old error"_s;
    }) << false << QString();
    QTest::newRow("first page loading") << with([](auto &i) { i.isLoading = true; }) << true << QString();
    QTest::newRow("no reply yet, not loading") << matching() << false << QString();
    QTest::newRow("hits, no failures") << with([](auto &i) {
        i.hasProviderResponse = true;
        i.itemCount = 3;
    }) << true << QString();
    // An answered search with no hits keeps the panel, unlike one still without a reply.
    QTest::newRow("no hits, no failures") << with([](auto &i) { i.hasProviderResponse = true; }) << true << QString();
    // Two hits outweigh three failures: the panel stays and the failures go unmentioned.
    QTest::newRow("hits and failures") << with([three](auto &i) {
        i.hasProviderResponse = true;
        i.itemCount = 2;
        i.failures = three;
    }) << true << QString();
    QTest::newRow("three failures, no hits: two named") << with([three](auto &i) {
        i.hasProviderResponse = true;
        i.failures = three;
    }) << false << prefix + u"a@x.com: Token expired b@x.com: Timeout"_s;
    QTest::newRow("one failure, no hits") << with([three](auto &i) {
        i.hasProviderResponse = true;
        i.failures = three.mid(0, 1);
    }) << false << prefix + u"a@x.com: Token expired"_s;
    // An error message is shown word for word, without the prefix that failure lines get.
    QTest::newRow("signed out") << with([](auto &i) {
        i.errorMessage = u"Provider search is unavailable while signed out. Showing cached mail."_s;
    }) << false << u"Provider search is unavailable while signed out. Showing cached mail."_s;
    // The one row with both: the 30 hits stay in the panel while the notice reports the failed
    // page.
    QTest::newRow("failed further page keeps the hits") << with([](auto &i) {
        i.hasProviderResponse = true;
        i.itemCount = 30;
        i.errorMessage = u"More provider results could not be loaded. Offline."_s;
    }) << true << u"More provider results could not be loaded. Offline."_s;
    QTest::newRow("loading a further page") << with([](auto &i) {
        i.hasProviderResponse = true;
        i.itemCount = 30;
        i.isLoading = true;
    }) << true << QString();
}

void TstEmailProviderSearchPanelRules::panelAndNotice()
{
    QFETCH(EmailProviderSearchPanelInputs, inputs);
    QFETCH(bool, panel);
    QFETCH(QString, notice);
    QCOMPARE(showsProviderSearchPanel(inputs), panel);
    QCOMPARE(providerSearchNotice(inputs).value_or(QString()), notice);
    // The comparison above treats a missing notice and an empty one alike; this one demands that
    // no notice means no value.
    QCOMPARE(providerSearchNotice(inputs).has_value(), !notice.isEmpty());
}

void TstEmailProviderSearchPanelRules::resultLines()
{
    // The last argument decides the ending: true leaves "Provider history" out, false adds it.
    QCOMPARE(providerResultFooter(u"ada@x.com"_s, u"gmail"_s, true), u"ada@x.com \u2022 Gmail"_s);
    QCOMPARE(providerResultFooter(u"ada@x.com"_s, u"imap"_s, false),
             u"ada@x.com \u2022 Imap \u2022 Provider history"_s);
    // Each word is capitalised and the rest lowered, so "OUTLOOK work" becomes "Outlook Work".
    QCOMPARE(providerResultFooter(u"w"_s, u"OUTLOOK work"_s, true), u"w \u2022 Outlook Work"_s);
    QCOMPARE(providerResultPreview(u"  hello \n"_s), u"hello"_s);
    QCOMPARE(providerResultPreview(u" \n "_s), QString());
    QCOMPARE(providerResultPreview(std::nullopt), QString());
}

QTEST_APPLESS_MAIN(TstEmailProviderSearchPanelRules)
#include "tst_EmailProviderSearchPanelRules.moc"
