#include "app-core/desktop/HalvicHeap.h"

#include <QtTest/QTest>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace halvic;

namespace {

/// How many blocks the heap serves from mappings of their own right now.
std::size_t mappedBlocks()
{
#if defined(__GLIBC__)
    return mallinfo2().hblks;
#else
    return 0;
#endif
}

/// Whether a block of `bytes`, allocated and touched now, is a mapping of its own.
bool allocatesMapped(std::size_t bytes)
{
    const std::size_t before = mappedBlocks();
    void *block = std::malloc(bytes);
    if (!block)
        return false;
    std::memset(block, 1, bytes);
    const bool mapped = mappedBlocks() == before + 1;
    std::free(block);
    return mapped;
}

} // namespace

class TstHalvicHeap : public QObject
{
    Q_OBJECT
public:
    // As the application's main does, before any other thread exists.
    static void initMain() { HalvicHeap::prepareApplication(); }

private Q_SLOTS:
    void initTestCase();
    void largeBlocksAreMappedEvenAfterALargerOneWasFreed_data();
    void largeBlocksAreMappedEvenAfterALargerOneWasFreed();
};

void TstHalvicHeap::initTestCase()
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("the C library's own heap is not the one in use here");
#endif
}

void TstHalvicHeap::largeBlocksAreMappedEvenAfterALargerOneWasFreed_data()
{
    QTest::addColumn<qsizetype>("bytes");
    QTest::addColumn<bool>("mapped");
    QTest::newRow("half a mebibyte") << qsizetype(512) * 1024 << false;
    QTest::newRow("just under the bound") << qsizetype(HalvicHeap::smallestMapped - 4096) << false;
    QTest::newRow("the bound") << qsizetype(HalvicHeap::smallestMapped) << true;
    QTest::newRow("a load's buffer") << qsizetype(6) * 1024 * 1024 << true;
}

void TstHalvicHeap::largeBlocksAreMappedEvenAfterALargerOneWasFreed()
{
    QFETCH(qsizetype, bytes);
    QFETCH(bool, mapped);
    QCOMPARE(allocatesMapped(std::size_t(bytes)), mapped);
    // A block larger than any above, freed: left to itself the library would now serve every
    // block up to its size from a heap, and keep that memory after it is freed.
    QVERIFY(allocatesMapped(std::size_t(24) * 1024 * 1024));
    QCOMPARE(allocatesMapped(std::size_t(bytes)), mapped);
}

QTEST_APPLESS_MAIN(TstHalvicHeap)
#include "tst_HalvicHeap.moc"
