/*
 * Checks the generated mailboxes: the switches that turn the performance fixture on and set its
 * size, the uniform fixture itself, a more varied mailbox for measurements, and a small sample
 * workspace. The switch tests pass arguments and environment in as plain values, so the real
 * process environment plays no part. The other tests generate snapshots for a fixed moment and
 * compare counts, ids, ages and order with exact figures or, for the realistic mailbox, with
 * ranges. Both large generators are run twice and must give equal snapshots, because exact figures
 * need reproducible data.
 */
#include "RealisticMailbox.h"
#include "core/model/EmailFixtureData.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
namespace fixture = halvic::EmailFixtureData;

namespace {
const Date kNow(800000000.0);
// Environment values take effect only when this argument is present. The rows pass it to open that
// way and leave it out to check that it stays closed.
const QString kGate = u"--halvic-email-env-overrides"_s;
const QString kCountPrefix = u"--halvic-email-ui-performance-thread-count="_s;
using Environment = QHash<QString, QString>;

qint64 sentCount(const EmailWorkspaceSnapshot &snapshot)
{
    return std::count_if(snapshot.messages.cbegin(), snapshot.messages.cend(),
                         [](const EmailMessageProjection &m) { return m.labels.contains(u"sent"_s); });
}
} // namespace

class TstEmailFixtureData : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void launchSwitch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<bool>("enabled");
        const Environment on{{u"HALVIC_EMAIL_UI_PERFORMANCE_FIXTURE"_s, u"1"_s}};
        QTest::newRow("nothing") << QStringList{u"app"_s} << Environment() << false;
        QTest::newRow("argument") << QStringList{u"app"_s, u"--halvic-email-ui-performance-fixture"_s} << Environment()
                                  << true;
        QTest::newRow("environment without gate") << QStringList{u"app"_s} << on << false;
        QTest::newRow("environment behind gate") << QStringList{u"app"_s, kGate} << on << true;
        // The value must be exactly "1"; the leading blank is not trimmed, so the fixture stays
        // off.
        QTest::newRow("environment value not 1")
            << QStringList{u"app"_s, kGate} << Environment{{u"HALVIC_EMAIL_UI_PERFORMANCE_FIXTURE"_s, u" 1"_s}}
            << false;
    }

    void launchSwitch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Environment, environment);
        QFETCH(bool, enabled);
        QCOMPARE(fixture::isPerformanceFixtureLaunchEnabled(arguments, environment), enabled);
    }

    // The count is limited to the range 1 to 25,000, and 1,000 applies when no usable number is
    // found. So 0 and -5 become 1, and 99999 becomes 25,000.
    void threadCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<qint64>("count");
        const Environment env{{u"HALVIC_EMAIL_UI_PERFORMANCE_THREAD_COUNT"_s, u"40"_s}};
        QTest::newRow("default") << QStringList() << Environment() << qint64(1000);
        QTest::newRow("zero") << QStringList{kCountPrefix + u"0"_s} << Environment() << qint64(1);
        QTest::newRow("negative") << QStringList{kCountPrefix + u"-5"_s} << Environment() << qint64(1);
        QTest::newRow("too many") << QStringList{kCountPrefix + u"99999"_s} << Environment() << qint64(25000);
        QTest::newRow("plus sign") << QStringList{kCountPrefix + u"+30"_s} << Environment() << qint64(30);
        // An argument that is not a number does not end the search: with the gate present, the
        // environment's 40 is used next.
        QTest::newRow("letters fall to gated environment")
            << QStringList{kGate, kCountPrefix + u"abc"_s} << env << qint64(40);
        QTest::newRow("empty without gate") << QStringList{kCountPrefix} << env << qint64(1000);
        // The search stops at the first argument with the prefix. "x" cannot be read, and the
        // valid 7 after it is not tried, so the default applies.
        QTest::newRow("only the first argument counts")
            << QStringList{kCountPrefix + u"x"_s, kCountPrefix + u"7"_s} << Environment() << qint64(1000);
        QTest::newRow("unusable environment")
            << QStringList{kGate} << Environment{{u"HALVIC_EMAIL_UI_PERFORMANCE_THREAD_COUNT"_s, u"many"_s}}
            << qint64(1000);
    }

    void threadCount()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Environment, environment);
        QFETCH(qint64, count);
        // This row has an environment value but no gate, so a notice is logged. It has to be
        // announced before the call that logs it, and ignoreMessage() fails the test if the
        // message does not appear, so the row checks the notice as well as the count.
        if (QByteArray(QTest::currentDataTag()) == "empty without gate")
            QTest::ignoreMessage(
                QtInfoMsg,
                "Ignoring HALVIC_EMAIL_* environment overrides: launch arguments lack --halvic-email-env-overrides.");
        QCOMPARE(fixture::performanceFixtureThreadCount(arguments, environment), count);
    }

    void mailboxSizes_data()
    {
        QTest::addColumn<qint64>("threads");
        QTest::addColumn<qint64>("messages");
        QTest::addColumn<qint64>("sent");
        QTest::newRow("default size") << qint64(1000) << qint64(1450) << qint64(77);
        // The -1 means that the number of sent messages is not compared for this size.
        QTest::newRow("largest size") << qint64(25000) << qint64(36217) << qint64(-1);
    }

    void mailboxSizes()
    {
        QFETCH(qint64, threads);
        QFETCH(qint64, messages);
        QFETCH(qint64, sent);
        const EmailWorkspaceSnapshot snapshot = fixture::largeMailboxSnapshot(threads, kNow);
        QCOMPARE(snapshot.threads.size(), threads);
        QCOMPARE(snapshot.messages.size(), messages);
        if (sent >= 0)
            QCOMPARE(sentCount(snapshot), sent);
        QVERIFY(std::all_of(snapshot.threads.cbegin(), snapshot.threads.cend(),
                            [](const auto &t) { return t.isInboxThread; }));
        QCOMPARE(fixture::largeMailboxSnapshot(threads, kNow), snapshot); // deterministic
    }

    void threadZero()
    {
        // A request for 0 threads is raised to 1, so what comes back is the first thread in full:
        // message-0 and three replies.
        const EmailWorkspaceSnapshot snapshot = fixture::largeMailboxSnapshot(0, kNow);
        QCOMPARE(snapshot.threads.size(), 1);
        QCOMPARE(snapshot.messages.size(), 4);
        const EmailMessageProjection &first = snapshot.messages.at(0);
        QCOMPARE(first.id, u"gmail:performance-fixture:fixture-thread-0000:message-0"_s);
        QVERIFY(first.isUnread && first.isFlagged);
        QCOMPARE(first.labels.mid(first.labels.size() - 4),
                 (QStringList{u"has-attachment"_s, u"starred"_s, u"unread"_s, u"stale"_s}));
        QCOMPARE(first.ccRecipients.size(), 1);
        QCOMPARE(first.attachmentHints, QStringList{u"fixture-attachment-0.pdf"_s});
        // 691,200 seconds are eight days, which explains why thread 0 stands near the end of the
        // order expected in threadDetails().
        QCOMPARE(kNow.secondsSince(first.receivedAt), 691200.0);
        for (int j = 1; j < 4; ++j) {
            const EmailMessageProjection &reply = snapshot.messages.at(j);
            QVERIFY(reply.labels.contains(u"sent"_s));
            // The difference is positive, so the sent replies are older than message-0: they lie
            // 660, 1,320 and 1,980 seconds before it, and the message at index 0 is the newest.
            QCOMPARE(first.receivedAt.secondsSince(reply.receivedAt), 660.0 * j);
            QCOMPARE(reply.subject.toString(), u"Re: "_s + first.subject.toString());
        }
        const EmailThreadProjection &thread = snapshot.threads.at(0);
        QCOMPARE(thread.id, u"gmail:performance-fixture:fixture-thread-0000"_s);
        QCOMPARE(thread.messageIDs.size(), 4);
        QCOMPARE(thread.attachmentCount, 1);
        QCOMPARE(snapshot.syncRuns.size(), 1);
        QCOMPARE(snapshot.syncRuns.at(0).id, u"performance-fixture:gmail"_s);
    }

    void threadDetails()
    {
        const EmailWorkspaceSnapshot snapshot = fixture::largeMailboxSnapshot(30, kNow);
        const auto message = [&](int i) {
            // Ids hold the thread number padded to four digits, so 1 becomes 0001. The argument
            // has to be one of the 30 threads generated above, 0 to 29.
            const QString id =
                u"gmail:performance-fixture:fixture-thread-"_s + QString::asprintf("%04d", i) + u":message-0"_s;
            return *std::find_if(snapshot.messages.cbegin(), snapshot.messages.cend(),
                                 [&](const auto &m) { return m.id == id; });
        };
        QCOMPARE(message(1).labels.size(), 7);
        QVERIFY(!message(1).isFlagged && !message(1).isUnread);
        QCOMPARE(kNow.secondsSince(message(1).receivedAt), 193.0);
        QCOMPARE(message(1).subject, u"Fixture project update 0001: integration status"_s);
        QCOMPARE(message(2).attachmentHints, QStringList{u"fixture-receipt-2.pdf"_s});
        QVERIFY(message(4).attachmentHints.isEmpty());
        QCOMPARE(message(28).attachmentHints, QStringList{u"fixture-invite-28.ics"_s});

        QStringList order;
        // mid(15) cuts off "fixture-thread-", which is 15 characters long, and leaves the four
        // digits.
        for (const auto &thread : snapshot.threads)
            order.append(thread.providerThreadId.mid(15));
        // Threads 1 to 28 stand in the order of their numbers, with 0 and 29 behind them. Thread 1
        // is 193 seconds old and thread 0 eight days, which fits a list that runs from newest to
        // oldest.
        QStringList expected;
        for (int i = 1; i <= 28; ++i)
            expected.append(QString::asprintf("%04d", i));
        expected << u"0000"_s << u"0029"_s;
        QCOMPARE(order, expected);
    }

    // The measurements' mailbox must not intern as well as the uniform fixture: it is what the
    // speed figures are given on.
    void realisticMailboxShape_data()
    {
        QTest::addColumn<qint64>("messages");
        QTest::newRow("2,000") << qint64(2000);
        QTest::newRow("30,000") << qint64(30000);
    }

    void realisticMailboxShape()
    {
        QFETCH(qint64, messages);
        const EmailWorkspaceSnapshot snapshot = fixture::realisticMailboxSnapshot(messages, kNow);
        QCOMPARE(snapshot.messages.size(), messages);
        QCOMPARE(fixture::realisticMailboxSnapshot(messages, kNow), snapshot); // deterministic

        QSet<QString> senders, domains, previews;
        qsizetype bare = 0, named = 0, generic = 0, html = 0, attachments = 0, shortPreviews = 0;
        for (const EmailMessageProjection &m : snapshot.messages) {
            senders.insert(m.sender);
            const qsizetype open = m.sender.lastIndexOf(u'<');
            const QString address = open < 0 ? m.sender : m.sender.mid(open + 1).chopped(1);
            QVERIFY2(address.count(u'@') == 1, qPrintable(m.sender));
            domains.insert(address.section(u'@', 1));
            (open < 0 ? bare : named) += 1;
            if (address.startsWith(u"no-reply@"_s) || address.startsWith(u"notifications@"_s)
                || address.startsWith(u"newsletter@"_s) || address.startsWith(u"support@"_s))
                ++generic;
            const QString preview = m.bodyPreview.toUtf8Text().toString();
            // A body preview that differs from the snippet is taken as the sign of an HTML
            // message; no field is read that says so directly.
            if (preview != m.snippet.toString())
                ++html;
            if (m.snippet.toString().size() < 60)
                ++shortPreviews;
            previews.insert(m.snippet.toString());
            attachments += m.hasAttachments ? 1 : 0;
            QCOMPARE(m.hasAttachments, !m.attachmentHints.isEmpty());
        }
        // Shares let the same limits hold for both sizes. With 2,000 messages, more than 100 must
        // have a bare sender address, and the generic senders must number between 200 and 1,200.
        const auto share = [&](qsizetype count) { return double(count) / double(messages); };
        // Distinct senders and domains are not expected to grow in step with the mailbox, so they
        // have fixed minimums: 200 and 100 for the smaller size, 500 and 200 for the larger. A
        // failure prints the measured count.
        QVERIFY2(senders.size() >= (messages >= 30000 ? 500 : 200), qPrintable(QString::number(senders.size())));
        QVERIFY2(domains.size() >= (messages >= 30000 ? 200 : 100), qPrintable(QString::number(domains.size())));
        QVERIFY(share(bare) > 0.05 && share(named) > 0.5);
        QVERIFY(share(generic) > 0.1 && share(generic) < 0.6);
        QVERIFY2(share(html) > 0.15 && share(html) < 0.7, qPrintable(QString::number(share(html))));
        QVERIFY(share(attachments) > 0.04 && share(attachments) < 0.25);
        QVERIFY(share(shortPreviews) < 0.1);
        QVERIFY(share(qsizetype(previews.size())) > 0.99);

        QSet<QString> subjects;
        qsizetype single = 0, longest = 0;
        for (const EmailThreadProjection &t : snapshot.threads) {
            subjects.insert(t.subject.toString());
            single += t.messageIDs.size() == 1 ? 1 : 0;
            longest = std::max(longest, t.messageIDs.size());
        }
        // From here on the shares refer to threads, not messages. Single-message threads must be
        // common without being everything, and at least one conversation needs ten messages or
        // more.
        const double threads = double(snapshot.threads.size());
        QVERIFY(double(subjects.size()) / threads > 0.9);
        QVERIFY2(double(single) / threads > 0.4 && double(single) / threads < 0.85,
                 qPrintable(QString::number(double(single) / threads)));
        QVERIFY(longest >= 10);
        // Two accounts of two providers, as the list shows them.
        QSet<QString> accounts;
        for (const EmailThreadProjection &t : snapshot.threads)
            accounts.insert(t.accountId);
        QCOMPARE(accounts.size(), 2);
    }

    void sampleWorkspace()
    {
        const EmailWorkspaceSnapshot snapshot = fixture::initialSnapshot(kNow);
        QCOMPARE(snapshot.threads.size(), 4);
        QCOMPARE(snapshot.messages.size(), 4);
        QCOMPARE(snapshot.drafts.size(), 1);
        QCOMPARE(snapshot.messages.at(0).id, u"gmail:sample:renewal:1"_s);
        QCOMPARE(snapshot.messages.at(0).providerMessageId.toString(), u"1"_s);
        QCOMPARE(snapshot.messages.at(2).attachmentHints, QStringList{u"attachment"_s});
        QVERIFY(std::all_of(snapshot.threads.cbegin(), snapshot.threads.cend(),
                            [](const auto &t) { return t.isInboxThread; }));
        QCOMPARE(snapshot.drafts.at(0).subject, u"Re: "_s + snapshot.threads.at(0).subject.toString());
        QCOMPARE(kNow.secondsSince(snapshot.drafts.at(0).updatedAt), 900.0);

        const EmailBackendAccount account = fixture::performanceFixtureConnection(kNow);
        QCOMPARE(account.id, u"performance-fixture"_s);
        QCOMPARE(account.lastSyncAt, kNow);
        // .invalid is a top-level domain reserved for names that must not resolve, so the
        // fixture's address cannot belong to a real mailbox.
        QVERIFY(account.email.endsWith(u".invalid"_s));
    }
};

// The test class is declared in this .cpp file, so the code that moc generates for it is included
// after it. The main function made here starts no GUI.
QTEST_GUILESS_MAIN(TstEmailFixtureData)
#include "tst_EmailFixtureData.moc"
