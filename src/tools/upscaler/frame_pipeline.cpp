/*
 * Moves pictures through three groups of threads joined by two queues, with one mutex and one
 * condition variable for both. A loader cuts its decoded picture into strips and queues one unit
 * per strip; the worker that finishes the last strip passes the picture on to the savers. A slot
 * is taken before decoding and returned after writing, which bounds the pictures in memory. A
 * stage ends when its queue is empty and the stage before it has no threads left. The first
 * failure or an interruption sets a stop flag, and the calling thread throws the error once the
 * threads are joined.
 */
#include "frame_pipeline.h"

#include "alpha_upscale.h"
#include "strip_upscaler.h"
#include "upscaler_error.h"

#include <QImage>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace tarn::upscaler {
namespace {

// Widest automatic strip: the three rows a layer reads, its weights and the row it writes then
// stay within a core's second-level cache.
constexpr int kAutoStripWidth = 640;

// Shared by the units of one picture. src and dst point into the pixels of input and output, so
// neither image may be replaced or detached while strips are still being worked on.
struct Frame
{
    int index = 0;
    QImage input;
    QImage alpha; // transparency of the input, or null
    QImage output;
    ImageView src;
    MutableImageView dst;
    std::vector<std::pair<int, int>> strips;
    std::atomic<int> remaining{0};
};

struct Unit
{
    std::shared_ptr<Frame> frame;
    int strip = 0;
};

class Run
{
public:
    // The three thread counts are set here, before any thread starts; otherwise a worker that ran
    // first could see no loaders left and quit.
    Run(const SrNetwork &net, const PackedNetwork &packed, const PipelineSettings &settings,
        const FramePipeline::Progress &progress, const std::vector<FrameJob> &jobs,
        const std::atomic<bool> &interrupted)
        : m_net(net), m_packed(packed), m_settings(settings), m_progress(progress), m_jobs(jobs),
          m_interrupted(interrupted), m_total(int(jobs.size())),
          m_capacity(settings.procThreads + settings.saveThreads + settings.loadThreads),
          m_loadersLeft(settings.loadThreads), m_workersLeft(settings.procThreads),
          m_saversLeft(settings.saveThreads)
    {
    }

    void execute()
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < m_settings.loadThreads; ++i)
            threads.emplace_back([this] { guarded([this] { loadLoop(); }, m_loadersLeft); });
        for (int i = 0; i < m_settings.procThreads; ++i)
            threads.emplace_back([this] { guarded([this] { workLoop(); }, m_workersLeft); });
        for (int i = 0; i < m_settings.saveThreads; ++i)
            threads.emplace_back([this] { guarded([this] { saveLoop(); }, m_saversLeft); });
        {
            // Watch for an interruption while the threads work; they notice m_stop within a row.
            std::unique_lock lock(m_mutex);
            // The wait releases the mutex. Setting the caller's interruption flag does not signal
            // m_changed, hence the 50 ms limit on each wait.
            while (m_loadersLeft + m_workersLeft + m_saversLeft > 0) {
                m_changed.wait_for(lock, std::chrono::milliseconds(50));
                if (m_interrupted.load() && !m_stop)
                    failLocked(QStringLiteral("interrupted; pictures not yet written are left out"));
            }
        }
        // Joining comes first: the threads use this object, and the results below are read without
        // the lock.
        for (std::thread &t : threads)
            t.join();
        if (m_failed)
            throw UpscalerError(m_error);
        if (m_done != m_total)
            throw UpscalerError(
                QStringLiteral("only %1 of %2 pictures were written").arg(m_done).arg(m_total));
    }

private:
    // Runs one thread's loop; any failure stops the whole run, and the thread's exit is counted
    // so that the next stage knows when no more work can come.
    template <typename F> void guarded(F loop, int &left)
    {
        try {
            loop();
        } catch (const UpscalerError &e) {
            fail(e.message());
        } catch (const std::bad_alloc &) {
            fail(QStringLiteral("out of memory"));
        } catch (const std::exception &e) {
            fail(QString::fromUtf8(e.what()));
        }
        // Reached after a failure as well, since the handlers above swallow the exception. Without
        // this count the next stage and execute() would wait forever.
        std::lock_guard lock(m_mutex);
        --left;
        m_changed.notify_all();
    }

    // For callers that do not hold m_mutex; it is not recursive, so code that already holds it has
    // to call failLocked().
    void fail(const QString &message)
    {
        std::lock_guard lock(m_mutex);
        failLocked(message);
    }
    void failLocked(const QString &message)
    {
        // The first message is kept; later failures only set the stop flag again.
        if (!m_failed) {
            m_failed = true;
            m_error = message;
        }
        m_stop = true;
        m_changed.notify_all();
    }

    void loadLoop()
    {
        for (;;) {
            int index;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_inFlight < m_capacity; });
                if (m_stop || m_nextLoad >= m_total)
                    return;
                index = m_nextLoad++;
                // Index and slot are taken under one lock, so two loaders cannot both claim the
                // last free slot.
                ++m_inFlight;
            }
            auto frame = std::make_shared<Frame>();
            frame->index = index;
            DecodedImage decoded = readImage(m_jobs[std::size_t(index)].input);
            frame->input = std::move(decoded.rgb);
            if (m_settings.format != ImageFormat::Jpeg) // JPEG has no transparency to keep
                frame->alpha = std::move(decoded.alpha);
            const int scale = m_net.scale();
            // 64-bit products keep the size check itself from overflowing: a width of 20000 at
            // scale 4 gives 80000 and is refused.
            const qint64 outW = qint64(frame->input.width()) * scale;
            const qint64 outH = qint64(frame->input.height()) * scale;
            if (outW > 65535 || outH > 65535)
                throw UpscalerError(QStringLiteral("image %1 is too large to upscale %2x (%3 x %4)")
                                        .arg(m_jobs[std::size_t(index)].input)
                                        .arg(scale)
                                        .arg(frame->input.width())
                                        .arg(frame->input.height()));
            frame->output = QImage(int(outW), int(outH), QImage::Format_RGB888);
            if (frame->output.isNull())
                throw std::bad_alloc();
            const QImage &in = frame->input;
            frame->src = ImageView{in.constBits(), in.width(), in.height(), in.bytesPerLine()};
            // bits() once here: the workers then write disjoint columns through this pointer.
            frame->dst = MutableImageView{frame->output.bits(), frame->output.width(), frame->output.height(),
                                          frame->output.bytesPerLine()};
            // With fewer pictures than workers, each picture is cut into at least as many strips
            // as there are workers, so one picture can occupy them all. A fixed tile width
            // overrides this minimum.
            const int fewFrames = m_total < m_settings.procThreads ? m_settings.procThreads : 1;
            frame->strips = FramePipeline::strips(in.width(), m_settings.tile, fewFrames);
            // Has to be set before the units are queued, because a worker may finish a strip at
            // once and count down.
            frame->remaining = int(frame->strips.size());
            std::lock_guard lock(m_mutex);
            for (int s = 0; s < int(frame->strips.size()); ++s)
                m_work.push_back(Unit{frame, s});
            m_changed.notify_all();
        }
    }

    void workLoop()
    {
        // One per worker, so no two threads run the same upscaler object.
        StripUpscaler upscaler(m_net, m_packed);
        for (;;) {
            Unit unit;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || !m_work.empty() || m_loadersLeft == 0; });
                // Units still queued after the last loader has left are processed; an empty queue
                // at this point means that none will follow.
                if (m_stop || m_work.empty())
                    return;
                unit = std::move(m_work.front());
                m_work.pop_front();
            }
            Frame &f = *unit.frame;
            const auto [x0, x1] = f.strips[std::size_t(unit.strip)];
            // A strip that was not completed is not counted down, so its picture never reaches the
            // savers.
            if (!upscaler.run(f.src, x0, x1, f.dst, m_stop))
                return;
            // The atomic countdown reaches zero for exactly one worker, and it also makes the
            // pixels written by the others visible to the saver.
            if (--f.remaining == 0) {
                std::lock_guard lock(m_mutex);
                m_toSave.push_back(std::move(unit.frame));
                m_changed.notify_all();
            }
        }
    }

    void saveLoop()
    {
        for (;;) {
            std::shared_ptr<Frame> frame;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || !m_toSave.empty() || m_workersLeft == 0; });
                if (m_stop || m_toSave.empty())
                    return;
                frame = std::move(m_toSave.front());
                m_toSave.pop_front();
            }
            const FrameJob &job = m_jobs[std::size_t(frame->index)];
            if (!frame->alpha.isNull()) {
                const QImage alpha = upscaleAlpha(frame->alpha, m_net.scale());
                // ARGB32 holds colours that are not premultiplied, with alpha in the top byte:
                // 0xff102030 with alpha 0x80 becomes 0x80102030.
                frame->output = frame->output.convertToFormat(QImage::Format_ARGB32);
                if (alpha.isNull() || frame->output.isNull())
                    throw std::bad_alloc();
                // Set directly: QImage::setAlphaChannel would premultiply and round the colours.
                for (int y = 0; y < alpha.height(); ++y) {
                    auto *px = reinterpret_cast<QRgb *>(frame->output.scanLine(y));
                    const uchar *a = alpha.constScanLine(y);
                    for (int x = 0; x < alpha.width(); ++x)
                        px[x] = (px[x] & 0x00ffffffu) | (QRgb(a[x]) << 24);
                }
            }
            writeImageAtomically(frame->output, job.output, m_settings.format);
            // Drops the saver's hold on the pixels before the slot is returned and a loader can
            // decode another picture into memory.
            frame.reset();
            std::lock_guard lock(m_mutex);
            --m_inFlight;
            ++m_done;
            // Called with the mutex held, which keeps the calls serial and the counts in order; a
            // slow callback holds up the other threads.
            if (m_progress)
                m_progress(m_done, m_total, job);
            m_changed.notify_all();
        }
    }

    const SrNetwork &m_net;
    const PackedNetwork &m_packed;
    const PipelineSettings &m_settings;
    const FramePipeline::Progress &m_progress;
    const std::vector<FrameJob> &m_jobs;
    const std::atomic<bool> &m_interrupted;
    const int m_total;
    const int m_capacity; // pictures decoded and not yet written

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Atomic because workers read it in the middle of a strip without the mutex; it is set under
    // the mutex so that no waiting thread misses it.
    std::atomic<bool> m_stop{false};
    bool m_failed = false;
    QString m_error;
    int m_nextLoad = 0;
    int m_inFlight = 0;
    int m_done = 0;
    int m_loadersLeft;
    int m_workersLeft;
    int m_saversLeft;
    std::deque<Unit> m_work;
    std::deque<std::shared_ptr<Frame>> m_toSave;
};

} // namespace

// Keeps references to net and packed, which must outlive this object.
FramePipeline::FramePipeline(const SrNetwork &net, const PackedNetwork &packed, PipelineSettings settings,
                             Progress progress)
    : m_net(net), m_packed(packed), m_settings(settings), m_progress(std::move(progress))
{
}

// Consecutive strips share their border, so the columns are covered once without gaps. Width 1000
// with tile 300 gives 4 strips, the last being [900, 1000); with tile 0 and a minimum of 1 it
// gives [0, 500) and [500, 1000).
std::vector<std::pair<int, int>> FramePipeline::strips(int width, int tile, int minimumCount)
{
    int count;
    if (tile > 0)
        count = (width + tile - 1) / tile;
    else
        count = std::max((width + kAutoStripWidth - 1) / kAutoStripWidth, minimumCount);
    // No more strips than columns, and at least one: width 0 yields the single empty strip [0, 0).
    count = std::clamp(count, 1, std::max(width, 1));
    std::vector<std::pair<int, int>> result;
    for (int i = 0; i < count; ++i) {
        if (tile > 0)
            result.emplace_back(i * tile, std::min(width, (i + 1) * tile));
        else
            result.emplace_back(int(qint64(width) * i / count), int(qint64(width) * (i + 1) / count));
    }
    return result;
}

void FramePipeline::run(const std::vector<FrameJob> &jobs, const std::atomic<bool> &interrupted)
{
    Run(m_net, m_packed, m_settings, m_progress, jobs, interrupted).execute();
}

} // namespace tarn::upscaler
