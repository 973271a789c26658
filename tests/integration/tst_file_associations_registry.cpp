// The Windows registration, run against a stand-in reg.exe that keeps its registry in a file.
#include "common/errors.h"
#include "core/file_associations_registry.h"
#include "core/process_runner.h"

#include "file_associations_support.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarn;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

const QString classes = QStringLiteral("HKCU\\Software\\Classes");
const QString progIdKey = classes + QStringLiteral("\\TarnPlayer.Media");
const QString appKey = classes + QStringLiteral("\\Applications\\TarnPlayer.exe");
const QString typesKey = appKey + QStringLiteral("\\SupportedTypes");
const QString exePath = QStringLiteral("C:\\Program Files\\Tarn Player\\TarnPlayer.exe");

using Calls = QList<QStringList>;

// Knows a single variable and reports all others as unset. nullopt means the variable is not set,
// which differs from set but empty; writesWholeLayoutInOrder covers both.
EnvironmentLookup environmentWith(std::optional<QString> launcher)
{
    return [launcher](const QString &name) -> std::optional<QString> {
        if (name == QLatin1String("TARN_PLAYER_LAUNCHER_PATH"))
            return launcher;
        return std::nullopt;
    };
}

// A nullopt name selects /ve, the key's unnamed value; otherwise /v and the name are passed. Empty
// data still takes its own argument after /d, as the type entries need: they count by their name
// alone. /f stops reg.exe from asking before it overwrites.
QStringList add(const QString &key, const std::optional<QString> &name, const QString &data)
{
    QStringList call{QStringLiteral("reg.exe"), QStringLiteral("add"), key};
    call << (name ? QStringList{QStringLiteral("/v"), *name} : QStringList{QStringLiteral("/ve")});
    return call << QStringLiteral("/t") << QStringLiteral("REG_SZ") << QStringLiteral("/d") << data
                << QStringLiteral("/f");
}

// Removes one value and leaves the key, which is needed where other programs keep their values in
// the same key, as in OpenWithProgids.
QStringList deleteValue(const QString &key, const QString &name)
{
    return {QStringLiteral("reg.exe"), QStringLiteral("delete"), key, QStringLiteral("/v"), name,
            QStringLiteral("/f")};
}

// Removes a key with everything in it, so it fits only keys that belong to this program alone,
// such as OpenWithList\TarnPlayer.exe.
QStringList deleteKey(const QString &key)
{
    return {QStringLiteral("reg.exe"), QStringLiteral("delete"), key, QStringLiteral("/f")};
}

// The runs that registering exactly `selected` must make, written out from the layout table.
Calls expectedWriteCalls(const QString &program, const QStringList &selected)
{
    // The two-argument arg() fills both places in one pass, so the literal %1 passed as the second
    // text survives for Windows to replace with the opened file. The program C:\a.exe gives
    // "C:\a.exe" "%1"; the quotes keep paths with spaces in one piece.
    const QString command = QStringLiteral("\"%1\" \"%2\"").arg(program, QStringLiteral("%1"));
    // These five writes do not depend on the selection. Together with three calls for each of the
    // ten types and the final refresh, a full run makes 5 + 30 + 1 = 36 calls.
    Calls calls{
        add(progIdKey, std::nullopt, QStringLiteral("Tarn Player 媒体文件")),
        add(progIdKey + QStringLiteral("\\DefaultIcon"), std::nullopt, program + QStringLiteral(",0")),
        add(progIdKey + QStringLiteral("\\shell\\open\\command"), std::nullopt, command),
        add(appKey + QStringLiteral("\\shell\\open\\command"), std::nullopt, command),
        add(appKey, QStringLiteral("FriendlyAppName"), QStringLiteral("Tarn Player")),
    };
    // The order of this list matters, since the calls are compared by position and the failure
    // test cuts the list at a given run.
    for (const char *extension : {"mp4", "mkv", "webm", "mov", "avi", "m4v", "ts", "flv", "wmv", "m3u8"}) {
        const QString ext = QString::fromLatin1(extension);
        const QString progIds = classes + QStringLiteral("\\.") + ext + QStringLiteral("\\OpenWithProgids");
        const QString openWith =
            classes + QStringLiteral("\\.") + ext + QStringLiteral("\\OpenWithList\\TarnPlayer.exe");
        // Unselected types get deletions whether or not they were registered; the service does not
        // query first, so the number of calls is the same for every selection.
        if (selected.contains(ext)) {
            calls << add(progIds, QStringLiteral("TarnPlayer.Media"), QString())
                  << add(openWith, std::nullopt, QStringLiteral("Tarn Player"))
                  << add(typesKey, QLatin1Char('.') + ext, QString());
        } else {
            calls << deleteValue(progIds, QStringLiteral("TarnPlayer.Media")) << deleteKey(openWith)
                  << deleteValue(typesKey, QLatin1Char('.') + ext);
        }
    }
    // The shell refresh comes last, once all entries are in their final state.
    return calls << QStringList{QStringLiteral("ie4uinit.exe"), QStringLiteral("-show")};
}

// Lets a row list its types in any order, because loading returns an unordered set.
QSet<QString> setOf(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

class RegistryAssociationsTest : public QObject
{
    Q_OBJECT

private:
    // Assigning a new folder in init() destroys the previous one and deletes its files, so no
    // registry or log passes from one test to the next.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString file(const QString &name) const { return m_dir->filePath(name); }

    // Both tools are given by path, so the programs in the test folder run in place of the
    // system's. Without a launcher, the service registers exePath.
    std::unique_ptr<RegistryFileAssociationService> service(std::optional<QString> launcher = std::nullopt)
    {
        return std::make_unique<RegistryFileAssociationService>(environmentWith(std::move(launcher)), exePath,
                                                                file(QStringLiteral("reg.exe")),
                                                                file(QStringLiteral("ie4uinit.exe")));
    }

    Calls calls() const
    {
        Calls result;
        QFile log(file(QStringLiteral("calls.jsonl")));
        // No log means nothing has been run since it was last deleted, and that counts as an empty
        // list, not an error.
        if (!log.open(QIODevice::ReadOnly))
            return result;
        // Each line is one run, stored as a JSON array of its words. The newline after the last
        // run leaves an empty piece at the end of the split, which is skipped.
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList call;
            for (const QJsonValue &word : QJsonDocument::fromJson(line).array())
                call << word.toString();
            result << call;
        }
        return result;
    }

    QJsonObject registry() const
    {
        QFile f(file(QStringLiteral("registry.json")));
        // Before the first write there is no file, and an empty object makes every value read as
        // absent.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    // The data of a value, or nullopt when the key or value is absent ("" names the unnamed value).
    std::optional<QString> value(const QString &key, const QString &name) const
    {
        // Registry keys and value names ignore case, so both are looked up in lower case. A value
        // is stored as an array with the name as written first and its data at index 1.
        const QJsonObject entry = registry().value(key.toLower()).toObject();
        const QJsonValue found = entry.value(QStringLiteral("values")).toObject().value(name.toLower());
        // A missing key also ends here, since looking into an empty object gives undefined. This
        // keeps an absent value apart from one that exists with empty data, a difference most type
        // entries depend on.
        if (found.isUndefined())
            return std::nullopt;
        return found.toArray().at(1).toString();
    }

    // Replaces all values of one key with the given names, each with empty data, and leaves other
    // keys alone. An empty name stands for the unnamed value.
    void seed(const QString &key, const QStringList &names)
    {
        QJsonObject values;
        for (const QString &name : names)
            values.insert(name.toLower(), QJsonArray{name, QString()});
        // The old content has to be read before the file is opened below, because opening with
        // WriteOnly empties it.
        QJsonObject root = registry();
        root.insert(key.toLower(),
                    QJsonObject{{QStringLiteral("path"), key}, {QStringLiteral("values"), values}});
        QFile f(file(QStringLiteral("registry.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(root).toJson());
    }

private slots:
    // Qt Test calls this before every test function and again before every data row, so each row
    // starts with an empty registry and log.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        const QString fake = QStringLiteral(TARN_TEST_SUPPORT_DIR "/file_associations_fake_reg.py");
        for (const QString &name : {QStringLiteral("reg.exe"), QStringLiteral("ie4uinit.exe")}) {
            QVERIFY(QFile::copy(fake, file(name)));
            // The copies are started as programs, so the owner needs the execute permission.
            QVERIFY(
                QFile::setPermissions(file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
    }

    void writesWholeLayoutInOrder_data()
    {
        QTest::addColumn<std::optional<QString>>("launcher");
        QTest::addColumn<QString>("program");
        QTest::newRow("running executable") << std::optional<QString>() << exePath;
        const QString launcher = QStringLiteral("D:\\Portable\\TarnPlayer-Launcher.exe");
        QTest::newRow("single-file launcher") << std::optional<QString>(launcher) << launcher;
        // An empty variable counts as unset; taken literally, it would register a command without
        // a program.
        QTest::newRow("empty launcher variable") << std::optional<QString>(QString()) << exePath;
    }

    void writesWholeLayoutInOrder()
    {
        QFETCH(std::optional<QString>, launcher);
        QFETCH(QString, program);
        auto associations = service(launcher);

        // Never registered: nothing selected, and the deletions of absent entries are no errors.
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>());
        // Drops the query logged by the load above, leaving only the calls of the write that
        // follows.
        QFile::remove(file(QStringLiteral("calls.jsonl")));
        test::wait(associations->setAssociatedExtensions({QStringLiteral("mkv")}));

        QCOMPARE(calls(), expectedWriteCalls(program, {QStringLiteral("mkv")}));
        // Built by plain joining and not with the helper's arg(), so a mistake in one of them
        // shows up as a difference.
        const QString command = QLatin1Char('"') + program + QStringLiteral("\" \"%1\"");
        QCOMPARE(value(progIdKey, QString()), QStringLiteral("Tarn Player 媒体文件"));
        QCOMPARE(value(progIdKey + QStringLiteral("\\DefaultIcon"), QString()),
                 program + QStringLiteral(",0"));
        QCOMPARE(value(progIdKey + QStringLiteral("\\shell\\open\\command"), QString()), command);
        QCOMPARE(value(appKey + QStringLiteral("\\shell\\open\\command"), QString()), command);
        QCOMPARE(value(appKey, QStringLiteral("FriendlyAppName")), QStringLiteral("Tarn Player"));
        // The value must exist with empty data; an absent one would be nullopt, which does not
        // equal an empty string.
        QCOMPARE(
            value(classes + QStringLiteral("\\.mkv\\OpenWithProgids"), QStringLiteral("TarnPlayer.Media")),
            QString());
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>{QStringLiteral("mkv")});
    }

    void changingSelectionKeepsOtherProgramsEntries()
    {
        // Another player's registration and the user's default program share the same keys.
        const QString mkvProgIds = classes + QStringLiteral("\\.mkv\\OpenWithProgids");
        // The unnamed value of .mkv holds the default program, and the next line adds another
        // player's entry to the key that this program also writes to.
        seed(classes + QStringLiteral("\\.mkv"), {QString()});
        seed(mkvProgIds, {QStringLiteral("VLC.mkv")});
        auto associations = service();
        test::wait(associations->setAssociatedExtensions({QStringLiteral("mkv"), QStringLiteral("mp4")}));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()),
                 (QSet<QString>{QStringLiteral("mkv"), QStringLiteral("mp4")}));

        // From here the log covers only the second selection, in which mkv is dropped and mp4
        // stays.
        QFile::remove(file(QStringLiteral("calls.jsonl")));
        test::wait(associations->setAssociatedExtensions({QStringLiteral("mp4")}));
        QCOMPARE(calls(), expectedWriteCalls(exePath, {QStringLiteral("mp4")}));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>{QStringLiteral("mp4")});
        // Only this program's own entries may go. Deleting the whole OpenWithProgids key would
        // pass this check too, but would take the other player's value, which is checked below.
        QCOMPARE(value(mkvProgIds, QStringLiteral("TarnPlayer.Media")), std::nullopt);
        QCOMPARE(value(classes + QStringLiteral("\\.mkv\\OpenWithList\\TarnPlayer.exe"), QString()),
                 std::nullopt);
        QCOMPARE(value(mkvProgIds, QStringLiteral("VLC.mkv")), QString());
        QCOMPARE(value(classes + QStringLiteral("\\.mkv"), QString()), QString());

        // Unselecting everything removes every type but keeps the program's own keys.
        test::wait(associations->setAssociatedExtensions({}));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>());
        QCOMPARE(value(progIdKey, QString()), QStringLiteral("Tarn Player 媒体文件"));
        QCOMPARE(value(appKey, QStringLiteral("FriendlyAppName")), QStringLiteral("Tarn Player"));
    }

    void readsBackOnlyKnownTypes_data()
    {
        QTest::addColumn<std::optional<QStringList>>("values"); // nullopt: no SupportedTypes key
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("never registered") << std::optional<QStringList>() << QStringList();
        QTest::newRow("empty key") << std::optional<QStringList>(QStringList()) << QStringList();
        // A name counts only with its leading dot and only if the type is known, whatever its
        // case: .MKV is read as mkv, while .mpg, the dotless ts and the unnamed value are dropped.
        QTest::newRow("any case, unknown types ignored")
            << std::optional<QStringList>(QStringList{QStringLiteral(".MKV"), QStringLiteral(".mpg"),
                                                      QStringLiteral(".Mp4"), QStringLiteral(".m3u8"),
                                                      QStringLiteral("ts"), QString()})
            << QStringList{QStringLiteral("mkv"), QStringLiteral("mp4"), QStringLiteral("m3u8")};
    }

    void readsBackOnlyKnownTypes()
    {
        QFETCH(std::optional<QStringList>, values);
        QFETCH(QStringList, expected);
        // With nullopt nothing is seeded, so the query meets a missing key; that must read as an
        // empty set and not raise an error.
        if (values)
            seed(typesKey, *values);
        QCOMPARE(test::wait(service()->loadAssociatedExtensions()), setOf(expected));
        // Loading takes exactly one query of the SupportedTypes key and writes nothing.
        QCOMPARE(calls(), (Calls{{QStringLiteral("reg.exe"), QStringLiteral("query"), typesKey}}));
    }

    void queryOutputParsing()
    {
        // Real reg.exe output: CR LF lines, the full hive name, subkeys listed after the values.
        const QStringList lines = QStringLiteral("\r\nHKEY_CURRENT_USER\\Software\\Classes\\Applications\\"
                                                 "TarnPlayer.exe\\SupportedTypes\r\n"
                                                 "    (Default)    REG_SZ    .avi\r\n"
                                                 "    .WMV    REG_SZ    \r\n"
                                                 "    .flv\tREG_EXPAND_SZ    x\r\n"
                                                 "    .webm    REG_SZ    \r\n"
                                                 "    .mov\r\n"
                                                 "\r\nHKEY_CURRENT_USER\\Software\\Classes\\Applications\\"
                                                 "TarnPlayer.exe\\SupportedTypes\\.ts\r\n")
                                      .split(QStringLiteral("\r\n"));
        // Names decide, not data: (Default) is dropped although its data is .avi. .WMV is lowered
        // to wmv, and .flv passes with a tab as separator and another value type. .mov has no type
        // column, and .ts appears only as the end of a subkey's path, so neither counts.
        QCOMPARE(parseRegistryQueryOutput(lines),
                 (QSet<QString>{QStringLiteral("wmv"), QStringLiteral("flv"), QStringLiteral("webm")}));
    }

    void failedWriteStopsWithItsKey_data()
    {
        QTest::addColumn<QString>("failingKey");
        QTest::addColumn<int>("runs"); // runs made, the failing one included
        QTest::newRow("first write") << progIdKey << 1;
        // The FriendlyAppName write is the fifth run. The fourth goes to a key below appKey, so
        // this row also needs the failing key to be matched exactly and not as a prefix. The row
        // below counts 5 program writes, 3 for mp4 and 2 for mkv, which makes 10.
        QTest::newRow("application name") << appKey << 5;
        // mp4's three writes, then mkv's first before its open-with key.
        QTest::newRow("mkv open-with entry")
            << classes + QStringLiteral("\\.mkv\\OpenWithList\\TarnPlayer.exe") << 10;
    }

    void failedWriteStopsWithItsKey()
    {
        QFETCH(QString, failingKey);
        QFETCH(int, runs);
        QFile failKey(file(QStringLiteral("fail-key.txt")));
        QVERIFY(failKey.open(QIODevice::WriteOnly));
        failKey.write(failingKey.toUtf8());
        failKey.close();

        auto associations = service();
        QString text;
        try {
            test::wait(associations->setAssociatedExtensions({QStringLiteral("mkv"), QStringLiteral("mp4")}));
        } catch (const StateException &e) {
            // If nothing is thrown, text stays empty and the comparison below fails; an exception
            // of another type leaves the test function.
            text = e.text();
        }
        QCOMPARE(text, QStringLiteral("Bad state: 注册表写入失败：") + failingKey);
        // The expected list is cut right after the failing run, so a further write, a retry or the
        // shell refresh would break the comparison.
        const Calls expected =
            expectedWriteCalls(exePath, {QStringLiteral("mkv"), QStringLiteral("mp4")}).mid(0, runs);
        QCOMPARE(calls(), expected);
        // What was written before the failure stays.
        if (runs > 1)
            QCOMPARE(value(progIdKey, QString()), QStringLiteral("Tarn Player 媒体文件"));
    }

    void unstartableRegToolFailsWithTheStartError()
    {
        RegistryFileAssociationService associations(environmentWith(std::nullopt), exePath,
                                                    file(QStringLiteral("missing/reg.exe")),
                                                    file(QStringLiteral("ie4uinit.exe")));
        // The folder "missing" is never created, so the program cannot start. Loading must raise
        // this and not return an empty set, which would look the same as never registered. Writing
        // raises the start error as well, not the StateException of a refused write.
        QVERIFY_THROWS_EXCEPTION(ProcessException, test::wait(associations.loadAssociatedExtensions()));
        QVERIFY_THROWS_EXCEPTION(ProcessException,
                                 test::wait(associations.setAssociatedExtensions({QStringLiteral("mkv")})));
    }

    void unstartableShellRefreshIsIgnored()
    {
        RegistryFileAssociationService associations(environmentWith(std::nullopt), exePath,
                                                    file(QStringLiteral("reg.exe")),
                                                    file(QStringLiteral("missing/ie4uinit.exe")));
        // The refresh is the last step, so all entries are already stored when it cannot start.
        // The call must return normally, and the load below shows that the selection was kept.
        test::wait(associations.setAssociatedExtensions({QStringLiteral("webm")}));
        QCOMPARE(test::wait(associations.loadAssociatedExtensions()), QSet<QString>{QStringLiteral("webm")});
    }
};

// Runs under QCoreApplication, with no display needed; the moc include below serves the Q_OBJECT
// class defined in this source.
QTEST_GUILESS_MAIN(RegistryAssociationsTest)
#include "tst_file_associations_registry.moc"
