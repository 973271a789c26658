// Pure parts of the update service: versions, manifests, package names and sizes.

#include "core/update_manifest.h"
#include "core/update_service.h"
#include "core/version_compare.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace tarn;

// Checks the parts of updating that need no network: splitting and comparing versions, reading a
// manifest, naming the package file and writing sizes as text. Each check is a table of rows in a
// _data method, which Qt Test feeds one by one to the method of the same name. The version rows
// build on one another, since a manifest yields an update only when its version is newer than
// ownVersion(). No state is shared between rows.
class UpdateServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionParts_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QList<qint64>>("parts");
        QTest::newRow("plain") << "1.1.0" << QList<qint64>{1, 1, 0};
        QTest::newRow("v and spaces") << "  v1.2.3\n" << QList<qint64>{1, 2, 3};
        // Only a small v is removed, so the first piece is "V1", which is not a number and becomes
        // 0.
        QTest::newRow("capital V counts as 0") << "V1.2" << QList<qint64>{0, 2};
        QTest::newRow("only one v removed") << "vv1" << QList<qint64>{0};
        QTest::newRow("build metadata") << "1.1.0+5" << QList<qint64>{1, 1, 0};
        QTest::newRow("pre-release") << "v1.1.0-beta" << QList<qint64>{1, 1, 0};
        // The text is cut at the suffix before it is split at the dots. The dot in "rc.1"
        // therefore adds no third piece.
        QTest::newRow("pre-release with dots") << "1.2-rc.1" << QList<qint64>{1, 2};
        QTest::newRow("plus before minus") << "1.3+build-7" << QList<qint64>{1, 3};
        QTest::newRow("letters count as 0") << "2.x" << QList<qint64>{2, 0};
        QTest::newRow("empty pieces") << "1..2" << QList<qint64>{1, 0, 2};
        // Empty text still gives one piece, so the list is not empty even then.
        QTest::newRow("empty text") << "" << QList<qint64>{0};
        // The first piece exceeds the largest qint64, 9223372036854775807. It counts as 0 like any
        // unreadable piece, and the pieces after it keep their places.
        QTest::newRow("too large") << "99999999999999999999.1" << QList<qint64>{0, 1};
        QTest::newRow("leading zeros") << "01.010" << QList<qint64>{1, 10};
    }
    void versionParts()
    {
        QFETCH(QString, version);
        QFETCH(QList<qint64>, parts);
        // The namespace is needed because this slot has the same name and would hide the function
        // under test.
        QCOMPARE(tarn::versionParts(version), parts);
    }

    void isNewer_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("newer");
        QTest::newRow("same") << "1.1.0" << false;
        QTest::newRow("same with v") << "v1.1.0" << false;
        QTest::newRow("same with build") << "1.1.0+5" << false;
        // Missing pieces count as 0: {1, 1} is compared with {1, 1, 0} and comes out equal, so
        // nothing is offered.
        QTest::newRow("shorter equal") << "1.1" << false;
        // The suffix is dropped before comparing, so a beta ranks the same as its release and not
        // below it.
        QTest::newRow("beta of same") << "v1.1.0-beta" << false;
        QTest::newRow("trailing zero") << "1.1.0.0" << false;
        // Pieces beyond the third count too: {1, 1, 0, 1} is compared with {1, 1, 0, 0}, and the
        // last piece decides.
        QTest::newRow("fourth piece") << "1.1.0.1" << true;
        QTest::newRow("two-digit minor") << "1.10" << true;
        QTest::newRow("major") << "2" << true;
        QTest::newRow("major with letters") << "2.x" << true;
        QTest::newRow("patch") << "1.1.1" << true;
        QTest::newRow("older") << "1.0.9" << false;
        // The first differing piece decides. 0 is less than 1, so the larger 9 in second place is
        // of no account.
        QTest::newRow("older major, newer minor") << "0.9.9" << false;
        // Reads as {0, 0}, because "V2" is not a number. An unreadable version is thus treated as
        // old and is not offered.
        QTest::newRow("capital V") << "V2.0" << false;
        QTest::newRow("garbage") << "latest" << false;
    }
    void isNewer()
    {
        QFETCH(QString, version);
        QFETCH(bool, newer);
        // The whole table is worked out against 1.1.0. When the program's version changes, this
        // line fails first and shows that the rows have to be revised.
        QCOMPARE(ownVersion(), QStringLiteral("1.1.0"));
        QCOMPARE(isNewerVersion(version), newer);
    }

    void manifest_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasUpdate");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("notes");

        // Written in upper case on purpose of the rows below, which expect it in lower case after
        // parsing.
        const QByteArray sha = "\"sha256\":\"ABCDEF0123\"";
        // Without an update there is no UpdateInfo to compare, so the remaining columns stay empty
        // and are not read.
        QTest::newRow("same version")
            << QByteArray(R"({"version":"1.1.0","downloadUrl":"a.zip",)" + sha + "}") << false << ""
            << ""
            << ""
            << "";
        QTest::newRow("same with v") << QByteArray(R"({"version":"v1.1.0","downloadUrl":"a.zip",)" + sha +
                                                   "}")
                                     << false << ""
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("same with build")
            << QByteArray(R"({"version":"1.1.0+5","downloadUrl":"a.zip",)" + sha + "}") << false << ""
            << ""
            << ""
            << "";
        // Covers several tolerances at once: a number as version, blanks around address and
        // digest, and an unknown key "x" that is ignored.
        QTest::newRow("number version, relative url")
            << QByteArray(
                   R"({"version":2,"downloadUrl":" TarnPlayer-2.zip ","sha256":" ABCDEF0123 ","x":[1]})")
            << true << "2"
            << "https://updates.example.test/tarn/TarnPlayer-2.zip"
            << "abcdef0123"
            << "";
        QTest::newRow("decimal number version")
            << QByteArray(R"({"version":1.5,"downloadUrl":"a.zip",)" + sha + "}") << true << "1.5"
            << "https://updates.example.test/tarn/a.zip"
            << "abcdef0123"
            << "";
        // Inside the raw string, \n is two characters that JSON turns into a line break. Trimming
        // then removes it together with the blanks.
        QTest::newRow("absolute url, notes")
            << QByteArray(R"({"version":"1.10","downloadUrl":"https://cdn.example.test/p.zip",)" + sha +
                          R"(,"notes":"  修复若干问题\n  "})")
            << true << "1.10"
            << "https://cdn.example.test/p.zip"
            << "abcdef0123"
            << "修复若干问题";
        QTest::newRow("parent-relative url, null notes")
            << QByteArray(R"({"version":"v2.0.0","downloadUrl":"../files/p.zip",)" + sha +
                          R"(,"notes":null})")
            << true << "v2.0.0"
            << "https://updates.example.test/files/p.zip"
            << "abcdef0123"
            << "";
        QTest::newRow("root-relative url, number notes")
            << QByteArray(R"({"version":"1.2","downloadUrl":"/p.zip",)" + sha + R"(,"notes":3})") << true
            << "1.2"
            << "https://updates.example.test/p.zip"
            << "abcdef0123"
            << "3";
        // A boolean is a present value, so this is not the missing-key error. Its text holds no
        // number, and the version therefore counts as old.
        QTest::newRow("boolean version is not newer")
            << QByteArray(R"({"version":true,"downloadUrl":"a.zip",)" + sha + "}") << false << ""
            << ""
            << ""
            << "";
    }
    void manifest()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, hasUpdate);
        const QUrl manifestUrl(QStringLiteral("https://updates.example.test/tarn/latest.json"));
        const std::optional<UpdateInfo> info = parseUpdateManifest(body, manifestUrl, ownVersion());
        QCOMPARE(info.has_value(), hasUpdate);
        // Rows without an update end here, since reading an empty optional would be undefined.
        if (!info)
            return;
        QTEST(info->version, "version");
        QTEST(info->downloadUrl.toString(), "downloadUrl");
        QTEST(info->sha256, "sha256");
        QTEST(info->notes, "notes");
    }

    void badManifest_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: the parser's own message
        // Two messages tell the cases apart: the body is valid JSON but not an object, or it is an
        // object that lacks one of the three required values.
        const QString shape = QStringLiteral("更新清单格式无效");
        const QString missing = QStringLiteral("更新清单缺少 version/downloadUrl/sha256");
        QTest::newRow("array") << QByteArray("[1,2]") << shape;
        QTest::newRow("string") << QByteArray("\"1.2.0\"") << shape;
        QTest::newRow("number") << QByteArray(" 2 ") << shape;
        QTest::newRow("null") << QByteArray("null") << shape;
        QTest::newRow("no sha256") << QByteArray(R"({"version":"2","downloadUrl":"a.zip"})") << missing;
        // A null is treated like an absent key, unlike the boolean in the table above.
        QTest::newRow("null version")
            << QByteArray(R"({"version":null,"downloadUrl":"a.zip","sha256":"ab"})") << missing;
        QTest::newRow("blank url") << QByteArray(R"({"version":"2","downloadUrl":"  ","sha256":"ab"})")
                                   << missing;
        // Version 1.0 is older than 1.1.0 and would give no update, yet the error is still raised.
        // The required keys are checked before the versions are compared.
        QTest::newRow("missing key even when not newer")
            << QByteArray(R"({"version":"1.0","sha256":"ab"})") << missing;
        QTest::newRow("truncated") << QByteArray(R"({"version":"2",)") << QString();
        QTest::newRow("not JSON") << QByteArray("<html>") << QString();
        // The text starts with a complete value, and what follows it must be rejected rather than
        // ignored.
        QTest::newRow("two values") << QByteArray("1,2") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("bad UTF-8") << QByteArray("{\"version\":\"\xff\"}") << QString();
    }
    void badManifest()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        try {
            parseUpdateManifest(body, QUrl(QStringLiteral("https://h.test/latest.json")), ownVersion());
            QFAIL("no exception");
        } catch (const UpdateFormatException &e) {
            // The JSON parser's wording is not fixed, so the test asks only that there is a
            // message and that it is not one of the manifest messages, which both start with
            // "更新清单".
            if (message.isEmpty()) {
                QVERIFY(!e.text().isEmpty());
                QVERIFY(!e.text().startsWith(QStringLiteral("更新清单")));
            } else {
                QCOMPARE(e.text(), message);
            }
        }
    }

    void packageFilePath_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("plain") << "1.2.0"
                               << "TarnPlayer-update-1.2.0.zip";
        // Nine characters are replaced, each by one underscore, so the length of the name does not
        // change.
        QTest::newRow("reserved characters") << "a\\b/c:d*e?f\"g<h>i|j"
                                             << "TarnPlayer-update-a_b_c_d_e_f_g_h_i_j.zip";
        // The dots stay and only the slashes are replaced. Without a separator, ".._.._etc_x" is
        // part of a plain file name and cannot lead to another folder.
        QTest::newRow("climbing") << "../../etc/x"
                                  << "TarnPlayer-update-.._.._etc_x.zip";
        // A line break and a tab each become an underscore, and runs are not merged, hence two of
        // them.
        QTest::newRow("control characters") << QStringLiteral("2\n\t0") << "TarnPlayer-update-2__0.zip";
        QTest::newRow("non-ASCII kept") << "2.0 正式版"
                                        << "TarnPlayer-update-2.0 正式版.zip";
    }
    void packageFilePath()
    {
        QFETCH(QString, version);
        QFETCH(QString, fileName);
        const QString temp = QDir::cleanPath(QDir::tempPath());
        const QFileInfo path(UpdateService::packageFilePath(temp, version));
        QCOMPARE(path.fileName(), fileName);
        // The folder is compared as well as the name, because a version that climbed out of the
        // temporary folder could still end in a harmless file name. Both sides go through
        // cleanPath so that they are written the same way.
        QCOMPARE(QDir::cleanPath(path.absolutePath()), temp);
    }

    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a kilobyte") << qint64(1023) << "1023 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1.0 KB";
        QTest::newRow("kilobytes") << qint64(1536) << "1.5 KB";
        // The unit is chosen from the exact size and rounding comes afterwards. 1048575 / 1024 is
        // about 1023.999, which is shown as 1024.0 KB and not as 1.0 MB.
        QTest::newRow("just below a megabyte") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
        // Megabytes are the largest unit, so 5 * 1024 MB is shown as 5120.0 MB. Starting the
        // product with a qint64 keeps it from overflowing int.
        QTest::newRow("no gigabyte step") << qint64(5) * 1024 * 1024 * 1024 << "5120.0 MB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(UpdateService::formatBytes(bytes), text);
    }
};

QTEST_GUILESS_MAIN(UpdateServiceTest)
#include "tst_update_service.moc"
