/*
 * Checks how mail actions rewrite a message's labels and its unread and flagged state, and how the
 * folder labels are put back when an action is reverted. Each rule takes a message and returns a
 * changed one, which is compared with the expected labels in exact order, since kept labels hold
 * their places and added ones go to the end. Fields a rule has no business with are compared too,
 * so a stray change shows up.
 */
#include "core/model/EmailMessageLabelRules.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {
// Gives the other fields fixed, recognisable values, so that a rule that drops or alters one of
// them fails the comparison.
EmailMessageProjection messageWith(MailProvider provider, QStringList labels, bool unread = false, bool flagged = false)
{
    EmailMessageProjection message;
    message.id = u"m1"_s;
    message.provider = provider;
    message.accountId = u"acc"_s;
    message.subject = u"Lunch"_s;
    message.receivedAt = Date(1000);
    message.labels = std::move(labels);
    message.isUnread = unread;
    message.isFlagged = flagged;
    return message;
}
} // namespace

class TstEmailMessageLabelRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void appliesActions_data();
    void appliesActions();
    void marksJunk();
    void restoresMembershipLabels_data();
    void restoresMembershipLabels();
};

void TstEmailMessageLabelRules::appliesActions_data()
{
    QTest::addColumn<MailProvider>("provider");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<MailMessageAction>("action");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("unread");
    QTest::addColumn<bool>("flagged");

    const auto gmail = MailProvider::gmail, outlook = MailProvider::outlook;
    QTest::newRow("mark read removes every unread")
        << gmail << QStringList{u"unread"_s, u"work"_s, u"unread"_s} << MailMessageAction::markRead
        << QStringList{u"work"_s} << false << false;
    QTest::newRow("mark unread keeps an existing unread")
        << gmail << QStringList{u"unread"_s, u"work"_s} << MailMessageAction::markUnread
        << QStringList{u"unread"_s, u"work"_s} << true << false;
    // On Gmail a flag is held by two labels, and only the missing one is added: flagged is there
    // already, so just starred is appended.
    QTest::newRow("flag on gmail appends starred") << gmail << QStringList{u"flagged"_s} << MailMessageAction::flag
                                                   << QStringList{u"flagged"_s, u"starred"_s} << false << true;
    // On Outlook only flagged belongs to the flag, so starred stays although the message ends up
    // unflagged.
    QTest::newRow("unflag on outlook leaves starred")
        << outlook << QStringList{u"starred"_s, u"flagged"_s} << MailMessageAction::unflag << QStringList{u"starred"_s}
        << false << false;
    // Archiving matches inbox labels in normalised form, so the trailing blank, the folder path
    // and the role label all go. Trashing, in the next row, removes just the exact text inbox and
    // leaves INBOX in place.
    QTest::newRow("archive removes every inbox variant")
        << gmail << QStringList{u"INBOX "_s, u"work"_s, u"folder:Projects:Inbox"_s, u"folder-role:inbox"_s}
        << MailMessageAction::archive << QStringList{u"work"_s, u"archived"_s} << false << false;
    QTest::newRow("trash removes only the exact inbox")
        << gmail << QStringList{u"INBOX"_s, u"inbox"_s, u"work"_s} << MailMessageAction::trash
        << QStringList{u"INBOX"_s, u"work"_s, u"trash"_s} << false << false;
    // Both copies of archived go, but inbox is added once.
    QTest::newRow("unarchive of two archived")
        << gmail << QStringList{u"archived"_s, u"archived"_s} << MailMessageAction::unarchive << QStringList{u"inbox"_s}
        << false << false;
    QTest::newRow("untrash") << gmail << QStringList{u"trash"_s, u"inbox"_s} << MailMessageAction::untrash
                             << QStringList{u"inbox"_s} << false << false;
}

void TstEmailMessageLabelRules::appliesActions()
{
    QFETCH(MailProvider, provider);
    QFETCH(QStringList, labels);
    QFETCH(MailMessageAction, action);
    QFETCH(QStringList, expected);
    QFETCH(bool, unread);
    QFETCH(bool, flagged);

    // Start from the opposite state, so that a rule that leaves the flag alone is seen doing so.
    const bool startUnread =
        action == MailMessageAction::markRead || action == MailMessageAction::markUnread ? !unread : unread;
    // For unflag with false expected, the message starts flagged and the rule has to clear it. For
    // archive it starts at the expected false, and the rule must leave it so.
    const bool startFlagged =
        action == MailMessageAction::flag || action == MailMessageAction::unflag ? !flagged : flagged;
    const EmailMessageProjection message = messageWith(provider, labels, startUnread, startFlagged);
    EmailMessageProjection result = applying(message, action);
    QCOMPARE(result.labels, expected);
    QCOMPARE(result.isUnread, unread);
    QCOMPARE(result.isFlagged, flagged);
    // Puts the three fields an action may change back to their starting values; the whole-message
    // comparison then proves that nothing else was touched.
    result.labels = message.labels;
    result.isUnread = message.isUnread;
    result.isFlagged = message.isFlagged;
    QCOMPARE(result, message);
}

void TstEmailMessageLabelRules::marksJunk()
{
    EmailMessageProjection m;
    m.provider = MailProvider::gmail;
    m.isUnread = true;
    m.isFlagged = true;
    // Only the two exact inbox entries are removed, and junk is appended after what remains.
    m.labels = {u"INBOX"_s, u"inbox"_s, u"work"_s, u"inbox"_s};
    const EmailMessageProjection junk = applyingJunk(m);
    QCOMPARE(junk.labels, (QStringList{u"INBOX"_s, u"work"_s, u"junk"_s}));
    QVERIFY(junk.isUnread && junk.isFlagged);
    // INBOX is still among the labels and still reads as an inbox marker, so it is the junk label
    // that ends inbox residence.
    QVERIFY(junk.isJunkMessage() && !junk.isInboxResident());
    // Marking twice must equal marking once: a second junk label would make the two differ.
    QCOMPARE(applyingJunk(junk), junk);
}

void TstEmailMessageLabelRules::restoresMembershipLabels_data()
{
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<MailMessageAction>("action");
    QTest::addColumn<QStringList>("expected");

    // The earlier inbox label is appended after the labels kept from now, not put back in its old
    // place, so INBOX moves behind work.
    QTest::newRow("trash reverted") << QStringList{u"trash"_s, u"work"_s} << QStringList{u"INBOX"_s, u"work"_s}
                                    << MailMessageAction::trash << QStringList{u"work"_s, u"INBOX"_s};
    // Every inbox form goes from the current labels along with archived, and the earlier ones hold
    // none to bring back, so only work is left.
    QTest::newRow("archive reverted without earlier membership")
        << QStringList{u"archived"_s, u"work"_s, u"Folder Inbox"_s, u"folder-name:inbox"_s, u"folder-role:inbox"_s}
        << QStringList{u"work"_s} << MailMessageAction::archive << QStringList{u"work"_s};
    // Just the inbox labels are taken from the earlier message, spelled and repeated as they were;
    // old isn't one of them and stays out.
    QTest::newRow("archive reverted keeps earlier spelling and duplicates")
        << QStringList{u"archived"_s, u"work"_s} << QStringList{u"Inbox"_s, u"inbox"_s, u"old"_s}
        << MailMessageAction::archive << QStringList{u"work"_s, u"Inbox"_s, u"inbox"_s};
}

void TstEmailMessageLabelRules::restoresMembershipLabels()
{
    QFETCH(QStringList, current);
    QFETCH(QStringList, earlier);
    QFETCH(MailMessageAction, action);
    QFETCH(QStringList, expected);

    // The current message differs from the earlier one in subject and unread state as well, to
    // show that reverting takes only labels from the earlier one and keeps later changes.
    EmailMessageProjection message = messageWith(MailProvider::gmail, current, true);
    message.subject = u"changed since"_s;
    const EmailMessageProjection result =
        removingInboxLabels(message, messageWith(MailProvider::gmail, earlier), action);
    QCOMPARE(result.labels, expected);
    QCOMPARE(result.subject, message.subject);
    QVERIFY(result.isUnread);
}

// Runs without a GUI application object. The moc output has to be included after it because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TstEmailMessageLabelRules)
#include "tst_EmailMessageLabelRules.moc"
