// The loaded libraries' dynamic-linking tables leave resident memory when the player asks, and
// everything that reads them afterwards still works: symbol lookups, exceptions thrown across
// libraries, and a library loaded later that binds to the ones already loaded.

#include "platform/loader_tables_release.h"

#include <QLibraryInfo>
#include <QtTest>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Resident KiB of the read-only mapping at the start of the first loaded file whose path contains
// `name`; -1 when there is none.
long tablesResidentKiB(const std::string &name)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inTables = false;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first, perms, offset, device, inode, path;
        fields >> first;
        if (first.empty())
            continue;
        if (first.back() != ':') { // a mapping's first line: range, permissions, offset, ..., path
            fields >> perms >> offset >> device >> inode >> path;
            inTables = perms == "r--p" && std::stoul(offset, nullptr, 16) == 0 &&
                       path.find(name) != std::string::npos;
        } else if (inTables && first == "Rss:") {
            long kib = -1;
            fields >> kib;
            return kib;
        }
    }
    return -1;
}

} // namespace

class TestLoaderTablesRelease : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tablesLeaveResidentMemoryAndStillServe()
    {
#if !defined(__linux__)
        QSKIP("the tables are released on Linux only");
#else
        // Loading bound every library to Qt Core's symbols: its tables were read.
        const long before = tablesResidentKiB("libQt6Core.so");
        QVERIFY2(before > 0, "Qt Core's tables are not resident after loading");

        QVERIFY(tarn::releaseLoaderTables() > 0);
        const long after = tablesResidentKiB("libQt6Core.so");
        QVERIFY2(after >= 0 && after <= before / 2,
                 qPrintable(QStringLiteral("%1 KiB resident before, %2 after").arg(before).arg(after)));

        // A lookup by name reads the tables back.
        using Version = const char *(*)();
        const auto version = reinterpret_cast<Version>(dlsym(RTLD_DEFAULT, "qVersion"));
        QVERIFY(version);
        QCOMPARE(QByteArray(version()), QByteArray(qVersion()));

        // The unwinder finds its way through the libraries (libstdc++ throws, this program catches).
        bool caught = false;
        try {
            (void)std::stoi("not a number");
        } catch (const std::invalid_argument &) {
            caught = true;
        }
        QVERIFY(caught);

        // A library loaded now binds to Qt Core's and Qt Gui's symbols.
        const QString plugin =
            QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats/libqico.so");
        if (!QFile::exists(plugin))
            QSKIP("Qt's ICO image plugin is not installed");
        void *handle = dlopen(QFile::encodeName(plugin).constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(handle, dlerror());
        QVERIFY(dlsym(handle, "qt_plugin_instance"));
        dlclose(handle);
#endif
    }
};

QTEST_GUILESS_MAIN(TestLoaderTablesRelease)
#include "tst_loader_tables_release.moc"
