#include "SkipOutsideCI.h"
#include "app-core/desktop/HalvicHeapPages.h"

#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace halvic;

namespace {

bool largePagesOnAdvice()
{
    QFile file(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("[madvise]");
}

/// The flags of the mapping that holds `address`, as /proc/self/smaps lists them ("hg": advised
/// for large pages), or empty when no mapping holds it.
QByteArray mappingFlags(const void *address)
{
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto at = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash) {
            bool fromOk = false;
            bool toOk = false;
            const quintptr from = line.left(dash).toULongLong(&fromOk, 16);
            const quintptr to = line.mid(dash + 1, space - dash - 1).toULongLong(&toOk, 16);
            if (fromOk && toOk) {
                inside = at >= from && at < to;
                continue;
            }
        }
        if (inside && line.startsWith("VmFlags:"))
            return line.mid(8).simplified();
    }
    return {};
}

qint64 residentKiB()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class TstHalvicHeapPages : public QObject
{
    Q_OBJECT
public:
    // As the application's main does, before any other thread exists.
    static void initMain() { HalvicHeapPages::prepareApplication(); }

private Q_SLOTS:
    void init();
    void allocationsComeFromTheAdvisedRange_data();
    void allocationsComeFromTheAdvisedRange();
    void reservationIsNotResident();
    // Last: it ends the large pages for the rest of the process.
    void allocationsAfterTheEndTakeSmallPages();
};

void TstHalvicHeapPages::init()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("The address sanitizer serves every allocation from heaps of its own");
#endif
    if (!largePagesOnAdvice())
        HALVIC_SKIP_OUTSIDE_CI("This system gives large pages always or never, not on advice");
    QVERIFY(HalvicHeapPages::isPrepared());
}

void TstHalvicHeapPages::allocationsComeFromTheAdvisedRange_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("small, GUI thread") << qsizetype(64) << false;
    // A worker thread would otherwise get a heap of its own, mapped by the C library unadvised.
    QTest::newRow("small, worker thread") << qsizetype(64) << true;
    QTest::newRow("list-sized, worker thread") << qsizetype(48 << 10) << true;
    // Past the C library's own threshold (128 KB) each would be a mapping of its own.
    QTest::newRow("4 MB, worker thread") << qsizetype(4 << 20) << true;
    QTest::newRow("20 MB, GUI thread") << qsizetype(20 << 20) << false;
}

void TstHalvicHeapPages::allocationsComeFromTheAdvisedRange()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, onWorker);
    // Enough of them that they cannot all reuse memory freed before: the heap's first pages,
    // already used by then, stay as they were.
    const qsizetype count = std::max<qsizetype>(1, (qsizetype(16) << 20) / size);
    std::vector<void *> allocated;
    const auto allocate = [&allocated, size, count] {
        for (qsizetype i = 0; i < count; ++i)
            allocated.push_back(std::malloc(size_t(size)));
    };
    const auto freed = qScopeGuard([&allocated] {
        for (void *block : allocated)
            std::free(block);
    });
    if (onWorker) {
        std::unique_ptr<QThread> worker(QThread::create(allocate));
        worker->start();
        QVERIFY(worker->wait(10'000));
    } else {
        allocate();
    }
    QCOMPARE(allocated.size(), size_t(count));
    QVERIFY(allocated.back());
    const QByteArray flags = mappingFlags(allocated.back());
    QVERIFY2(flags.split(' ').contains("hg"), flags.constData());
}

void TstHalvicHeapPages::reservationIsNotResident()
{
    // Only reserved: the half gigabyte of address space costs memory only as it is used.
    const qint64 resident = residentKiB();
    QVERIFY(resident > 0);
    QVERIFY2(resident < qint64(HalvicHeapPages::reservedBytes / 1024 / 4), QByteArray::number(resident).constData());
}

void TstHalvicHeapPages::allocationsAfterTheEndTakeSmallPages()
{
    constexpr std::size_t block = std::size_t(64) << 10;
    std::vector<void *> allocated;
    const auto freed = qScopeGuard([&allocated] {
        for (void *each : allocated)
            std::free(each);
    });
    // Made before the end, kept past it: enough that the last is past what the heap held before
    // its range was advised.
    for (std::size_t total = 0; total < (std::size_t(16) << 20); total += block)
        allocated.push_back(std::malloc(block));
    QVERIFY(allocated.back());
    const void *before = allocated.back();
    QVERIFY2(mappingFlags(before).split(' ').contains("hg"), mappingFlags(before).constData());

    HalvicHeapPages::endLargePages();
    // A second call changes nothing.
    HalvicHeapPages::endLargePages();
    // More than all the heap freed before can hold: the last blocks come from the part it had
    // not reached.
    for (std::size_t total = 0; total < (std::size_t(64) << 20); total += block)
        allocated.push_back(std::malloc(block));
    QVERIFY(allocated.back());
    const QList<QByteArray> after = mappingFlags(allocated.back()).split(' ');
    QVERIFY2(after.contains("nh") && !after.contains("hg"), mappingFlags(allocated.back()).constData());
    // What was used before keeps its large pages, and the heap is still the one range.
    QVERIFY2(mappingFlags(before).split(' ').contains("hg"), mappingFlags(before).constData());
    QVERIFY(HalvicHeapPages::isPrepared());
}

QTEST_GUILESS_MAIN(TstHalvicHeapPages)
#include "tst_HalvicHeapPages.moc"
