/*
 * These tests pin down two different notions of sameness for a discard review. Its id() is the id
 * of the send entry and nothing else, while equality covers the entry, the sign-in session and the
 * provider draft together. Each table row changes one part of a copied review; the copy must then
 * be unequal to the original in every case, but keep the identity unless the entry's id changed.
 */
#include "../commands/MailCommandFixtures.h"

#include "core/drafts/EmailDraftDiscardReview.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;

namespace {

using ReviewChange = std::function<void(EmailDraftDiscardReview &)>;

// Every value except those from the shared fixtures is fixed, so the rows can rely on their
// replacement being different: a generated sign-in generation, or a revision of 64 letters b
// against the 64 letters a here.
EmailDraftDiscardReview review()
{
    MailDraftItem item;
    item.id = u"provider-draft-1"_s;
    item.accountId = u"acct-9"_s;
    item.to = {u"bob@example.com"_s};
    item.subject = u"Plan"_s;
    item.providerRevision = QString(64, u'a');
    return {failedOutlookSend(), {owner, QUuid::fromString(u"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"_s)}, item};
}

} // namespace

Q_DECLARE_METATYPE(ReviewChange)

class TstEmailDraftDiscardReview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void identityFollowsTheSendEntry_data();
    void identityFollowsTheSendEntry();
};

// The sheet is keyed by the review's identity while a confirmation acts on the whole review: a
// review that differs in anything the user saw or the sign-in it belongs to must not compare
// equal, yet one of the same send entry must keep its identity.
void TstEmailDraftDiscardReview::identityFollowsTheSendEntry_data()
{
    QTest::addColumn<ReviewChange>("change");
    QTest::addColumn<bool>("sameIdentity");

    QTest::newRow("another send entry") << ReviewChange([](auto &r) { r.entry.id = u"op-2"_s; }) << false;
    QTest::newRow("entry refreshed") << ReviewChange([](auto &r) { r.entry.revision += 1; }) << true;
    QTest::newRow("discard intent recorded")
        << ReviewChange([](auto &r) { r.entry.discardIntent = discardIntent(); }) << true;
    QTest::newRow("later sign-in") << ReviewChange([](auto &r) { r.session.generation = QUuid::createUuid(); }) << true;
    QTest::newRow("another owner") << ReviewChange([](auto &r) { r.session.owner = u"user_2:personal"_s; }) << true;
    QTest::newRow("provider draft revised")
        << ReviewChange([](auto &r) { r.item.providerRevision = QString(64, u'b'); }) << true;
    QTest::newRow("provider draft body changed")
        << ReviewChange([](auto &r) { r.item.bodyText = u"Edited elsewhere"_s; }) << true;
    QTest::newRow("another provider draft") << ReviewChange([](auto &r) { r.item.id = u"provider-draft-2"_s; }) << true;
}

void TstEmailDraftDiscardReview::identityFollowsTheSendEntry()
{
    QFETCH(ReviewChange, change);
    QFETCH(bool, sameIdentity);

    const EmailDraftDiscardReview original = review();
    QCOMPARE(original.id(), original.entry.id);
    EmailDraftDiscardReview changed = original;
    change(changed);
    QCOMPARE(changed.id() == original.id(), sameIdentity);
    // Inequality is expected in every row, even where the identity is kept. The self-comparison
    // after it rules out an equality that is false for everything.
    QVERIFY(!(changed == original));
    QCOMPARE(changed, changed);
}

QTEST_GUILESS_MAIN(TstEmailDraftDiscardReview)
#include "tst_EmailDraftDiscardReview.moc"
