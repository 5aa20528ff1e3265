#include "core/session/EmailCallbackUrlRelay.h"
#include "core/session/EmailUrlSchemeRegistration.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace halvic;

class tst_EmailCallbackUrlRelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void callbackUrlsAmongArguments();
    void secondStartHandsItsUrlToTheFirst();
    void socketIsOwnerOnlyAndTakesOverAStaleOne();
    void secondStartWithoutUrlsBringsTheFirstForward();
    void desktopEntry();
};

void tst_EmailCallbackUrlRelay::callbackUrlsAmongArguments()
{
    const QList<QUrl> urls =
        EmailCallbackUrlRelay::callbackUrls({u"/usr/bin/halvic-email"_s, u"--halvic-email-env-overrides"_s,
                                             u"COM.halvicworks.email.mac://callback?state=1"_s,
                                             u"https://example.com"_s, u"com.halvicworks.email.macx://callback"_s},
                                            u"com.halvicworks.email.mac"_s);
    QCOMPARE(urls.size(), 1);
    QCOMPARE(urls.first().host(), u"callback"_s);
    QVERIFY(EmailCallbackUrlRelay::callbackUrls({u"x://callback"_s}, QString()).isEmpty());
}

void tst_EmailCallbackUrlRelay::secondStartHandsItsUrlToTheFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"relay.socket"_s);
    EmailCallbackUrlRelay second(path);
    QVERIFY(!second.forwardToRunningInstance({QUrl(u"scheme://callback"_s)}));

    EmailCallbackUrlRelay first(path);
    QVERIFY(first.listen());
    QSignalSpy received(&first, &EmailCallbackUrlRelay::urlReceived);
    const QUrl url(u"com.halvicworks.email.mac://callback?state=a%2Bb&rotating_token_nonce=n"_s);
    // The forwarding side blocks; the listening side needs the event loop, so run it meanwhile.
    bool forwarded = false;
    QTimer::singleShot(0, this, [&] { forwarded = second.forwardToRunningInstance({url}); });
    QTRY_COMPARE(received.count(), 1);
    QVERIFY(forwarded);
    QCOMPARE(received.first().at(0).toUrl(), url);

    // Garbage lines are not URLs and are dropped.
    QLocalSocket raw;
    raw.connectToServer(path);
    QVERIFY(raw.waitForConnected(2000));
    const QUrl after(u"com.halvicworks.email.mac://callback?state=after"_s);
    raw.write("not a url at all\n::\n" + after.toEncoded() + "\n");
    raw.flush();
    // The URL written after them is the next one to arrive.
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).toUrl(), after);
}

void tst_EmailCallbackUrlRelay::secondStartWithoutUrlsBringsTheFirstForward()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"relay.socket"_s);
    EmailCallbackUrlRelay first(path);
    QVERIFY(first.listen());
    QSignalSpy activated(&first, &EmailCallbackUrlRelay::activationRequested);
    QSignalSpy received(&first, &EmailCallbackUrlRelay::urlReceived);
    EmailCallbackUrlRelay second(path);
    bool forwarded = false;
    QTimer::singleShot(0, this, [&] { forwarded = second.forwardToRunningInstance({}); });
    QTRY_COMPARE(activated.count(), 1);
    QVERIFY(forwarded);
    QCOMPARE(received.count(), 0);
}

void tst_EmailCallbackUrlRelay::socketIsOwnerOnlyAndTakesOverAStaleOne()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"relay.socket"_s);
    {
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    EmailCallbackUrlRelay relay(path);
    QVERIFY(relay.listen());
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0077, 0u);
    EmailCallbackUrlRelay another(path);
    QVERIFY(!another.listen());
}

void tst_EmailCallbackUrlRelay::desktopEntry()
{
    const QString entry = EmailUrlSchemeRegistration::desktopEntry(u"/opt/my $app/halvic\"email%"_s,
                                                                   u"com.halvicworks.email.mac"_s, u"halvic\nemail"_s);
    QVERIFY(entry.contains(u"MimeType=x-scheme-handler/com.halvicworks.email.mac;\n"_s));
    QVERIFY(entry.contains(u"Exec=\"/opt/my \\\\$app/halvic\\\\\"email%%\" %u\n"_s));
    QVERIFY(entry.contains(u"Name=halvic email\n"_s));

    QTemporaryDir dir;
    const QString folder = dir.filePath(u"applications"_s);
    QVERIFY(EmailUrlSchemeRegistration::ensureRegistered(folder, u"app.desktop"_s, u"/bin/app"_s, u"s"_s, u"App"_s));
    QVERIFY(!EmailUrlSchemeRegistration::ensureRegistered(folder, u"app.desktop"_s, u"/bin/app"_s, u"s"_s, u"App"_s));
    QVERIFY(QFile::exists(folder + u"/app.desktop"_s));
    QVERIFY(
        !EmailUrlSchemeRegistration::ensureRegistered(folder, u"../evil.desktop"_s, u"/bin/app"_s, u"s"_s, u"App"_s));
}

QTEST_GUILESS_MAIN(tst_EmailCallbackUrlRelay)
#include "tst_EmailCallbackUrlRelay.moc"
