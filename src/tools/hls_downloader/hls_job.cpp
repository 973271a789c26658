#include "hls_job.h"

#include "hls_fetch.h"
#include "hls_playlist.h"

#include "common/bounded_transfer.h"
#include "common/disk_space.h"
#include "common/failure_texts.h"
#include "common/ffmpeg_checks.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace tarn::hls {

namespace {

constexpr qint64 playlistLimit = 32 << 20;
constexpr int parallelTransfers = 4;
// Caps on what a playlist may ask for. A track of 50000 segments lasts 14 hours even at one second
// a segment; a segment of 256 MiB holds minutes of 4K video.
constexpr qsizetype maxSegmentsPerTrack = 50000;
constexpr qint64 maxSegmentBytes = qint64(256) << 20;
constexpr qint64 maxInitBytes = qint64(16) << 20;
constexpr qint64 maxKeyBytes = 1024;
// Copying into the save folder (on another disk) goes in steps of this size.
constexpr qint64 copyStepBytes = qint64(1) << 20;

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

void say(const QString &line)
{
    // Written as UTF-8 whatever the locale, and flushed so that a program reading through a pipe
    // gets each line at once.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// One file to fetch into the job folder.
struct Item
{
    QUrl url;
    std::optional<ByteRange> range;
    QString path;
    qint64 limit = maxSegmentBytes;
    QString subject = QStringLiteral("分片");
    qint64 expectedSize = -1; // keys must be exactly 16 bytes
};

// A media playlist with the local names of everything it needs.
struct Track
{
    QString name; // "video" or "audio"
    MediaPlaylist playlist;
    // These three lists run parallel to playlist.segments and hold paths relative to the job
    // folder.
    QStringList segmentFiles;
    QList<QString> initFiles; // per segment, empty when none
    QList<QString> keyFiles;  // per segment, empty when clear
};

// Extensions ffmpeg's HLS reader accepts for local segments; anything else is stored as .ts / .m4s.
QString segmentExtension(const QUrl &url, bool fragmented)
{
    static const QStringList known{"ts", "m4s", "mp4", "m4v", "m4a", "aac", "ac3", "eac3", "mp3"};
    // Only the path part of the address is used, so a query after "seg.ts" does not hide the
    // extension.
    const QString suffix = QFileInfo(url.path()).suffix().toLower();
    if (known.contains(suffix))
        return suffix;
    return fragmented ? QStringLiteral("m4s") : QStringLiteral("ts");
}

// The IV that HLS prescribes when a key names none: the sequence number as a 16-byte big-endian
// integer. Sequence 258 (0x0102) puts 1 into iv[14] and 2 into iv[15], and the rest stays zero.
QByteArray sequenceIv(qint64 sequence)
{
    QByteArray iv(16, '\0');
    for (int i = 0; i < 8; ++i)
        iv[15 - i] = char((quint64(sequence) >> (8 * i)) & 0xff);
    return iv;
}

QCoro::Task<MediaPlaylist> fetchMediaPlaylist(QNetworkAccessManager *network, QUrl url)
{
    const FetchedBody fetched = co_await fetchBytes(network, url, playlistLimit, QStringLiteral("播放列表"));
    Playlist playlist = parsePlaylist(fetched.body, fetched.url);
    if (!std::holds_alternative<MediaPlaylist>(playlist))
        fail(QStringLiteral("variant playlist is itself a master playlist: %1").arg(url.toString()));
    co_return std::get<MediaPlaylist>(std::move(playlist));
}

// Plans local names for one track, adding what must be fetched to `items`.
Track planTrack(const QString &name, MediaPlaylist playlist, const QString &jobDir, QList<Item> &items,
                QHash<QUrl, QString> &keys)
{
    if (playlist.segments.size() > maxSegmentsPerTrack)
        fail(QStringLiteral("%1：播放列表有 %2 个分片，最多 %3 个")
                 .arg(failureCauseText(FailureCause::TooLarge))
                 .arg(playlist.segments.size())
                 .arg(maxSegmentsPerTrack));
    Track track;
    track.name = name;
    QDir(jobDir).mkpath(name);
    QList<InitSection> inits;
    for (qsizetype i = 0; i < playlist.segments.size(); ++i) {
        const Segment &segment = playlist.segments.at(i);
        const QString file = QStringLiteral("%1/%2.%3")
                                 .arg(name)
                                 .arg(i, 6, 10, QLatin1Char('0'))
                                 .arg(segmentExtension(segment.uri, segment.init.has_value()));
        track.segmentFiles.append(file);
        items.append({segment.uri, segment.range, QDir(jobDir).filePath(file)});

        QString initFile;
        if (segment.init) {
            qsizetype index = inits.indexOf(*segment.init);
            if (index < 0) {
                index = inits.size();
                inits.append(*segment.init);
                items.append({segment.init->uri, segment.init->range,
                              QDir(jobDir).filePath(QStringLiteral("%1/init%2.mp4").arg(name).arg(index)),
                              maxInitBytes, QStringLiteral("初始化分片")});
            }
            initFile = QStringLiteral("%1/init%2.mp4").arg(name).arg(index);
        }
        track.initFiles.append(initFile);

        QString keyFile;
        if (segment.key) {
            keyFile = keys.value(segment.key->uri);
            if (keyFile.isEmpty()) {
                // ffmpeg opens local files only with a media extension (a guard we keep on against
                // hostile segments), so the 16-byte key carries one too.
                keyFile = QStringLiteral("key%1.key.ts").arg(keys.size());
                keys.insert(segment.key->uri, keyFile);
                items.append({segment.key->uri, std::nullopt, QDir(jobDir).filePath(keyFile), maxKeyBytes,
                              QStringLiteral("密钥"), 16});
            }
        }
        track.keyFiles.append(keyFile);
    }
    track.playlist = std::move(playlist);
    return track;
}

// A playlist of the local files, for ffmpeg's HLS reader (which also decrypts AES-128). It sits in
// the track's folder beside the segments; the keys are one level up, shared by the tracks.
QString writeLocalPlaylist(const Track &track, const QString &jobDir)
{
    const MediaPlaylist &playlist = track.playlist;
    double target = playlist.targetDuration;
    // The target duration may not be below that of a segment, so the longest one raises it before
    // rounding up: a stated 6 with a segment of 6.4 s gives 7.
    for (const Segment &segment : playlist.segments)
        target = std::max(target, segment.duration);
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    text += "#EXT-X-TARGETDURATION:" + QByteArray::number(qint64(std::ceil(target))) + '\n';
    text += "#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(playlist.mediaSequence) + '\n';
    QString currentInit;
    bool encrypted = false;
    for (qsizetype i = 0; i < playlist.segments.size(); ++i) {
        const Segment &segment = playlist.segments.at(i);
        if (segment.discontinuity)
            text += "#EXT-X-DISCONTINUITY\n";
        const QString &init = track.initFiles.at(i);
        // A map stays in force until the next one, so it is written only where the section
        // changes.
        if (!init.isEmpty() && init != currentInit) {
            text += "#EXT-X-MAP:URI=\"" + QFileInfo(init).fileName().toUtf8() + "\"\n";
            currentInit = init;
        }
        if (segment.key) {
            // The IV is written out for every segment, so nothing depends on sequence numbering.
            const QByteArray iv = segment.key->iv.isEmpty() ? sequenceIv(segment.sequence) : segment.key->iv;
            text += "#EXT-X-KEY:METHOD=AES-128,URI=\"../" + track.keyFiles.at(i).toUtf8() + "\",IV=0x" +
                    iv.toHex() + '\n';
            // Remembers that a key is in force. The first clear segment after encrypted ones needs
            // METHOD=NONE, or ffmpeg would try to decrypt it; clear segments at the start need no
            // tag.
            encrypted = true;
        } else if (encrypted) {
            text += "#EXT-X-KEY:METHOD=NONE\n";
            encrypted = false;
        }
        text += "#EXTINF:" + QByteArray::number(segment.duration, 'f', 6) + ",\n";
        text += QFileInfo(track.segmentFiles.at(i)).fileName().toUtf8() + '\n';
    }
    text += "#EXT-X-ENDLIST\n";
    const QString path = QDir(jobDir).filePath(track.name + QStringLiteral("/index.m3u8"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return path;
}

struct Progress
{
    qsizetype done = 0;
    qsizetype total = 0;
    QElapsedTimer sinceLast;

    void report(bool force)
    {
        // At most about ten lines a second, however small the segments are. A forced report gets
        // through, which ensures that the first and the final count are shown.
        if (!force && sinceLast.isValid() && sinceLast.elapsed() < 100)
            return;
        sinceLast.start();
        const double percent = total > 0 ? 100.0 * double(done) / double(total) : 0.0;
        say(QStringLiteral("正在下载分片 %1/%2 %3%").arg(done).arg(total).arg(percent, 0, 'f', 1));
    }
};

struct Pool
{
    QList<Item> items;
    qsizetype next = 0;
    std::exception_ptr error;
    Progress progress;
    DiskSpaceGuard *disk = nullptr; // the job folder's, shared by the workers
    qint64 bytes = 0;               // written so far
};

QCoro::Task<void> worker(QNetworkAccessManager *network, Pool *pool)
{
    while (!pool->error && pool->next < pool->items.size()) {
        const Item item = pool->items.at(pool->next++);
        try {
            const qint64 size = co_await fetchToFile(network, item.url, item.range, item.path, item.limit,
                                                     item.subject, pool->disk);
            pool->bytes += size;
            if (item.expectedSize >= 0 && size != item.expectedSize)
                fail(QStringLiteral("key %1 has %2 bytes, expected %3")
                         .arg(item.url.toString(QUrl::RemoveUserInfo))
                         .arg(size)
                         .arg(item.expectedSize));
        } catch (...) {
            if (!pool->error)
                pool->error = std::current_exception();
            co_return;
        }
        ++pool->progress.done;
        pool->progress.report(pool->progress.done == pool->progress.total);
    }
}

struct FfmpegRun
{
    int exitCode = 0;
    QStringList errorLines;
};

// Runs ffmpeg to its end; with `forward` its messages are passed on to our standard error.
QCoro::Task<FfmpegRun> runFfmpeg(const Options &options, const QStringList &args, bool forward)
{
    QProcess process;
    // Standard output goes straight through, while standard error is captured because mux() looks
    // for failures and the duration in it.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
#ifdef Q_OS_LINUX
    // If this downloader is killed, its ffmpeg goes with it.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    auto coProcess = qCoro(process);
    if (!co_await coProcess.start(options.ffmpeg, args))
        fail(QStringLiteral("cannot start ffmpeg (%1): %2").arg(options.ffmpeg, process.errorString()));
    co_await coProcess.waitForFinished(std::chrono::milliseconds(-1));
    const QByteArray errors = process.readAllStandardError();
    if (forward) {
        std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
        std::fflush(stderr);
    }
    // Tested after the messages were passed on, so they are seen even after a crash, and before
    // the exit code, which means something only after a normal exit.
    if (process.exitStatus() != QProcess::NormalExit)
        fail(QStringLiteral("ffmpeg crashed"));
    co_return FfmpegRun{process.exitCode(),
                        QString::fromUtf8(errors).split(QLatin1Char('\n'), Qt::SkipEmptyParts)};
}

// ffmpeg may exit with 0 although it could not write the file, so the merged file is opened again
// and must last as long as the playlist says.
QCoro::Task<void> mux(const Options &options, const QStringList &inputs, const QString &output,
                      double expectedSeconds, qint64 maxOutputBytes)
{
    QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    for (const QString &input : inputs)
        args << "-i" << input;
    args << "-map"
         << "0:v?"
         << "-map" << (inputs.size() > 1 ? "1:a?" : "0:a?") << "-c"
         << "copy";
    if (options.muxFormat == QLatin1String("mp4"))
        args << "-movflags"
             << "+faststart"
             << "-f"
             << "mp4";
    else
        args << "-f"
             << "matroska";
    // ffmpeg cannot be watched while it writes, so it is told where the margin begins.
    if (maxOutputBytes > 0)
        args << "-fs" << QString::number(maxOutputBytes);
    args << output;

    const FfmpegRun merged = co_await runFfmpeg(options, args, true);
    if (const auto writeFailure = ffmpegWriteFailure(merged.errorLines))
        fail(QStringLiteral("无法写入合并后的文件：%1").arg(*writeFailure));
    if (merged.exitCode != 0)
        fail(QStringLiteral("ffmpeg failed while merging (exit code %1)").arg(merged.exitCode));
    if (QFileInfo(output).size() <= 0)
        fail(QStringLiteral("ffmpeg wrote no output"));
    if (maxOutputBytes > 0 && QFileInfo(output).size() >= maxOutputBytes)
        fail(QStringLiteral("%1：合并后的文件写到了 %2 的空间上限")
                 .arg(failureCauseText(FailureCause::DiskFull), QDir::toNativeSeparators(output)));

    // Opening a file without naming an output always ends with an error; only the lines count.
    const FfmpegRun probe = co_await runFfmpeg(options, ffmpegProbeArguments(output), false);
    const auto actual = durationFromProbe(probe.errorLines);
    const auto expected = std::chrono::microseconds(qint64(expectedSeconds * 1e6));
    if (!actual)
        fail(QStringLiteral("the merged file cannot be opened"));
    if (expected.count() > 0 && !durationMatches(*actual, expected))
        fail(QStringLiteral("the merged file lasts %1 s, the playlist %2 s")
                 .arg(double(actual->count()) / 1e6, 0, 'f', 1)
                 .arg(expectedSeconds, 0, 'f', 1));
}

// Copies `from` to `to` (a new file) in steps, each within the free space of `to`'s disk.
void copyGuarded(const QString &from, const QString &to, qint64 margin)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(from, source.errorString()));
    DiskSpaceGuard disk(QFileInfo(to).absolutePath(), margin);
    disk.require(source.size());
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("无法写入 %1：%2").arg(to, localizedFailureText(target.errorString())));
    try {
        for (;;) {
            const QByteArray block = source.read(copyStepBytes);
            if (block.isEmpty())
                break;
            disk.reserve(block.size());
            if (target.write(block) != block.size())
                fail(QStringLiteral("无法写入 %1：%2").arg(to, localizedFailureText(target.errorString())));
        }
        if (source.error() != QFileDevice::NoError)
            fail(QStringLiteral("cannot read %1: %2").arg(from, source.errorString()));
        target.close();
        if (target.error() != QFileDevice::NoError)
            fail(QStringLiteral("无法写入 %1：%2").arg(to, localizedFailureText(target.errorString())));
    } catch (...) {
        target.close();
        QFile::remove(to);
        throw;
    }
}

// Moves the merged file into the save folder without ever replacing a file there: first under a
// ".part" name, then renamed (which refuses an existing target). Across disks the copy keeps the
// save folder's margin free.
void deliver(const QString &merged, const QString &finalPath, qint64 margin)
{
    if (QFileInfo::exists(finalPath))
        fail(QStringLiteral("output file already exists: %1").arg(finalPath));
    QString part = finalPath + QStringLiteral(".part");
    for (int n = 2; QFileInfo::exists(part) || QFileInfo(part).isSymLink(); ++n)
        part = finalPath + QStringLiteral(".%1.part").arg(n);
    if (onSameDisk(merged, QFileInfo(finalPath).absolutePath())) {
        if (!QFile::rename(merged, part)) {
            QFile::remove(part);
            fail(QStringLiteral("cannot write %1").arg(part));
        }
    } else {
        copyGuarded(merged, part, margin);
        QFile::remove(merged);
    }
    if (!QFile::rename(part, finalPath)) {
        QFile::remove(part);
        fail(QStringLiteral("cannot create %1").arg(finalPath));
    }
}

} // namespace

QCoro::Task<void> runJob(Options options)
{
    setTransferTimeout(std::chrono::milliseconds(qint64(options.requestTimeoutSeconds * 1000)));
    // Owned by the application, not by this frame: an aborted transfer (a time-out) still has
    // events on their way from the network thread when the job ends, and they must find the
    // manager alive.
    auto *manager = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkAccessManager &network = *manager;
    const QUrl input = QUrl::fromUserInput(options.input);
    const QString scheme = input.scheme().toLower();
    if (!input.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        fail(QStringLiteral("not an http(s) address: %1").arg(options.input));

    say(QStringLiteral("正在读取播放列表..."));
    // Neither disk is let below its margin: refuse at once what cannot even start.
    if (!QDir().mkpath(options.tmpDir))
        fail(QStringLiteral("cannot create temporary folder %1").arg(options.tmpDir));
    DiskSpaceGuard(options.tmpDir, options.keepFreeBytes).reserve(0);
    DiskSpaceGuard(options.saveDir, options.keepFreeBytes).reserve(0);

    const FetchedBody fetched =
        co_await fetchBytes(&network, input, playlistLimit, QStringLiteral("播放列表"));
    Playlist top = parsePlaylist(fetched.body, fetched.url);
    MediaPlaylist video;
    std::optional<MediaPlaylist> audio;
    if (auto *master = std::get_if<MasterPlaylist>(&top)) {
        const Variant variant = master->best();
        say(QStringLiteral("已选择最高码率的流：%1 %2 kbps")
                .arg(variant.resolution.isEmpty() ? QStringLiteral("-") : variant.resolution)
                .arg(variant.bandwidth / 1000));
        video = co_await fetchMediaPlaylist(&network, variant.uri);
        if (const auto rendition = master->audioFor(variant)) {
            say(QStringLiteral("音频轨道：%1").arg(rendition->name));
            audio = co_await fetchMediaPlaylist(&network, *rendition->uri);
        }
    } else {
        video = std::get<MediaPlaylist>(std::move(top));
    }
    if (!video.endList)
        say(QStringLiteral("这是直播流，只下载当前列出的分片"));

    QTemporaryDir job(QDir(options.tmpDir).filePath(QStringLiteral("hls-XXXXXX")));
    if (!job.isValid())
        fail(QStringLiteral("cannot create a folder in %1: %2").arg(options.tmpDir, job.errorString()));

    DiskSpaceGuard jobDisk(job.path(), options.keepFreeBytes);
    Pool pool;
    pool.disk = &jobDisk;
    QHash<QUrl, QString> keys;
    QList<Track> tracks;
    tracks.append(planTrack(QStringLiteral("video"), std::move(video), job.path(), pool.items, keys));
    if (audio)
        tracks.append(planTrack(QStringLiteral("audio"), std::move(*audio), job.path(), pool.items, keys));

    pool.progress.total = pool.items.size();
    pool.progress.report(true);
    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < parallelTransfers; ++i)
        workers.push_back(worker(&network, &pool));
    for (auto &task : workers)
        co_await task;
    if (pool.error)
        std::rethrow_exception(pool.error);

    QStringList inputs;
    for (const Track &track : tracks)
        inputs.append(writeLocalPlaylist(track, job.path()));

    const QString extension =
        options.muxFormat == QLatin1String("mkv") ? QStringLiteral(".mkv") : QStringLiteral(".mp4");
    say(QStringLiteral("正在合并为 %1...").arg(options.muxFormat.toUpper()));
    const QString merged = QDir(job.path()).filePath(QStringLiteral("merged") + extension);
    double expectedSeconds = 0;
    for (const Segment &segment : tracks.first().playlist.segments)
        expectedSeconds += segment.duration;
    // The merged file is about as large as its segments together.
    jobDisk.require(pool.bytes);
    const std::optional<qint64> free = freeDiskBytes(job.path());
    const qint64 maxMerged = free ? std::max<qint64>(1, *free - options.keepFreeBytes) : 0;
    co_await mux(options, inputs, merged, expectedSeconds, maxMerged);

    if (!QDir().mkpath(options.saveDir))
        fail(QStringLiteral("cannot create save folder %1").arg(options.saveDir));
    const QString finalPath = QDir(options.saveDir).filePath(options.saveName + extension);
    deliver(merged, finalPath, options.keepFreeBytes);
    if (!options.deleteAfterDone)
        job.setAutoRemove(false);
    say(QStringLiteral("合并完成：%1").arg(QDir::toNativeSeparators(finalPath)));
}

} // namespace tarn::hls
