/*
 * Checks how a message's free-form labels are read as folder membership and as the mode of a sent
 * message. Labels are first trimmed and lowercased into a set, which the folder matchers search;
 * the message's own methods must agree with those matchers. Rules built on top, such as inbox
 * residence or whether a message can be archived, combine several folders. The tables therefore
 * pair labels with the folders, flags or mode expected from them.
 */
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Fills in just the id and labels, so what the tests read from the message follows from its labels
// and the type's defaults.
EmailMessageProjection messageWith(const QStringList &labels)
{
    EmailMessageProjection message;
    message.id = u"m"_s;
    message.labels = labels;
    return message;
}

// Folders named by a matcher, written as one letter each: i(nbox) t(rash) a(rchive) s(ent) j(unk).
QString matchedFolders(const QStringList &labels)
{
    // The matchers take the normalised set, not the raw labels; mixed-case input such as SPAM is
    // lowercased here first.
    const QSet<QString> set = EmailMessageProjection::normalizedLabelSet(labels);
    QString folders;
    // The order of these checks fixes the order of the letters, so expected strings must follow
    // it: inbox, trash and junk together give "itj", whatever the order of the labels.
    if (EmailMessageProjection::containsInboxLabel(set))
        folders += u'i';
    if (EmailMessageProjection::containsTrashLabel(set))
        folders += u't';
    if (EmailMessageProjection::containsArchiveLabel(set))
        folders += u'a';
    if (EmailMessageProjection::containsSentLabel(set))
        folders += u's';
    if (EmailMessageProjection::containsJunkLabel(set))
        folders += u'j';
    return folders;
}

// Turns a missing mode into the word none, so that one text column can hold both outcomes.
QString modeText(std::optional<EmailSentMessageMode> mode)
{
    return mode ? toRaw(*mode) : u"none"_s;
}

} // namespace

class TstEmailLabelRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void normalisesLabels();
    void matchesFolderVocabulary_data();
    void matchesFolderVocabulary();
    void derivesMembership_data();
    void derivesMembership();
    void readsSentMode_data();
    void readsSentMode();
    void sentModeRawValuesKeepTheirCase();
};

void TstEmailLabelRules::normalisesLabels()
{
    const QSet<QString> set =
        EmailMessageProjection::normalizedLabelSet({u" INBOX\n"_s, u"Inbox"_s, u"\u00A0Work\t"_s, u""_s});
    // The two spellings of inbox fall together into one entry, and the no-break space before Work
    // is trimmed like an ordinary blank. The extra parentheses keep the macro from splitting its
    // argument at the commas inside the braces.
    QCOMPARE(set, (QSet<QString>{u"inbox"_s, u"work"_s, u""_s}));
    // Only the ends are trimmed.
    QCOMPARE(EmailMessageProjection::normalizedLabelSet({u"Folder  Inbox"_s}), QSet<QString>{u"folder  inbox"_s});
}

void TstEmailLabelRules::matchesFolderVocabulary_data()
{
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("folders");
    QTest::newRow("mixed-case folder name") << QStringList{u"Folder-Name:Inbox"_s} << u"i"_s;
    // The folder-name form is compared whole: a nested path that merely ends in inbox doesn't
    // count.
    QTest::newRow("nested name is no member") << QStringList{u"folder-name:work/inbox"_s} << QString();
    QTest::newRow("folder path") << QStringList{u"folder:Projects:Inbox"_s} << u"i"_s;
    QTest::newRow("folder path itself") << QStringList{u"folder:inbox"_s} << u"i"_s;
    // In a folder path the last part must be the whole folder name, so the colon before it
    // matters: folder:Projects:Inbox matches, folder:myinbox doesn't.
    QTest::newRow("path without colon before ending") << QStringList{u"folder:myinbox"_s} << QString();
    QTest::newRow("folder phrase") << QStringList{u"Folder Deleted Items"_s} << u"t"_s;
    QTest::newRow("deleted items path") << QStringList{u"folder:Mail:DeletedItems"_s} << u"t"_s;
    // This label ends in :deleteditems just like the path above, so the ending alone isn't enough
    // to match. The role form has its own accepted names: folder-role:junk counts as junk further
    // down, but folder-role:spam doesn't.
    QTest::newRow("no role member for deleted items") << QStringList{u"folder-role:deleteditems"_s} << QString();
    QTest::newRow("archived") << QStringList{u"Archived"_s} << u"a"_s;
    QTest::newRow("archive role") << QStringList{u"folder-role:archive"_s} << u"a"_s;
    QTest::newRow("local sent marker") << QStringList{u"local-sent"_s} << u"s"_s;
    QTest::newRow("sent path") << QStringList{u"folder:x:sent"_s} << u"s"_s;
    QTest::newRow("spam") << QStringList{u"SPAM"_s} << u"j"_s;
    QTest::newRow("spam path") << QStringList{u"folder:a:spam"_s} << u"j"_s;
    QTest::newRow("no role member for spam") << QStringList{u"folder-role:spam"_s} << QString();
    QTest::newRow("junk role") << QStringList{u"folder-role:junk"_s} << u"j"_s;
    QTest::newRow("several") << QStringList{u"inbox"_s, u"trash"_s, u"folder junk"_s} << u"itj"_s;
    QTest::newRow("unknown label") << QStringList{u"important"_s} << QString();
}

// Asks each question twice, through the static matchers on the set and through the message's
// methods on the same labels, so the two can't drift apart unnoticed.
void TstEmailLabelRules::matchesFolderVocabulary()
{
    QFETCH(QStringList, labels);
    QFETCH(QString, folders);
    QCOMPARE(matchedFolders(labels), folders);
    const EmailMessageProjection message = messageWith(labels);
    QCOMPARE(message.hasInboxMarker(), folders.contains(u'i'));
    QCOMPARE(message.isTrashMessage(), folders.contains(u't'));
    QCOMPARE(message.isArchivedMessage(), folders.contains(u'a'));
    QCOMPARE(message.isSentMessage(), folders.contains(u's'));
    QCOMPARE(message.isJunkMessage(), folders.contains(u'j'));
}

void TstEmailLabelRules::derivesMembership_data()
{
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<bool>("inboxResident");
    QTest::addColumn<bool>("archivable");
    QTest::addColumn<bool>("unarchivable");
    QTest::addColumn<bool>("threadInbox");
    // Labels that name no known folder count as inbox, for the message and for the thread. Such a
    // message still can't be archived, because that needs an actual inbox label.
    QTest::newRow("no labels") << QStringList{} << true << false << false << true;
    QTest::newRow("unrecognised only") << QStringList{u"folder-role:spam"_s} << true << false << false << true;
    QTest::newRow("inbox") << QStringList{u"INBOX"_s} << true << true << false << true;
    QTest::newRow("sent and inbox") << QStringList{u"sent"_s, u"inbox"_s} << true << false << false << true;
    QTest::newRow("sent alone") << QStringList{u"sent"_s} << false << false << false << false;
    // Archive beside inbox ends residence, yet the message can be both archived and unarchived,
    // since it carries both markers. Sent or junk beside archive rules out unarchiving, as the
    // rows below show.
    QTest::newRow("archive and inbox") << QStringList{u"archive"_s, u"inbox"_s} << false << true << true << true;
    QTest::newRow("archive alone") << QStringList{u"archive"_s} << false << false << true << false;
    QTest::newRow("archive and sent") << QStringList{u"archive"_s, u"sent"_s} << false << false << false << false;
    // The two views part here: trash or junk takes the message out of the inbox, while the thread
    // rule still answers yes because an inbox label is present.
    QTest::newRow("trash and inbox") << QStringList{u"trash"_s, u"inbox"_s} << false << false << false << true;
    QTest::newRow("junk and inbox") << QStringList{u"junk"_s, u"inbox"_s} << false << false << false << true;
    QTest::newRow("junk alone") << QStringList{u"spam"_s} << false << false << false << false;
    QTest::newRow("archive and junk") << QStringList{u"archive"_s, u"junk"_s} << false << false << false << false;
}

void TstEmailLabelRules::derivesMembership()
{
    QFETCH(QStringList, labels);
    QFETCH(bool, inboxResident);
    QFETCH(bool, archivable);
    QFETCH(bool, unarchivable);
    QFETCH(bool, threadInbox);
    const EmailMessageProjection message = messageWith(labels);
    QCOMPARE(message.isInboxResident(), inboxResident);
    QCOMPARE(message.isArchivableInboxMessage(), archivable);
    QCOMPARE(message.isUnarchivableMessage(), unarchivable);
    // The thread rule is static and takes the raw label list, so mixed-case labels such as INBOX
    // go in as they stand.
    QCOMPARE(EmailThreadProjection::defaultIsInboxThread(labels), threadInbox);
}

void TstEmailLabelRules::readsSentMode_data()
{
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("mode");
    QTest::newRow("no labels") << QStringList{} << u"none"_s;
    QTest::newRow("reply") << QStringList{u"sent"_s, u"sent-mode:reply"_s} << u"reply"_s;
    QTest::newRow("reply all, any case") << QStringList{u"Sent-Mode:ReplyAll"_s} << u"replyAll"_s;
    QTest::newRow("forward, trimmed ends") << QStringList{u"  sent-mode:forward\n"_s} << u"forward"_s;
    // Only the ends of the whole label are trimmed, so the blank after the colon stays in the
    // rest, which then names no mode.
    QTest::newRow("inner blank kept") << QStringList{u"sent-mode: ReplyAll"_s} << u"none"_s;
    QTest::newRow("empty rest") << QStringList{u"sent-mode:"_s} << u"none"_s;
    QTest::newRow("unknown rest") << QStringList{u"sent-mode:reply-all"_s} << u"none"_s;
    QTest::newRow("without the colon") << QStringList{u"sent-mode-reply"_s} << u"none"_s;
}

void TstEmailLabelRules::readsSentMode()
{
    QFETCH(QStringList, labels);
    QFETCH(QString, mode);
    QCOMPARE(modeText(messageWith(labels).sentMode()), mode);
}

void TstEmailLabelRules::sentModeRawValuesKeepTheirCase()
{
    // Labels are lowercased before they are read; the stored raw value keeps its capital A.
    QCOMPARE(fromRaw<EmailSentMessageMode>(u"replyAll"_s), std::optional(EmailSentMessageMode::replyAll));
    // A label Sent-Mode:ReplyAll is lowercased to replyall, which fromRaw refuses. Reading the
    // mode from a label therefore can't consist of passing that lowered rest to fromRaw.
    QCOMPARE(fromRaw<EmailSentMessageMode>(u"replyall"_s), std::nullopt);
    QCOMPARE(fromRaw<EmailSentMessageMode>(u"forward"_s), std::optional(EmailSentMessageMode::forward));
}

QTEST_GUILESS_MAIN(TstEmailLabelRules)
#include "tst_EmailLabelRules.moc"
