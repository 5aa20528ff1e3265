/*
 * Checks how a second start of the program hands its callback URLs to the first over a local Unix
 * socket, with two relay objects in one process playing the two starts. The listening relay
 * answers with signals from the event loop, so forwarding is started from a timer while QTRY
 * macros spin that loop. Tests about other users fork a child that drops from root to "nobody" and
 * reports through a pipe. The last test covers the desktop entry text and its registration in a
 * folder.
 */
#include "SkipOutsideCI.h"
#include "core/session/EmailCallbackUrlRelay.h"
#include "core/session/EmailUrlSchemeRegistration.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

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
    void onlyPrivateFoldersHoldTheSocket();
    void defaultSocketIsInAPrivateFolder();
    void listenerOfAnotherUserGetsNothing();
    void connectionOfAnotherUserIsRefused();
    void desktopEntry();
};

void tst_EmailCallbackUrlRelay::callbackUrlsAmongArguments()
{
    // Only the third argument survives. The path and the flag have no matching scheme, https is
    // another scheme, and the trailing "macx" shows that the whole scheme must match, not just its
    // start. The upper-case "COM" still matches.
    const QList<QUrl> urls =
        EmailCallbackUrlRelay::callbackUrls({u"/usr/bin/halvic-email"_s, u"--halvic-email-env-overrides"_s,
                                             u"COM.halvicworks.email.mac://callback?state=1"_s,
                                             u"https://example.com"_s, u"com.halvicworks.email.macx://callback"_s},
                                            u"com.halvicworks.email.mac"_s);
    QCOMPARE(urls.size(), 1);
    QCOMPARE(urls.first().host(), u"callback"_s);
    // An empty scheme matches nothing, even when an argument is a well-formed URL.
    QVERIFY(EmailCallbackUrlRelay::callbackUrls({u"x://callback"_s}, QString()).isEmpty());
}

void tst_EmailCallbackUrlRelay::secondStartHandsItsUrlToTheFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"relay.socket"_s);
    EmailCallbackUrlRelay second(path);
    // Nothing listens at the path yet, and the false result is how a start learns that there is no
    // other instance to hand its URLs to.
    QVERIFY(!second.forwardToRunningInstance({QUrl(u"scheme://callback"_s)}));

    EmailCallbackUrlRelay first(path);
    QVERIFY(first.listen());
    QSignalSpy received(&first, &EmailCallbackUrlRelay::urlReceived);
    // QUrl keeps %2B and a plain plus sign apart, so the comparison below fails if the query is
    // decoded anywhere on its way.
    const QUrl url(u"com.halvicworks.email.mac://callback?state=a%2Bb&rotating_token_nonce=n"_s);
    // The forwarding side blocks; the listening side needs the event loop, so run it meanwhile.
    bool forwarded = false;
    // The zero timer fires only once QTRY_COMPARE spins the loop, which also delivers the socket
    // events of `first`. Capturing by reference works because `forwarded` and `url` outlive that
    // loop.
    QTimer::singleShot(0, this, [&] { forwarded = second.forwardToRunningInstance({url}); });
    QTRY_COMPARE(received.count(), 1);
    QVERIFY(forwarded);
    QCOMPARE(received.first().at(0).toUrl(), url);

    // Garbage lines are not URLs and are dropped.
    QLocalSocket raw;
    // A bare socket writes the wire format by hand: one encoded URL per line, each ended by a
    // newline.
    raw.connectToServer(path);
    QVERIFY(raw.waitForConnected(2000));
    const QUrl after(u"com.halvicworks.email.mac://callback?state=after"_s);
    raw.write("not a url at all\n::\n" + after.toEncoded() + "\n");
    raw.flush();
    // The URL written after them is the next one to arrive.
    QTRY_COMPARE(received.count(), 2);
    // Index 1 is the second signal since the spy was made. Had either garbage line been passed on,
    // it would sit here instead.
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
    // An empty list still connects and reports success. The listener turns a connection that
    // brought no URL into activationRequested, and urlReceived stays silent.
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
        // A plain file stands for what an earlier run left behind. Binding to an existing name
        // fails, so listen() has to clear it first.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    EmailCallbackUrlRelay relay(path);
    QVERIFY(relay.listen());
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask keeps the group and other bits: 0600 gives 0, while 0755 would give 055 and fail.
    QCOMPARE(info.st_mode & 0077, 0u);
    // Taking over a stale name must not go as far as stealing a live one: while `relay` still
    // listens, a second listen() on its path fails.
    EmailCallbackUrlRelay another(path);
    QVERIFY(!another.listen());
}

namespace {

// The uid and gid of "nobody", or nothing when this process cannot act as another user.
std::optional<std::pair<uid_t, gid_t>> otherUser()
{
    // The callers switch uid or give a folder away with chown, and both need root.
    if (::geteuid() != 0)
        return std::nullopt;
    // getpwnam returns a pointer to storage that a later call may overwrite, so the two ids are
    // copied out. A "nobody" with uid 0 would be the same user as this process and prove nothing.
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0)
        return std::nullopt;
    return std::pair(nobody->pw_uid, nobody->pw_gid);
}

sockaddr_un socketAddress(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying stops one byte before the end of sun_path, so the zeroed array always leaves a
    // terminating null.
    std::memcpy(address.sun_path, path.constData(), std::min(size_t(path.size()), sizeof address.sun_path - 1));
    return address;
}

// The one byte a child process reports through `fd` (made non-blocking), once it has; -1
// when it ended without reporting. Then the child is reaped (unless it was already).
std::optional<int> reported(int fd, pid_t child)
{
    unsigned char value = 0;
    // EAGAIN means that the child still holds the pipe open and has written nothing. End of file
    // gives 0, but only when every write end is closed, so the parent must close its own copy
    // before it polls.
    const ssize_t n = ::read(fd, &value, 1);
    if (n < 0 && errno == EAGAIN)
        return std::nullopt;
    ::waitpid(child, nullptr, 0);
    return n == 1 ? int(value) : -1;
}

} // namespace

void tst_EmailCallbackUrlRelay::onlyPrivateFoldersHoldTheSocket()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"relay"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + u"/relay.socket"_s;
    const QByteArray encoded = QFile::encodeName(folder);

    // The mode is set explicitly because the one mkpath leaves depends on the umask.
    QVERIFY(::chmod(encoded.constData(), 0700) == 0);
    QVERIFY(EmailCallbackUrlRelay::isPrivateFolder(folder));
    {
        EmailCallbackUrlRelay relay(path);
        QVERIFY(relay.listen());
    }
    // Clears whatever is left at the path, so that the exists() check in the loop below speaks
    // only for the relay made there.
    QFile::remove(path);

    // Readable or writable by others, shared like /tmp, or a link: neither side uses it.
    for (const mode_t mode : {mode_t(0777), mode_t(01777), mode_t(0750), mode_t(0705)}) {
        // Each mode leaves some bit of 0077 set: 0750 gives 050 for the group and 0705 gives 05
        // for others. The sticky bit in 01777 does not make up for that.
        QVERIFY(::chmod(encoded.constData(), mode) == 0);
        QVERIFY2(!EmailCallbackUrlRelay::isPrivateFolder(folder), qPrintable(QString::number(mode, 8)));
        EmailCallbackUrlRelay relay(path);
        QVERIFY(!relay.listen());
        // Forwarding is refused as well as listening, since a socket in such a folder could belong
        // to anyone.
        QVERIFY(!relay.forwardToRunningInstance({QUrl(u"scheme://callback?state=s"_s)}));
        QVERIFY(!QFile::exists(path));
    }
    // Back to the accepted mode, so that the refusals below can come only from the link. Its
    // target would pass, which shows that the link itself is examined.
    QVERIFY(::chmod(encoded.constData(), 0700) == 0);
    const QString link = dir.filePath(u"link"_s);
    QVERIFY(QFile::link(folder, link));
    QVERIFY(!EmailCallbackUrlRelay::isPrivateFolder(link));
    QVERIFY(!EmailCallbackUrlRelay(link + u"/relay.socket"_s).listen());
    QVERIFY(!EmailCallbackUrlRelay::isPrivateFolder(dir.filePath(u"missing"_s)));

    if (const auto other = otherUser()) {
        // The mode stays 0700 here, so the foreign owner alone causes the refusal.
        QVERIFY(::chown(encoded.constData(), other->first, other->second) == 0);
        QVERIFY(!EmailCallbackUrlRelay::isPrivateFolder(folder));
        QVERIFY(!EmailCallbackUrlRelay(path).listen());
    }
}

void tst_EmailCallbackUrlRelay::defaultSocketIsInAPrivateFolder()
{
    QTemporaryDir dir;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // The QtTest macros leave the function with a return when they fail. The guard puts the
    // variables back on that path too, so later tests do not inherit them.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("XDG_CACHE_HOME", savedCache);
    });
    const QString runtime = dir.filePath(u"runtime"_s);
    QVERIFY(QDir().mkpath(runtime));
    // Set before the first call, so that the fallback folder lands inside the temporary one and
    // not in the user's real cache.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(u"cache"_s)));

    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QCOMPARE(QFileInfo(EmailCallbackUrlRelay::defaultSocketPath()).absolutePath(), runtime);

    // A runtime folder others may use, or none: a folder of our own, made private.
    const QString own = dir.filePath(u"cache/halvic-email"_s);
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0777) == 0);
    // The first pass has to create the fallback folder, as nothing else here does. The second
    // finds it already there and must accept it.
    for (const QByteArray &value : {QFile::encodeName(runtime), QByteArray()}) {
        qputenv("XDG_RUNTIME_DIR", value);
        const QString path = EmailCallbackUrlRelay::defaultSocketPath();
        QCOMPARE(QFileInfo(path).absolutePath(), own);
        QVERIFY(QFileInfo(path).fileName().startsWith(u"halvic-email-"_s));
        QVERIFY(EmailCallbackUrlRelay::isPrivateFolder(own));
    }
    // Our folder opened up by someone: refused, never loosened or used.
    QVERIFY(::chmod(QFile::encodeName(own).constData(), 0755) == 0);
    // XDG_RUNTIME_DIR is still empty from the last pass, so the opened folder is the only
    // candidate left and the result is an empty path.
    QCOMPARE(EmailCallbackUrlRelay::defaultSocketPath(), QString());
    QVERIFY(!EmailCallbackUrlRelay().listen());
}

void tst_EmailCallbackUrlRelay::listenerOfAnotherUserGetsNothing()
{
    const auto other = otherUser();
    if (!other)
        HALVIC_SKIP_OUTSIDE_CI("needs root to run a listener as another user");
    QTemporaryDir dir;
    const QString path = dir.filePath(u"relay.socket"_s);
    const QByteArray encoded = QFile::encodeName(path);
    // The pipe carries two messages from the child: "r" once it listens, then one byte with the
    // count.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Another user's listener at the relay's path: bound here, then listening as nobody,
        // so that the peer credentials name nobody. It reports the count of bytes it got.
        ::close(ready[0]);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = socketAddress(encoded);
        // The order matters. bind needs root because QTemporaryDir lets only its owner in, and
        // setgid comes before setuid because the process may no longer change its group once it
        // has given up root.
        if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::setgid(other->second) != 0 || ::setuid(other->first) != 0 || ::listen(listener, 1) != 0) {
            ::_exit(254);
        }
        ::alarm(20);
        (void)!::write(ready[1], "r", 1);
        // The alarm set above bounds this wait. If it ends the child, the pipe closes without a
        // count and the parent reads -1 instead of hanging.
        const int connection = ::accept(listener, nullptr, nullptr);
        int received = 0;
        char buffer[256];
        for (ssize_t n; connection >= 0 && (n = ::read(connection, buffer, sizeof buffer)) > 0;)
            received += int(n);
        // The cap keeps the count within one byte. Without it, 256 received bytes would wrap to 0
        // and look like none.
        const unsigned char count = static_cast<unsigned char>(std::min(received, 200));
        (void)!::write(ready[1], &count, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    const auto closeReady = qScopeGuard([&] { ::close(ready[0]); });
    char byte = 0;
    // This blocking read holds the parent back until the child listens. If the child's setup
    // failed, the pipe closes, read returns 0 and the test stops here.
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    QCOMPARE(byte, 'r');

    EmailCallbackUrlRelay second(path);
    // The connection finds a live listener, yet the result must be false, because the socket's
    // owner is not this user.
    QVERIFY(!second.forwardToRunningInstance(
        {QUrl(u"com.halvicworks.email.mac://callback?state=secret&rotating_token_nonce=n"_s)}));
    // The listener reports once the connection has ended.
    QCOMPARE(::fcntl(ready[0], F_SETFL, O_NONBLOCK), 0);
    std::optional<int> count;
    // QTRY_VERIFY evaluates its expression repeatedly, so the first result is kept. Another read
    // after the byte was taken would meet the end of the pipe and turn it into -1.
    QTRY_VERIFY((count = count ? count : reported(ready[0], child)).has_value());
    QCOMPARE(*count, 0);
}

void tst_EmailCallbackUrlRelay::connectionOfAnotherUserIsRefused()
{
    const auto other = otherUser();
    if (!other)
        HALVIC_SKIP_OUTSIDE_CI("needs root to connect as another user");
    // Under /tmp, which every user may pass through, whatever the test's own temporary folder is.
    QTemporaryDir dir(u"/tmp/halvic-relay-XXXXXX"_s);
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(u"private"_s);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
    const QString path = folder + u"/relay.socket"_s;
    EmailCallbackUrlRelay first(path);
    QVERIFY(first.listen());
    QSignalSpy received(&first, &EmailCallbackUrlRelay::urlReceived);
    QSignalSpy activated(&first, &EmailCallbackUrlRelay::activationRequested);

    // The private folder keeps others out; a second name for the socket in an open folder,
    // and rights on the socket for everyone, stand for a way past it.
    const QString open = dir.filePath(u"open"_s);
    QVERIFY(QDir().mkpath(open));
    QVERIFY(::chmod(QFile::encodeName(open).constData(), 0755) == 0);
    // QTemporaryDir creates its folder for the owner only, so it has to be opened before "nobody"
    // can reach `open` inside it.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QByteArray openPath = QFile::encodeName(open + u"/relay.socket"_s);
    // A hard link is a second name for the same socket, so connecting through it reaches `first`
    // without passing the private folder. The chmod that follows acts on the shared inode and so
    // counts for both names.
    QCOMPARE(::link(QFile::encodeName(path).constData(), openPath.constData()), 0);
    QCOMPARE(::chmod(openPath.constData(), 0777), 0);

    int done[2];
    QCOMPARE(::pipe(done), 0);
    // The child holds copies of the relay and the temporary folder. It leaves through _exit, so
    // none of their destructors run there and the parent's files stay in place.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Connects as nobody, hands over a URL and waits for the listener to end the connection.
        ::close(done[0]);
        ::alarm(20);
        // Rights are dropped before connecting, so the credentials the listener sees are those of
        // "nobody".
        if (::setgid(other->second) != 0 || ::setuid(other->first) != 0)
            ::_exit(254);
        const int connection = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = socketAddress(openPath);
        if (connection < 0 || ::connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            ::_exit(253);
        const char line[] = "com.halvicworks.email.mac://callback?state=forged\n";
        (void)!::write(connection, line, sizeof line - 1);
        ::shutdown(connection, SHUT_WR);
        char buffer[64];
        // read stops returning data only when the listener ends the connection. Reporting after
        // that means the relay has dealt with the connection by the time the parent checks its
        // signals.
        while (::read(connection, buffer, sizeof buffer) > 0) { }
        (void)!::write(done[1], "d", 1);
        ::_exit(0);
    }
    ::close(done[1]);
    const auto closeDone = qScopeGuard([&] { ::close(done[0]); });
    // `first` can accept and refuse only while the event loop runs, so the parent polls without
    // blocking.
    QCOMPARE(::fcntl(done[0], F_SETFL, O_NONBLOCK), 0);
    std::optional<int> status;
    QTRY_VERIFY((status = status ? status : reported(done[0], child)).has_value());
    // A 'd' means that the child got through every step. -1 would mean that its setup failed or
    // its alarm went off, and the zero counts below would prove nothing.
    QCOMPARE(*status, int('d'));
    QCOMPARE(received.count(), 0);
    QCOMPARE(activated.count(), 0);

    // The same path still serves this user.
    bool forwarded = false;
    EmailCallbackUrlRelay second(path);
    QTimer::singleShot(0, this, [&] { forwarded = second.forwardToRunningInstance({QUrl(u"s://callback"_s)}); });
    QTRY_COMPARE(received.count(), 1);
    QVERIFY(forwarded);
}

void tst_EmailCallbackUrlRelay::desktopEntry()
{
    const QString entry = EmailUrlSchemeRegistration::desktopEntry(u"/opt/my $app/halvic\"email%"_s,
                                                                   u"com.halvicworks.email.mac"_s, u"halvic\nemail"_s);
    QVERIFY(entry.contains(u"MimeType=x-scheme-handler/com.halvicworks.email.mac;\n"_s));
    // The dollar sign and the quote are escaped twice: quoting gives one backslash, and the
    // escaping of string values doubles it. A percent sign is doubled because a single one starts
    // a field code such as the closing %u.
    QVERIFY(entry.contains(u"Exec=\"/opt/my \\\\$app/halvic\\\\\"email%%\" %u\n"_s));
    // The line break in the name becomes a space; left as it is, it would end the entry and start
    // a new line in the file.
    QVERIFY(entry.contains(u"Name=halvic email\n"_s));

    QTemporaryDir dir;
    const QString folder = dir.filePath(u"applications"_s);
    QVERIFY(EmailUrlSchemeRegistration::ensureRegistered(folder, u"app.desktop"_s, u"/bin/app"_s, u"s"_s, u"App"_s));
    // The same registration again returns false: the result tells whether something was written,
    // not whether the entry exists.
    QVERIFY(!EmailUrlSchemeRegistration::ensureRegistered(folder, u"app.desktop"_s, u"/bin/app"_s, u"s"_s, u"App"_s));
    QVERIFY(QFile::exists(folder + u"/app.desktop"_s));
    // A file name that climbs out of the folder is refused, as it would put the entry somewhere
    // else.
    QVERIFY(
        !EmailUrlSchemeRegistration::ensureRegistered(folder, u"../evil.desktop"_s, u"/bin/app"_s, u"s"_s, u"App"_s));
}

QTEST_GUILESS_MAIN(tst_EmailCallbackUrlRelay)
#include "tst_EmailCallbackUrlRelay.moc"
