#include "core/failure_texts.h"

#include <QtTest>

#include <cerrno>

using namespace tarn;

class FailureTextsTest : public QObject
{
    Q_OBJECT
private slots:
    void localized_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("expected");
        QTest::newRow("refused") << "Connection refused"
                                 << "服务器拒绝了连接（Connection refused）";
        QTest::newRow("closed") << "Connection closed"
                                << "服务器关闭了连接（Connection closed）";
        QTest::newRow("ssl")
            << "SSL handshake failed: The certificate is self-signed, and untrusted"
            << "服务器证书不受信任（SSL handshake failed: The certificate is self-signed, and untrusted）";
        QTest::newRow("host") << "Host nowhere.invalid not found"
                              << "找不到服务器（Host nowhere.invalid not found）";
        QTest::newRow("mpv 404") << "HTTP error 404 Not Found"
                                 << "服务器返回 HTTP 404（HTTP error 404 Not Found）";
        QTest::newRow("read-only") << "Read-only file system"
                                   << "文件夹是只读的（Read-only file system）";
        QTest::newRow("full") << "No space left on device"
                              << "磁盘空间不足（No space left on device）";
        QTest::newRow("unknown kept") << "Something odd"
                                      << "Something odd";
        QTest::newRow("empty") << ""
                               << "";
    }
    void localized()
    {
        QFETCH(QString, english);
        QFETCH(QString, expected);
        QCOMPARE(localizedFailureText(english), expected);
    }

    void fileCauses()
    {
        QCOMPARE(fileFailureCause(ENOSPC), FailureCause::DiskFull);
        QCOMPARE(fileFailureCause(EDQUOT), FailureCause::Quota);
        QCOMPARE(fileFailureCause(EROFS), FailureCause::ReadOnly);
        QCOMPARE(fileFailureCause(EACCES), FailureCause::Permission);
        QVERIFY(!fileFailureCause(EINTR));
        QCOMPARE(failureCauseText(FailureCause::DiskFull), QStringLiteral("磁盘空间不足"));
    }

    void detailThatRepeatsTheCauseIsDropped()
    {
        QCOMPARE(failureTextWithDetail(FailureCause::DiskFull, QStringLiteral("磁盘空间不足")),
                 QStringLiteral("磁盘空间不足"));
        QCOMPARE(failureTextWithDetail(FailureCause::HttpStatus, QStringLiteral("Not Found"), 404),
                 QStringLiteral("服务器返回 HTTP 404（Not Found）"));
    }
};

QTEST_GUILESS_MAIN(FailureTextsTest)
#include "tst_failure_texts.moc"
