/*
 * Checks how English failure texts become Chinese ones. localized() runs once for each row of
 * localized_data() and compares the whole returned string, so wording, brackets and line breaks
 * all count. The other two methods test related steps: an errno value turned into a FailureCause,
 * and a cause joined with a detail text. The methods share no state.
 */
#include "common/failure_texts.h"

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
        // The pattern for a plain English text with a known cause: the Chinese cause, then the
        // input unchanged in full-width brackets.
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
        // The status is found in the middle of a longer text. The English part before it stays
        // inside the brackets, unlike a Chinese beginning, which stays in front.
        QTest::newRow("engine 404")
            << "Failed to open http://h/a.m3u8: HTTP error 404 Not Found"
            << "服务器返回 HTTP 404（Failed to open http://h/a.m3u8: HTTP error 404 Not Found）";
        QTest::newRow("not media")
            << "Failed to open /v/a.mp4: Failed to recognize file format."
            << "不是可以播放的媒体文件（Failed to open /v/a.mp4: Failed to recognize file format.）";
        QTest::newRow("unknown error") << "Unknown error"
                                       << "未知错误（Unknown error）";
        // A text written for the user keeps its Chinese beginning; only an English rest changes.
        QTest::newRow("chinese lead, english cause")
            << "网络请求失败：Connection refused"
            << "网络请求失败：服务器拒绝了连接（Connection refused）";
        // The rest already names the status briefly, so it comes back without a second cause or
        // brackets.
        QTest::newRow("chinese lead, status given") << "下载请求失败：HTTP 404"
                                                    << "下载请求失败：HTTP 404";
        QTest::newRow("chinese throughout") << "无法写入更新包：磁盘空间不足"
                                            << "无法写入更新包：磁盘空间不足";
        // Only the first line goes into the brackets: the closing one stands before the line
        // break, and the command line follows unchanged.
        QTest::newRow("tool failure, command kept below")
            << "ProcessException: Conversion failed: No space left on device\n  Command: ffmpeg -i a"
            << "磁盘空间不足（ProcessException: Conversion failed: No space left on device）\n  Command: "
               "ffmpeg -i a";
        // Without a recognised cause the text comes back as it is, with no brackets.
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
        // An errno value without a matching cause gives a result that tests as false, so callers
        // must check it before using the cause.
        QVERIFY(!fileFailureCause(EINTR));
        QCOMPARE(failureCauseText(FailureCause::DiskFull), QStringLiteral("磁盘空间不足"));
    }

    void detailThatRepeatsTheCauseIsDropped()
    {
        QCOMPARE(failureTextWithDetail(FailureCause::DiskFull, QStringLiteral("磁盘空间不足")),
                 QStringLiteral("磁盘空间不足"));
        // The number 404 becomes part of the cause text. The detail differs from that text, so it
        // is kept in brackets.
        QCOMPARE(failureTextWithDetail(FailureCause::HttpStatus, QStringLiteral("Not Found"), 404),
                 QStringLiteral("服务器返回 HTTP 404（Not Found）"));
    }
};

QTEST_GUILESS_MAIN(FailureTextsTest)
#include "tst_failure_texts.moc"
