// Freed heap memory goes back to the system when the player asks: resident memory falls by most of
// what was freed, although the blocks still in use keep the heap from shrinking at its end.

#include "platform/heap_release.h"

#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

class TestHeapRelease : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freedPagesGoBackToTheSystem()
    {
#if !defined(__GLIBC__)
        QSKIP("only glibc keeps freed pages mapped");
#endif
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer's allocator, not glibc's, serves this build");
#endif
        // 64 MiB in small blocks, below the size that glibc serves from mappings of their own.
        constexpr int kBlocks = 16 * 1024;
        constexpr size_t kBlockSize = 4096;
        std::vector<char *> blocks;
        blocks.reserve(kBlocks);
        for (int i = 0; i < kBlocks; ++i) {
            blocks.push_back(static_cast<char *>(std::malloc(kBlockSize)));
            QVERIFY(blocks.back());
            std::fill_n(blocks.back(), kBlockSize, char(i));
        }
        // Every 64th block stays in use, the last one among them: the heap cannot shrink at its end.
        for (int i = 0; i < kBlocks; ++i)
            if (i % 64 != 63)
                std::free(std::exchange(blocks[size_t(i)], nullptr));
        const double before = residentMiB();

        QVERIFY(tarn::releaseFreedHeap());
        const double after = residentMiB();
        QVERIFY2(before - after > 40.0,
                 qPrintable(QStringLiteral("resident %1 MiB before, %2 after").arg(before).arg(after)));

        for (char *block : blocks)
            std::free(block);
    }
};

QTEST_GUILESS_MAIN(TestHeapRelease)
#include "tst_heap_release.moc"
