// Tool lookup, output naming, ffmpeg progress lines and the encoder fallback decision.

#include "common/ffmpeg_checks.h"
#include "core/bundled_tools.h"
#include "offline_tools_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tarn;
using namespace std::chrono_literals;

// Checks the helpers around the external tools in two ways. Those that read or build text get
// literal titles, ffmpeg lines and durations, mostly through tables in which a _data function
// feeds the test of the same name one row at a time. Tool lookup runs against temporary folders
// filled with small scripts, and one test also needs an ffmpeg on the system's search path. No
// tool is started by the tests themselves. The macro lets an EncoderAttempt travel in a QVariant,
// as a table column of that type requires.
Q_DECLARE_METATYPE(tarn::EncoderAttempt)

class TestBundledTools : public QObject
{
    Q_OBJECT

private slots:
    // The rows fix the order of the steps: surrounding white space goes first, then each forbidden
    // character becomes one underscore, and a default name replaces a title that is empty after
    // trimming.
    void safeFileNameTable_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Clip"
                               << "Clip";
        QTest::newRow("trimmed") << "  Clip 1 \n"
                                 << "Clip 1";
        // Nine forbidden characters between ten letters give nine underscores, so replacements are
        // one for one.
        QTest::newRow("every forbidden character") << "a\\b/c:d*e?f\"g<h>i|j"
                                                   << "a_b_c_d_e_f_g_h_i_j";
        // The full-width colon is a different character from the ASCII one and stays.
        QTest::newRow("chinese kept") << "我的视频：第1集"
                                      << "我的视频：第1集";
        QTest::newRow("empty") << ""
                               << "Tarn Player 视频";
        QTest::newRow("blank") << " \t "
                               << "Tarn Player 视频";
        // Underscores count as content, so a title made up of forbidden characters does not fall
        // back to the default name.
        QTest::newRow("only forbidden") << "///"
                                        << "___";
    }
    void safeFileNameTable()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(safeFileName(title), expected);
    }

    // The fraction is the reported time divided by the duration, both in microseconds, held
    // between 0 and 1. Where either value is unusable there is no fraction at all, which differs
    // from a fraction of 0.
    void progressLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("durationUs");
        QTest::addColumn<double>("expected"); // -1: no fraction
        // 1500000 / 3000000 = 0.5.
        QTest::newRow("half") << "out_time_us=1500000" << qint64(3000000) << 0.5;
        QTest::newRow("over the end is clamped") << "out_time_us=4000000" << qint64(3000000) << 1.0;
        QTest::newRow("negative is clamped") << "out_time_us=-23000" << qint64(3000000) << 0.0;
        QTest::newRow("N/A") << "out_time_us=N/A" << qint64(3000000) << -1.0;
        // There is nothing to divide by, so a source of unknown length yields no fraction instead
        // of an infinite one.
        QTest::newRow("zero duration") << "out_time_us=1500000" << qint64(0) << -1.0;
        // The number is the same as in the first row; the key alone decides that the line is
        // skipped.
        QTest::newRow("other key") << "out_time_ms=1500000" << qint64(3000000) << -1.0;
        // A line that still ends in a carriage return must parse as well: 750000 / 3000000 = 0.25.
        QTest::newRow("trailing CR") << "out_time_us=750000\r" << qint64(3000000) << 0.25;
    }
    void progressLines()
    {
        QFETCH(QString, line);
        QFETCH(qint64, durationUs);
        QFETCH(double, expected);
        const auto fraction = ffmpegProgressFraction(line, std::chrono::microseconds(durationUs));
        // Clamping keeps real fractions at 0 or above, so a negative expectation is free to mean
        // that no value is returned.
        if (expected < 0) {
            QVERIFY(!fraction);
        } else {
            QVERIFY(fraction);
            QCOMPARE(*fraction, expected);
        }
    }

    // ffmpeg closes each progress block with a progress= line, and just the value "end" marks the
    // last one. A trailing carriage return must not hide it.
    void progressEnd()
    {
        QVERIFY(isFfmpegProgressEnd("progress=end"));
        QVERIFY(isFfmpegProgressEnd("progress=end\r"));
        QVERIFY(!isFfmpegProgressEnd("progress=continue"));
    }

    // The verdict is true when the lines show that this encoder cannot be used on this machine, so
    // that trying another one makes sense. Failures that would hit every encoder alike, such as
    // bad input or a full disk, have to give false.
    void encoderUnavailable_data()
    {
        // The arguments matter as much as the name: an unknown option counts against the encoder
        // only if the attempt itself passed it, as with -qp_i here.
        const EncoderAttempt amf{
            "h264_amf",
            {"-usage", "transcoding", "-quality", "speed", "-rc", "cqp", "-qp_i", "22", "-qp_p", "24"}};
        const EncoderAttempt nvenc{"h264_nvenc", {"-preset", "p4", "-rc", "vbr", "-cq", "23"}};
        const EncoderAttempt x264{"libx264", {"-preset", "veryfast", "-crf", "20"}};
        // What ffmpeg prints about its input before any real work. It contains the word encoder
        // although nothing has failed, which makes it useful noise for the rows below.
        const QStringList inputEcho{"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':",
                                    "Metadata:",
                                    "major_brand     : isom",
                                    "compatible_brands: isomiso2avc1mp41",
                                    "encoder         : Lavf59.27.100",
                                    "Duration: 00:00:03.00, start: 0.000000, bitrate: 79 kb/s"};
        QTest::addColumn<EncoderAttempt>("attempt");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("unavailable");
        // What this Debian ffmpeg says about the AMF attempt: none of the five words occurs.
        QTest::newRow("amf options unknown")
            << amf
            << QStringList{"Unrecognized option 'qp_i'.",
                           "Error splitting the argument list: Option not found"}
            << true;
        QTest::newRow("amf unknown encoder") << amf << QStringList{"Unknown encoder 'h264_amf'"} << true;
        QTest::newRow("amf runtime missing")
            << amf << QStringList{"[h264_amf @ 0x1] DLL amfrt64.dll failed to open"} << true;
        // The telling line stands behind the input echo and before a general error, so the whole
        // list must be searched and not just its first or last line.
        QTest::newRow("nvenc without cuda")
            << nvenc
            << (inputEcho + QStringList{"[h264_nvenc @ 0x55] Cannot load libcuda.so.1",
                                        "Error initializing output stream 0:0 -- Error while "
                                        "opening encoder for output stream #0:0 - maybe incorrect "
                                        "parameters such as bit_rate, rate, width or height"})
            << true;
        // Again the echo has its encoder line, but the real error concerns the input file, which
        // another encoder could not read either.
        QTest::newRow("metadata echo is not an encoder failure")
            << amf << (inputEcho + QStringList{"clip.mp4: Invalid data found when processing input"})
            << false;
        // AMF and CUDA occur in a title tag of the source, not in a message about an encoder.
        QTest::newRow("title metadata mentioning amf")
            << nvenc << QStringList{"title           : AMF and CUDA demo", "Conversion failed!"} << false;
        // The same line counts as unavailable for the amf attempt above. x264 passed no -qp_i, so
        // here the complaint is not about its options.
        QTest::newRow("unknown option of another attempt")
            << x264 << QStringList{"Unrecognized option 'qp_i'."} << false;
        // The reverse case: the attempt is amf, but fps_mode is not among its arguments, so
        // changing the encoder would not help.
        QTest::newRow("unknown option that is not the encoder's")
            << amf << QStringList{"Unrecognized option 'fps_mode'."} << false;
        QTest::newRow("plain failure") << x264 << QStringList{"No space left on device"} << false;
        // Without output there is no evidence against the encoder, so the answer is false.
        QTest::newRow("no lines") << amf << QStringList{} << false;
    }
    void encoderUnavailable()
    {
        QFETCH(EncoderAttempt, attempt);
        QFETCH(QStringList, lines);
        QFETCH(bool, unavailable);
        QCOMPARE(isEncoderUnavailable(lines, attempt), unavailable);
    }

    // The folder a file lies in must not change the verdict: ffmpeg repeats paths in its lines.
    void encoderVerdictIgnoresPaths_data()
    {
        QTest::addColumn<QStringList>("lines"); // %1 stands for the source path
        QTest::addColumn<bool>("unavailable");
        QTest::newRow("real failure") << QStringList{"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '%1':",
                                                     "%1: Invalid data found when processing input"}
                                      << false;
        // The output path is the source path with .out.mp4 added, so a telling word in the source
        // path appears in this line too.
        QTest::newRow("output cannot be written")
            << QStringList{"[mp4 @ 0x5] Could not open '%1.out.mp4': Permission denied", "Conversion failed!"}
            << false;
        QTest::newRow("encoder missing") << QStringList{"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '%1':",
                                                        "[h264_nvenc @ 0x55] Cannot load libcuda.so.1"}
                                         << true;
    }
    void encoderVerdictIgnoresPaths()
    {
        QFETCH(QStringList, lines);
        QFETCH(bool, unavailable);
        const EncoderAttempt nvenc{"h264_nvenc", {"-preset", "p4", "-rc", "vbr", "-cq", "23"}};
        // The second path is chosen to mislead: camfield contains amf, and the file name has nvenc
        // and cuda, the very words that occur in real encoder failures. The verdict must be the
        // same for both paths.
        for (const QString &source :
             {QStringLiteral("/tmp/a/clip.mp4"), QStringLiteral("/tmp/camfield/nvenc cuda.mp4")}) {
            QStringList filled;
            // replace() leaves a line without the marker as it is, whereas arg() would warn about
            // it.
            for (const QString &line : lines)
                filled << QString(line).replace("%1", source);
            // The third argument lists the paths whose text must not count as evidence, here the
            // source and the output.
            QCOMPARE(isEncoderUnavailable(filled, nvenc, {source, source + ".out.mp4"}), unavailable);
        }
    }

    // Shows the order of choice: the line that names the encoder wins over a later general one, a
    // general line is taken when there is no better, and the given fallback is returned for empty
    // output.
    void encoderFailureLineNamesTheEncoder()
    {
        const EncoderAttempt x264{"libx264", {"-preset", "veryfast", "-crf", "20"}};
        const QStringList lines{
            "[libx264 @ 0x5] width not divisible by 2 (161x91)",
            "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0"};
        QCOMPARE(encoderFailureLine(lines, x264, "x"), lines[0]);
        QCOMPARE(encoderFailureLine({"Conversion failed!"}, x264, "x"), QStringLiteral("Conversion failed!"));
        QCOMPARE(encoderFailureLine({}, x264, "x"), QStringLiteral("x"));
    }

    // A recognised cause gives a short reason without the raw line. Other write errors keep the
    // whole line behind a prefix, and output that is not about writing gives no reason.
    void writeFailures_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("reason"); // empty: no write failure
        QTest::newRow("trailer on a full disk")
            << QStringList{"[mp4 @ 0x5] Error writing trailer of /t/o.mp4: No space left on device"}
            << "磁盘空间不足";
        // Here the cause stands before the closing general line, so the last line alone would not
        // be enough.
        QTest::newRow("frame on a full disk")
            << QStringList{"av_interleaved_write_frame(): No space left on device", "Conversion failed!"}
            << "磁盘空间不足";
        QTest::newRow("quota") << QStringList{"Error writing trailer of o.mp4: Disk quota exceeded"}
                               << "磁盘配额已用完";
        QTest::newRow("other write error")
            << QStringList{"[mp4 @ 0x5] Error writing trailer of o.mp4: Input/output error"}
            << "写入输出文件失败：[mp4 @ 0x5] Error writing trailer of o.mp4: Input/output error";
        QTest::newRow("encoder failure") << QStringList{"Unknown encoder 'h264_amf'"} << "";
        QTest::newRow("metadata") << QStringList{"encoder         : Lavf59.27.100"} << "";
    }
    void writeFailures()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, reason);
        // value_or() turns the missing result into the empty string that the table uses for "no
        // write failure".
        QCOMPARE(ffmpegWriteFailure(lines).value_or(QString()), reason);
    }

    void probedDurations()
    {
        using std::chrono::microseconds;
        // 00:01:02.50 is 62.5 seconds, that is 62500000 microseconds.
        QCOMPARE(durationFromProbe({"Input #0, mov,mp4 from 'a.mp4':",
                                    "  Duration: 00:01:02.50, start: 0.000000, bitrate: 9 kb/s"}),
                 std::optional(microseconds(62500000)));
        QCOMPARE(durationFromProbe({"  Duration: N/A, start: 0.000000, bitrate: N/A"}), std::nullopt);
        QCOMPARE(durationFromProbe({"[mov,mp4 @ 0x5] moov atom not found",
                                    "a.mp4: Invalid data found when processing input"}),
                 std::nullopt);
        // Half of a four-second source is not the whole of it; a little audio padding is.
        QVERIFY(!durationMatches(microseconds(2000000), microseconds(4000000)));
        // 4.04 against 4 seconds is one percent too long and passes, while 90 against 100 seconds
        // in the next check is ten percent short and does not.
        QVERIFY(durationMatches(microseconds(4040000), microseconds(4000000)));
        QVERIFY(!durationMatches(microseconds(90000000), microseconds(100000000)));
        // The timeout is given to ffmpeg in microseconds, so 2 seconds become 2000000. It applies
        // to network input; a local path gets no options.
        QCOMPARE(ffmpegInputOptions("https://h/v.mp4", std::chrono::seconds(2)),
                 QStringList({"-rw_timeout", "2000000"}));
        QCOMPARE(ffmpegInputOptions("/media/v.mp4", std::chrono::seconds(2)), QStringList());
    }

    void findToolBesideTheExecutable()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString ffmpeg = test::writeScript(folder.path(), "ffmpeg", "exit 0\n");
        // The Windows name finds the suffix-less program here.
        QCOMPARE(findBundledTool("ffmpeg.exe", folder.path(), false), std::optional<QString>(ffmpeg));
        QCOMPARE(findBundledTool("ffmpeg", folder.path(), false), std::optional<QString>(ffmpeg));
        QVERIFY(!findBundledTool("missing-tool.exe", folder.path(), false));
        // bundledToolFinder binds the folder and the search-path flag and returns a function that
        // needs just the name, with the same result as a direct call.
        QCOMPARE(bundledToolFinder(folder.path(), false)("ffmpeg.exe"), std::optional<QString>(ffmpeg));
    }

    void findToolFallsBackToSearchPathThenStandIn()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // ffmpeg is not beside us, but the system has it.
        const auto onPath = findBundledTool("ffmpeg.exe", folder.path(), true);
        // This check needs an ffmpeg installed on the machine that runs the test.
        QVERIFY(onPath);
        QVERIFY(QFileInfo(*onPath).isExecutable());
        QVERIFY(!findBundledTool("ffmpeg.exe", folder.path(), false));

        // Checked before any script exists, so the finds below are due to the files written in
        // between.
        QVERIFY(!findBundledTool("realesrgan-ncnn-vulkan.exe", folder.path(), false));
        const QString upscaler = test::writeScript(folder.path(), "tarn-upscaler", "exit 0\n");
        const QString downloader = test::writeScript(folder.path(), "tarn-hls-downloader", "exit 0\n");
        QCOMPARE(findBundledTool("realesrgan-ncnn-vulkan.exe", folder.path(), false),
                 std::optional<QString>(upscaler));
        QCOMPARE(findBundledTool("N_m3u8DL-RE.exe", folder.path(), false),
                 std::optional<QString>(downloader));
        // The real tool beside us wins over the stand-in.
        const QString real = test::writeScript(folder.path(), "realesrgan-ncnn-vulkan", "exit 0\n");
        QCOMPARE(findBundledTool("realesrgan-ncnn-vulkan.exe", folder.path(), false),
                 std::optional<QString>(real));
    }

    // A matching name is not enough: the entry must be a regular file that may be executed.
    void nonExecutableFileIsNotATool()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(QDir(folder.path()).filePath("tarn-upscaler"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!findBundledTool("realesrgan-ncnn-vulkan.exe", folder.path(), false));
        // Directories normally carry the execute bit, so a check of that bit alone would take this
        // folder for the tool.
        QVERIFY(QDir(folder.path()).mkdir("ffmpeg"));
        QVERIFY(!findBundledTool("ffmpeg.exe", folder.path(), false));
    }
};

// A core application is enough, as nothing here opens a window.
QTEST_GUILESS_MAIN(TestBundledTools)
#include "tst_bundled_tools.moc"
