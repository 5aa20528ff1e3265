#include "calendar/EdsCalendarStore.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

/// Whether a library whose file name starts with `name` is mapped in this process.
bool isLoaded(const QString &name)
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    const QByteArray needle = '/' + name.toLatin1();
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (line.contains(needle))
            return true;
    }
    return false;
}

} // namespace

/// The desktop calendar service's libraries are loaded by the store's first call, not with the
/// libraries every start loads (this test links what the application links, and nothing of the
/// service's own).
class TstCalendarServiceLoading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theServiceLoadsWithTheStoresFirstCall();
};

void TstCalendarServiceLoading::theServiceLoadsWithTheStoresFirstCall()
{
    QVERIFY(isLoaded(u"libHalvicEmailCore.so"_s));
    QVERIFY(!isLoaded(u"libecal-2.0.so"_s));
    QVERIFY(!isLoaded(u"libedataserver-1.2.so"_s));
    QVERIFY(!isLoaded(u"libHalvicEdsCalendar.so"_s));

    // A session bus that is not there: the service is loaded and answers that it cannot be reached.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(scratch.filePath(u"no-bus"_s)));
    EdsCalendarStore store;
    QVERIFY(!isLoaded(u"libecal-2.0.so"_s));

    const std::optional<QString> reason = store.unavailableReason();
    QVERIFY(reason.has_value());
    QVERIFY2(reason->startsWith(EdsCalendarStore::unreachableText({})), qPrintable(*reason));
    QVERIFY(isLoaded(u"libHalvicEdsCalendar.so"_s));
    QVERIFY(isLoaded(u"libecal-2.0.so"_s));
    QVERIFY(store.calendars().isEmpty());
    SystemCalendarEventChanges changes;
    changes.calendarId = u"personal"_s;
    QVERIFY_THROWS_EXCEPTION(SystemCalendarError, store.save(std::nullopt, changes));
}

QTEST_GUILESS_MAIN(TstCalendarServiceLoading)
#include "tst_CalendarServiceLoading.moc"
