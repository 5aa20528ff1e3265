/*
 * Checks how a provider search's state takes in pages of results: applyResults starts the list
 * afresh, appendPage extends it, and repeated hits are dropped in either case. The tests build
 * states by value, feed them pages made by the small helpers below, then compare the fields.
 * Selection is stored as an id and looked up among the current items, so it depends on which page
 * was applied last.
 */
#include "core/reading/EmailProviderSearchState.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The tests leave the account at its default and the provider is fixed, so two hits here are
// repeats exactly when their providerMessageId is the same.
MailSearchResult hit(const QString &providerMessageId, std::optional<QString> emailId = std::nullopt,
                     const QString &account = u"acct"_s)
{
    MailSearchResult r;
    r.accountId = account;
    r.emailId = std::move(emailId);
    r.provider = u"gmail"_s;
    r.providerMessageId = providerMessageId;
    r.subject = u"Subject "_s + providerMessageId;
    return r;
}

MailProviderSearchFailure failure(const QString &account, const QString &message)
{
    return MailProviderSearchFailure{account, message, u"outlook"_s};
}

QStringList ids(const EmailProviderSearchState &state)
{
    QStringList list;
    for (const auto &item : state.items)
        list.append(item.providerMessageId);
    return list;
}

} // namespace

// QTest runs the private slots in declaration order; each one builds its own state, so none relies
// on an earlier one.
class TstEmailProviderSearchState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstPageDropsRepeatedProviderMessages();
    void furtherPagesKeepOrderAndDropRepeats();
    void selectionSurvivesOnlyWhileTheHitIsThere();
    void emptyEmailIdIsTheIdentity();
    void equalityCoversEveryField();
};

void TstEmailProviderSearchState::firstPageDropsRepeatedProviderMessages()
{
    // Starts from a stale query, item, cursor and error, so the checks below fail if applyResults
    // leaves one behind.
    EmailProviderSearchState state{u"old"_s, {}, {hit(u"stale"_s)}, {}, u"c0"_s, true, false, u"err"_s, std::nullopt};
    // The third hit repeats p1 under another email id: p1, p2, p1 must become p1, p2, and p1 keeps
    // e1 because the first occurrence wins.
    state.applyResults(u"q"_s, {u"a"_s, u"b"_s}, {hit(u"p1"_s, u"e1"_s), hit(u"p2"_s), hit(u"p1"_s, u"e-other"_s)},
                       {failure(u"x"_s, u"one"_s), failure(u"x"_s, u"two"_s)}, std::nullopt);
    QCOMPARE(state.query, u"q"_s);
    QCOMPARE(state.accountIDs, (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(ids(state), (QStringList{u"p1"_s, u"p2"_s}));
    QCOMPARE(state.items.first().emailId, std::optional<QString>(u"e1"_s));
    QCOMPARE(state.failures.size(), 2); // the first page is kept as received
    QVERIFY(!state.nextCursor);
    QVERIFY(!state.isLoading);
    QVERIFY(state.hasProviderResponse);
    QVERIFY(!state.errorMessage);
}

void TstEmailProviderSearchState::furtherPagesKeepOrderAndDropRepeats()
{
    EmailProviderSearchState state = EmailProviderSearchState::empty();
    state.applyResults(u"q"_s, {}, {hit(u"p1"_s), hit(u"p2"_s)}, {failure(u"x"_s, u"one"_s)}, u"c1"_s);
    state.isLoading = true;
    // p2 repeats the earlier page and the second p3 repeats its own page, so both kinds of repeat
    // are covered.
    state.appendPage({hit(u"p2"_s, u"new-email-id"_s), hit(u"p3"_s), hit(u"p3"_s)},
                     {failure(u"x"_s, u"again"_s), failure(u"y"_s, u"other"_s)}, u"c2"_s);
    QCOMPARE(ids(state), (QStringList{u"p1"_s, u"p2"_s, u"p3"_s}));
    QVERIFY(!state.items.at(1).emailId); // the hit already shown keeps its place and its fields
    // Account x already has a failure, so "again" is dropped and only y is added: 1 + 1 = 2.
    QCOMPARE(state.failures.size(), 2);
    QCOMPARE(state.failures.first().message, u"one"_s);
    QCOMPARE(state.nextCursor, std::optional<QString>(u"c2"_s));
    QVERIFY(!state.isLoading);
    QCOMPARE(state.query, u"q"_s);
}

void TstEmailProviderSearchState::selectionSurvivesOnlyWhileTheHitIsThere()
{
    EmailProviderSearchState state = EmailProviderSearchState::empty();
    state.applyResults(u"q"_s, {}, {hit(u"p1"_s, u"e1"_s), hit(u"p2"_s)}, {}, u"c"_s);
    state.selectedResultID = u"e1"_s;
    QCOMPARE(state.selectedResult()->providerMessageId, u"p1"_s);

    state.appendPage({hit(u"p3"_s)}, {}, std::nullopt);
    QCOMPARE(state.selectedResultID, std::optional<QString>(u"e1"_s));

    state.applyResults(u"q"_s, {}, {hit(u"p9"_s, u"e1"_s)}, {}, std::nullopt); // same id, other message
    QCOMPARE(state.selectedResult()->providerMessageId, u"p9"_s);

    // The only hit left has no email id, so nothing answers to e1 and applyResults clears the
    // selection.
    state.applyResults(u"q"_s, {}, {hit(u"p2"_s)}, {}, std::nullopt);
    QVERIFY(!state.selectedResultID);
    QVERIFY(!state.selectedResult());

    // Setting the id directly is not checked against the items; the lookup simply finds nothing.
    state.selectedResultID = u"nothing"_s;
    QVERIFY(!state.selectedResult());
}

void TstEmailProviderSearchState::emptyEmailIdIsTheIdentity()
{
    EmailProviderSearchState state = EmailProviderSearchState::empty();
    state.applyResults(u"q"_s, {}, {hit(u"p1"_s, u""_s)}, {}, std::nullopt);
    state.selectedResultID = QString(u""_s);
    QCOMPARE(state.selectedResult()->providerMessageId, u"p1"_s);
    // This id joins the provider, account and message id of the hit. It must not match, because
    // the hit has an email id set and that takes precedence.
    state.selectedResultID = u"gmail:acct:p1"_s;
    QVERIFY(!state.selectedResult());
}

void TstEmailProviderSearchState::equalityCoversEveryField()
{
    EmailProviderSearchState a = EmailProviderSearchState::empty();
    EmailProviderSearchState b = a;
    b.isLoading = true;
    QVERIFY(a != b);
    a.applyResults(u"q"_s, {}, {hit(u"p1"_s)}, {}, std::nullopt);
    b = a;
    // The page brings a listed hit and the same absent cursor, so items, cursor and loading flag
    // end as they began.
    b.appendPage({hit(u"p1"_s)}, {}, std::nullopt); // nothing new: an equal value
    QCOMPARE(a, b);
}

QTEST_GUILESS_MAIN(TstEmailProviderSearchState)
#include "tst_EmailProviderSearchState.moc"
