/*
 * Checks how a client's protocol number and generation names are tested against a product
 * contract, from the syntax of one token up to the full decision. Most rows start from one valid
 * contract and a request that fits it and then change one point, so a failing row points at one
 * rule. Methods ending in _data fill a table, and Qt Test runs the method of the same name once
 * per row, fetching values by column name. The bootstrap checks build on the decision rules, since
 * a stored decision must agree with its contract. The tests share no state.
 */
#include "cloud/context/HalvicProductRequestContext.h"

#include "TestSupport.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

// Needed for values that travel through test columns by meta type. The macro specialises a Qt
// template, so it has to stay outside any namespace.
Q_DECLARE_METATYPE(HalvicProductRequestDecision)

namespace {

// Baseline for the tables: it accepts client protocols 2 to 5. Changing these numbers shifts the
// boundaries that the rows of evaluate_data rely on.
HalvicProductProtocolContract activeContract()
{
    return {1, 4, u"active"_s, 2, 5, u"zovo-v1"_s, u"permanent-v1"_s};
}

// Protocol 3 lies strictly inside the accepted range 2 to 5, so both edges can be tested by
// passing another number.
HalvicProductRequestContext matchingRequest(qint64 protocol = 3)
{
    return {protocol, u"zovo-v1"_s, u"permanent-v1"_s};
}

} // namespace

class TstHalvicProductContract : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void contextHeaders()
    {
        // A default context has no field set and therefore sends no header at all.
        QVERIFY(HalvicProductRequestContext{}.headers().isEmpty());
        const HalvicHeaderList headers = HalvicProductRequestContext{3, QString(u""_s), u"permanent-v1"_s}.headers();
        const HalvicHeaderList expected{{"x-halvic-client-protocol"_ba, "3"_ba},
                                        {"x-halvic-data-generation"_ba, ""_ba},
                                        {"x-halvic-operation-journal"_ba, "permanent-v1"_ba}};
        QCOMPARE(headers, expected);
    }

    void generationTokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("valid");
        QTest::newRow("single digit") << u"7"_s << true;
        // 64 and 65 characters sit on both sides of the length limit, so an off-by-one error
        // breaks one of these two rows.
        QTest::newRow("64 characters") << QString(64, u'a') << true;
        QTest::newRow("65 characters") << QString(65, u'a') << false;
        QTest::newRow("leading dash") << u"-zovo"_s << false;
        QTest::newRow("leading underscore") << u"_zovo"_s << false;
        // Dash and underscore are refused only at the start; the two rows above use the same
        // characters in first place.
        QTest::newRow("inner dash and underscore") << u"zo_vo-v1"_s << true;
        QTest::newRow("inner dot") << u"zovo.v1"_s << false;
        QTest::newRow("inner blank") << u"zovo v1"_s << false;
        QTest::newRow("non-ASCII letter") << u"zövo"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    // Each token is tested twice, directly and as the data generation of a contract. The other
    // fields stay valid, so the token alone decides the second result.
    void generationTokens()
    {
        QFETCH(QString, token);
        QFETCH(bool, valid);
        QCOMPARE(isGenerationToken(token), valid);
        HalvicProductProtocolContract contract = activeContract();
        contract.dataGeneration = token;
        QCOMPARE(contract.isValid(), valid);
    }

    void contractValidity_data()
    {
        QTest::addColumn<HalvicProductProtocolContract>("contract");
        QTest::addColumn<bool>("valid");
        // Applies a change to a fresh copy of the valid contract, so no row can inherit a change
        // from another.
        const auto with = [](auto change) {
            HalvicProductProtocolContract c = activeContract();
            change(c);
            return c;
        };
        QTest::newRow("active") << activeContract() << true;
        // A preparing contract is well formed, although evaluate_data shows that a read under it
        // is refused. Validity says nothing about readiness.
        QTest::newRow("preparing") << with([](auto &c) { c.state = u"preparing"_s; }) << true;
        QTest::newRow("schema 2") << with([](auto &c) { c.schemaVersion = 2; }) << false;
        QTest::newRow("revision 0") << with([](auto &c) { c.revision = 0; }) << false;
        // 2^53-1 is the largest value up to which a double holds every integer exactly, and the
        // limit sits right there: one more is refused.
        QTest::newRow("revision 2^53") << with([](auto &c) { c.revision = 9007199254740992LL; }) << false;
        QTest::newRow("revision 2^53-1") << with([](auto &c) { c.revision = 9007199254740991LL; }) << true;
        QTest::newRow("capital state") << with([](auto &c) { c.state = u"Active"_s; }) << false;
        QTest::newRow("minimum 0") << with([](auto &c) { c.minimumClientProtocol = 0; }) << false;
        // Both numbers are positive, so only their order can make this contract invalid.
        QTest::newRow("current below minimum") << with([](auto &c) {
            c.minimumClientProtocol = 2;
            c.currentClientProtocol = 1;
        }) << false;
        QTest::newRow("journal v2") << with([](auto &c) { c.operationJournalGeneration = u"permanent-v2"_s; }) << false;
        // The journal name is compared exactly; a blank at the end is not trimmed away.
        QTest::newRow("journal trailing blank")
            << with([](auto &c) { c.operationJournalGeneration = u"permanent-v1 "_s; }) << false;
    }

    void contractValidity()
    {
        QFETCH(HalvicProductProtocolContract, contract);
        QFETCH(bool, valid);
        QCOMPARE(contract.isValid(), valid);
    }

    void evaluate_data()
    {
        using Origin = std::optional<HalvicProductRequestContext>;
        // A row with false here still has to fill the contract column, but evaluate() then passes
        // nullopt and that contract is ignored.
        QTest::addColumn<bool>("hasContract");
        QTest::addColumn<HalvicProductProtocolContract>("contract");
        QTest::addColumn<HalvicProductRequestContext>("request");
        // The purpose travels as an int and is cast back to the enum in evaluate().
        QTest::addColumn<int>("purpose");
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<HalvicProductRequestDecision>("expected");
        const auto allowed = HalvicProductRequestDecision::allow();
        const auto setup = HalvicProductRequestDecision::refuse(503, u"product_setup_required"_s);
        const auto upgrade = HalvicProductRequestDecision::refuse(426, u"client_upgrade_required"_s);
        const auto journal = HalvicProductRequestDecision::refuse(409, u"operation_journal_unavailable"_s);
        const auto data = HalvicProductRequestDecision::refuse(409, u"data_generation_changed"_s);
        const auto review = HalvicProductRequestDecision::refuse(409, u"operation_generation_review_required"_s);
        const int read = int(HalvicProductRequestPurpose::read);
        const int intention = int(HalvicProductRequestPurpose::newIntention);
        auto preparing = activeContract();
        preparing.state = u"preparing"_s;
        // Protocol 3 passes the version check, so both wrong generations are reached and the
        // result shows which one is tested first.
        const HalvicProductRequestContext wrongBoth{3, u"other"_s, u"other"_s};

        // Recovery is let through even with no contract and an empty request, where a read gets
        // 503.
        QTest::newRow("recovery without contract") << false << activeContract() << HalvicProductRequestContext{}
                                                   << int(HalvicProductRequestPurpose::recovery) << Origin() << allowed;
        QTest::newRow("read without contract")
            << false << activeContract() << matchingRequest() << read << Origin() << setup;
        QTest::newRow("read while preparing") << true << preparing << matchingRequest() << read << Origin() << setup;
        // Both ends of the range count as accepted: 2 and 5 pass, 6 does not.
        QTest::newRow("read at minimum") << true << activeContract() << matchingRequest(2) << read << Origin()
                                         << allowed;
        QTest::newRow("read at current") << true << activeContract() << matchingRequest(5) << read << Origin()
                                         << allowed;
        QTest::newRow("read above current")
            << true << activeContract() << matchingRequest(6) << read << Origin() << upgrade;
        // A missing protocol is answered like one outside the range, with 426, although both
        // generations match.
        QTest::newRow("read without protocol")
            << true << activeContract() << HalvicProductRequestContext{std::nullopt, u"zovo-v1"_s, u"permanent-v1"_s}
            << read << Origin() << upgrade;
        QTest::newRow("journal tested before data")
            << true << activeContract() << wrongBoth << read << Origin() << journal;
        QTest::newRow("data generation changed")
            << true << activeContract() << HalvicProductRequestContext{3, u"zovo-v2"_s, u"permanent-v1"_s} << read
            << Origin() << data;
        QTest::newRow("intention with matching origin")
            << true << activeContract() << matchingRequest() << intention
            << Origin(HalvicProductRequestContext::fromOrigin({3, u"zovo-v1"_s, u"permanent-v1"_s})) << allowed;
        QTest::newRow("intention without origin")
            << true << activeContract() << matchingRequest() << intention << Origin() << review;
        // Protocol 2 is within the accepted range, yet an origin carrying it does not fit a
        // request at 3, so the intention needs review.
        QTest::newRow("intention from older protocol")
            << true << activeContract() << matchingRequest() << intention << Origin(matchingRequest(2)) << review;
    }

    void evaluate()
    {
        QFETCH(bool, hasContract);
        QFETCH(HalvicProductProtocolContract, contract);
        QFETCH(HalvicProductRequestContext, request);
        QFETCH(int, purpose);
        // The alias Origin is local to evaluate_data, so the type is spelled out; it must be the
        // very type of the column.
        QFETCH(std::optional<HalvicProductRequestContext>, origin);
        QFETCH(HalvicProductRequestDecision, expected);
        const auto decision =
            HalvicProductRequestDecision::evaluate(hasContract ? std::optional(contract) : std::nullopt, request,
                                                   HalvicProductRequestPurpose(purpose), origin);
        QCOMPARE(decision, expected);
    }

    void bootstrapValidates()
    {
        HalvicProductBootstrap bootstrap{1, u"owner-1"_s, 3, activeContract(), HalvicProductRequestDecision::allow()};
        QVERIFY(bootstrap.validates(u"owner-1"_s, matchingRequest()));
        QVERIFY(!bootstrap.validates(u"owner-2"_s, matchingRequest()));
        // Protocol 9 is above 5, so evaluating the read now gives a refusal while the bootstrap
        // still stores allow.
        QVERIFY(!bootstrap.validates(u"owner-1"_s, matchingRequest(9))); // currentRead no longer agrees

        // Without a contract a read is refused with 503, so the stored allow contradicts it until
        // the next step replaces it.
        bootstrap.contract.reset();
        QVERIFY(!bootstrap.validates(u"owner-1"_s, matchingRequest()));
        bootstrap.currentRead = HalvicProductRequestDecision::refuse(503, u"product_setup_required"_s);
        // Validating means that the parts agree, not that reading is allowed: a consistent refusal
        // passes.
        QVERIFY(bootstrap.validates(u"owner-1"_s, matchingRequest()));

        // Copied from a bootstrap that has just validated, so the cleared owner is the only reason
        // to refuse, even though the argument equals it.
        HalvicProductBootstrap emptyOwner = bootstrap;
        emptyOwner.ownerId.clear();
        QVERIFY(!emptyOwner.validates(QString(), matchingRequest()));
    }

    void jsonForms()
    {
        QCOMPARE(HalvicProductRequestContext::fromJson(test::jsonValue("{}")), HalvicProductRequestContext{});
        // An allowed decision writes only this one key, with no status or code beside it.
        QCOMPARE(HalvicProductRequestDecision::allow().toJson(), test::jsonValue(R"({"allowed":true})").toObject());
        const HalvicProductBootstrap bootstrap{1, u"o"_s, 3, activeContract(),
                                               HalvicProductRequestDecision::refuse(426, u"client_upgrade_required"_s)};
        QCOMPARE(HalvicProductBootstrap::fromJson(bootstrap.toJson()), bootstrap);
        // The raw form is snake case; the C++ spelling of the enumerator is not accepted in its
        // place.
        QCOMPARE(fromRaw<HalvicProductRequestPurpose>(u"new_intention"_s), HalvicProductRequestPurpose::newIntention);
        QCOMPARE(fromRaw<HalvicProductRequestPurpose>(u"newIntention"_s), std::nullopt);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstHalvicProductContract)
#include "tst_HalvicProductContract.moc"
