/*
 * Pins the text form of the mail commands and the notification that carries it. toRaw() and
 * fromRaw() have to be exact inverses, since post() puts the text under the "command" key and
 * emailAppCommand() reads it back on the receiving side. Anything other than the exact text of a
 * command reads as no command at all, so a malformed notification yields an empty optional.
 */
#include "core/model/EmailAppCommand.h"
#include "foundation/NotificationCenter.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

class TstEmailAppCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyCommandRoundTripsThroughItsTextForm();
    void onlyTheExactTextNamesACommand_data();
    void onlyTheExactTextNamesACommand();
    void postSendsOneNotificationWithTheTextForm();
    void receiversIgnoreMalformedNotifications_data();
    void receiversIgnoreMalformedNotifications();
};

void TstEmailAppCommand::everyCommandRoundTripsThroughItsTextForm()
{
    QSet<QString> seen;
    // Walking the raw numbers relies on the enum having consecutive values, with sync first and
    // undoMailAction last. A command added outside that span would not be visited.
    for (int raw = int(EmailAppCommand::sync); raw <= int(EmailAppCommand::undoMailAction); ++raw) {
        const auto command = EmailAppCommand(raw);
        QCOMPARE(fromRaw<EmailAppCommand>(toRaw(command)), command);
        seen.insert(toRaw(command));
    }
    // Two commands with the same text would collapse into one entry and make the set smaller than
    // 23. Adding a command changes this number too.
    QCOMPARE(seen.size(), 23);
    QCOMPARE(toRaw(EmailAppCommand::saveThreadPDF), u"saveThreadPDF"_s);
    QCOMPARE(toRaw(EmailAppCommand::undoMailAction), u"undoMailAction"_s);
}

void TstEmailAppCommand::onlyTheExactTextNamesACommand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("names");
    QTest::newRow("exact") << u"replyAll"_s << true;
    QTest::newRow("capital first letter") << u"ReplyAll"_s << false;
    QTest::newRow("lower case") << u"replyall"_s << false;
    QTest::newRow("leading blank") << u" replyAll"_s << false;
    QTest::newRow("trailing blank") << u"replyAll "_s << false;
    // The text is matched against names; digits are not converted to the enum's numeric value.
    QTest::newRow("number of a value") << u"3"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TstEmailAppCommand::onlyTheExactTextNamesACommand()
{
    QFETCH(QString, text);
    QFETCH(bool, names);
    QCOMPARE(fromRaw<EmailAppCommand>(text).has_value(), names);
}

void TstEmailAppCommand::postSendsOneNotificationWithTheTextForm()
{
    // The observer writes to this list by reference. Being declared before `context`, it is
    // destroyed after it.
    QList<Notification> received;
    QObject context;
    NotificationCenter::defaultCenter().observe(u"HalvicEmailCommand"_s, &context,
                                                [&](const Notification &n) { received.append(n); });
    post(EmailAppCommand::archive);
    // Delivered before post() returns.
    QCOMPARE(received.size(), 1);
    QVERIFY(received.first().object.isNull());
    QCOMPARE(received.first().userInfo, (QVariantMap{{u"command"_s, u"archive"_s}}));
    QCOMPARE(emailAppCommand(received.first()), EmailAppCommand::archive);
}

void TstEmailAppCommand::receiversIgnoreMalformedNotifications_data()
{
    QTest::addColumn<QVariantMap>("userInfo");
    QTest::newRow("no user info") << QVariantMap();
    QTest::newRow("no command entry") << QVariantMap{{u"cmd"_s, u"archive"_s}};
    QTest::newRow("number") << QVariantMap{{u"command"_s, 7}};
    // QVariant could convert these bytes to the string "archive", yet the entry is refused: the
    // value must already be a string.
    QTest::newRow("bytes") << QVariantMap{{u"command"_s, "archive"_ba}};
    QTest::newRow("unknown name") << QVariantMap{{u"command"_s, u"undo"_s}};
}

void TstEmailAppCommand::receiversIgnoreMalformedNotifications()
{
    QFETCH(QVariantMap, userInfo);
    QCOMPARE(emailAppCommand(Notification{u"HalvicEmailCommand"_s, nullptr, userInfo}), std::nullopt);
}

QTEST_GUILESS_MAIN(TstEmailAppCommand)
#include "tst_EmailAppCommand.moc"
