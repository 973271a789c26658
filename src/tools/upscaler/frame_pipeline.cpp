#include "frame_pipeline.h"

#include "alpha_upscale.h"
#include "frame_reuse.h"
#include "row_range.h"
#include "strip_upscaler.h"
#include "upscaler_error.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace tarn::upscaler {
namespace {

// Widest automatic strip: the three rows a layer reads, its weights and the row it writes then
// stay within a core's second-level cache.
constexpr int kAutoStripWidth = 640;

// A region is split for an idle worker only while both halves keep this many rows: each cut
// costs both sides the rows the layers reach across it (about 19 rows of every layer).
constexpr int kMinSplitRows = 32;

// Pictures in flight hold their input and output: with a worker on each, a few large pictures
// would take gigabytes. Beyond this the workers share fewer pictures instead.
constexpr qint64 kInFlightBytes = qint64(1) << 30;

struct Frame
{
    int index = 0;
    QImage input;
    QImage alpha; // transparency of the input, or null
    QImage output;
    ImageView src;
    MutableImageView dst;
    std::int64_t pixels = 0;
    std::int64_t reusedPixels = 0; // counted as work done once the picture is complete
    // What is taken from the previous picture once its output is complete.
    std::shared_ptr<Frame> previous;
    std::vector<QRect> reused;
    bool identical = false;
    // Regions still being computed, plus one for the copy from the previous picture, plus one
    // while the picture is being planned: whoever brings it to zero completes the picture.
    std::atomic<int> pending{1};
    bool complete = false;                       // guarded by the run's mutex
    std::vector<std::shared_ptr<Frame>> waiting; // pictures to copy from this one, once complete
};

struct Unit
{
    std::shared_ptr<Frame> frame;
    int x0 = 0;
    int x1 = 0;
    RowRange rows;
    Unit(std::shared_ptr<Frame> f, int from, int to, int first, int end)
        : frame(std::move(f)), x0(from), x1(to), rows(first, end)
    {
    }
};
using UnitPtr = std::shared_ptr<Unit>;

// Copies the regions of `from`'s output that `to` reuses (both are `scale` times their input).
void copyReused(Frame &to, const Frame &from, int scale)
{
    if (to.identical) {
        to.output = from.output; // shared, never written again
        return;
    }
    for (const QRect &r : to.reused) {
        const int x = r.x() * scale;
        const std::size_t bytes = std::size_t(r.width()) * std::size_t(scale) * 3;
        for (int y = r.y() * scale; y < (r.y() + r.height()) * scale; ++y)
            std::memcpy(to.dst.bits + std::ptrdiff_t(y) * to.dst.stride + std::ptrdiff_t(x) * 3,
                        from.output.constScanLine(y) + std::ptrdiff_t(x) * 3, bytes);
    }
}

class Run
{
public:
    Run(const SrNetwork &net, const PackedNetwork &packed, const PipelineSettings &settings,
        const FramePipeline::Progress &progress, const FramePipeline::WorkProgress &workProgress,
        const std::vector<FrameJob> &jobs, const std::atomic<bool> &interrupted)
        : m_net(net), m_packed(packed), m_settings(settings), m_progress(progress),
          m_workProgress(workProgress), m_jobs(jobs), m_interrupted(interrupted), m_total(int(jobs.size())),
          m_capacity(settings.workThreads + settings.saveThreads + settings.loadThreads),
          m_loadersLeft(settings.loadThreads), m_workersLeft(settings.workThreads),
          m_saversLeft(settings.saveThreads)
    {
    }

    PipelineStats execute()
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < m_settings.loadThreads; ++i)
            threads.emplace_back([this] { guarded([this] { loadLoop(); }, m_loadersLeft); });
        for (int i = 0; i < m_settings.workThreads; ++i)
            threads.emplace_back([this] { guarded([this] { workLoop(); }, m_workersLeft); });
        for (int i = 0; i < m_settings.saveThreads; ++i)
            threads.emplace_back([this] { guarded([this] { saveLoop(); }, m_saversLeft); });
        {
            // Watch for an interruption while the threads work; they notice m_stop within a row.
            std::unique_lock lock(m_mutex);
            auto lastReport = std::chrono::steady_clock::now();
            double lastFraction = -1;
            while (m_loadersLeft + m_workersLeft + m_saversLeft > 0) {
                m_changed.wait_for(lock, std::chrono::milliseconds(50));
                if (m_interrupted.load() && !m_stop)
                    failLocked(QStringLiteral("interrupted; pictures not yet written are left out"));
                const auto now = std::chrono::steady_clock::now();
                if (m_workProgress && !m_stop && now - lastReport >= std::chrono::milliseconds(250)) {
                    const double fraction = workFractionLocked();
                    if (fraction > lastFraction && fraction < 1.0) {
                        m_workProgress(fraction);
                        lastFraction = fraction;
                    }
                    lastReport = now;
                }
            }
        }
        for (std::thread &t : threads)
            t.join();
        if (m_failed)
            throw UpscalerError(m_error);
        if (m_done != m_total)
            throw UpscalerError(
                QStringLiteral("only %1 of %2 pictures were written").arg(m_done).arg(m_total));
        return m_stats;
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

    // Pixels of network work done against those of every picture (those not yet decoded counted
    // at the size of the first one).
    double workFractionLocked() const
    {
        if (m_plannedPictures == 0)
            return 0.0;
        const double perPicture = double(m_plannedPixels) / m_plannedPictures;
        const double total = double(m_plannedPixels) + perPicture * (m_total - m_plannedPictures);
        return total > 0 ? std::min(1.0, double(m_pixelsDone.load()) / total) : 0.0;
    }

    std::shared_ptr<Frame> decode(int index)
    {
        auto frame = std::make_shared<Frame>();
        frame->index = index;
        DecodedImage decoded = readImage(m_jobs[std::size_t(index)].input);
        frame->input = std::move(decoded.rgb);
        if (m_settings.format != ImageFormat::Jpeg) // JPEG has no transparency to keep
            frame->alpha = std::move(decoded.alpha);
        const int scale = m_net.scale();
        const qint64 outW = qint64(frame->input.width()) * scale;
        const qint64 outH = qint64(frame->input.height()) * scale;
        if (outW > 65535 || outH > 65535)
            throw UpscalerError(QStringLiteral("image %1 is too large to upscale %2x (%3 x %4)")
                                    .arg(m_jobs[std::size_t(index)].input)
                                    .arg(scale)
                                    .arg(frame->input.width())
                                    .arg(frame->input.height()));
        const QImage &in = frame->input;
        frame->src = ImageView{in.constBits(), in.width(), in.height(), in.bytesPerLine()};
        frame->pixels = qint64(in.width()) * in.height();
        return frame;
    }

    void allocateOutput(Frame &frame)
    {
        const int scale = m_net.scale();
        frame.output =
            QImage(frame.input.width() * scale, frame.input.height() * scale, QImage::Format_RGB888);
        if (frame.output.isNull())
            throw std::bad_alloc();
        // bits() once here: the workers then write disjoint regions through this pointer.
        frame.dst = MutableImageView{frame.output.bits(), frame.output.width(), frame.output.height(),
                                     frame.output.bytesPerLine()};
    }

    void limitPicturesInFlight(const Frame &first)
    {
        const qint64 scale = m_net.scale();
        const qint64 bytes = std::max<qint64>(1, first.pixels * 3 * (1 + scale * scale));
        const int fitting = int(std::clamp<qint64>(kInFlightBytes / bytes, 1, m_capacity));
        std::lock_guard lock(m_mutex);
        // Enough for the loaders and savers to keep the workers fed.
        m_capacity = std::max(fitting, m_settings.loadThreads + m_settings.saveThreads + 1);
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
                ++m_inFlight;
            }
            std::shared_ptr<Frame> frame = decode(index);
            if (index == 0)
                limitPicturesInFlight(*frame);
            // The previous picture, once decoded (another loader may still be on it).
            std::shared_ptr<Frame> previous;
            {
                std::unique_lock lock(m_mutex);
                m_decoded[index] = frame;
                m_changed.notify_all();
                if (m_settings.reuse && index > 0) {
                    m_changed.wait(lock, [&] { return m_stop || m_decoded.count(index - 1) > 0; });
                    if (m_stop)
                        return;
                    previous = m_decoded[index - 1];
                    m_decoded.erase(index - 1);
                } else {
                    m_decoded.erase(index - 1);
                }
            }
            plan(frame, previous);
        }
    }

    // Decides what of `frame` to compute and what to take from `previous`, and queues the work.
    void plan(const std::shared_ptr<Frame> &frame, const std::shared_ptr<Frame> &previous)
    {
        const ReusePlan reuse = previous ? planReuse(frame->input, previous->input, m_net.reach())
                                         : planWithoutReuse(frame->input.size());
        if (!reuse.identical)
            allocateOutput(*frame);
        std::vector<UnitPtr> units;
        for (const QRect &r : reuse.compute)
            for (const auto &[x0, x1] : FramePipeline::strips(r.left(), r.right() + 1, m_settings.tile))
                units.push_back(std::make_shared<Unit>(frame, x0, x1, r.top(), r.bottom() + 1));
        for (const QRect &r : reuse.reuse)
            frame->reusedPixels += std::int64_t(r.width()) * r.height();
        const bool copies = !reuse.reuse.empty();
        frame->identical = reuse.identical;
        frame->reused = reuse.reuse;
        frame->pending += int(units.size()) + (copies ? 1 : 0);
        bool copyNow = false;
        {
            std::lock_guard lock(m_mutex);
            m_stats.pictures += 1;
            m_stats.reusedPictures += reuse.identical ? 1 : 0;
            m_stats.tiles += reuse.tiles;
            m_stats.reusedTiles += reuse.reusedTiles;
            m_plannedPictures += 1;
            m_plannedPixels += frame->pixels;
            for (UnitPtr &unit : units)
                m_work.push_back(std::move(unit));
            if (copies) {
                frame->previous = previous;
                if (previous->complete)
                    copyNow = true;
                else
                    previous->waiting.push_back(frame);
            }
            m_changed.notify_all();
        }
        if (copyNow)
            copyFromPrevious(frame);
        finishPart(frame); // planned
    }

    void copyFromPrevious(const std::shared_ptr<Frame> &frame)
    {
        copyReused(*frame, *frame->previous, m_net.scale());
        frame->previous.reset();
        finishPart(frame);
    }

    void finishPart(const std::shared_ptr<Frame> &frame)
    {
        if (--frame->pending > 0)
            return;
        std::vector<std::shared_ptr<Frame>> waiting;
        {
            std::lock_guard lock(m_mutex);
            frame->complete = true;
            // Not before: pictures are planned well ahead of the work, and counting what they
            // reuse at once would make the work look further on than it is.
            m_pixelsDone += frame->reusedPixels;
            waiting.swap(frame->waiting);
            m_toSave.push_back(frame);
            m_changed.notify_all();
        }
        for (const std::shared_ptr<Frame> &next : waiting)
            copyFromPrevious(next);
    }

    // The lower half of the largest region being computed, for an idle worker.
    UnitPtr stealLocked()
    {
        UnitPtr victim;
        std::int64_t largest = 0;
        for (const UnitPtr &unit : m_active) {
            const std::int64_t left = std::int64_t(unit->rows.remaining()) * (unit->x1 - unit->x0);
            if (unit->rows.remaining() >= kMinSplitRows && left > largest) {
                largest = left;
                victim = unit;
            }
        }
        if (!victim)
            return nullptr;
        // Counted before the split: the owner may finish its shortened range at once. It has
        // not counted its own end yet (it leaves m_active under the lock first), so this count
        // never falls to zero here.
        ++victim->frame->pending;
        const auto part = victim->rows.splitOff(kMinSplitRows);
        if (!part) {
            --victim->frame->pending;
            return nullptr;
        }
        return std::make_shared<Unit>(victim->frame, victim->x0, victim->x1, part->first, part->second);
    }

    void workLoop()
    {
        StripUpscaler upscaler(m_net, m_packed);
        for (;;) {
            UnitPtr unit;
            {
                std::unique_lock lock(m_mutex);
                for (;;) {
                    if (m_stop)
                        return;
                    if (!m_work.empty()) {
                        unit = std::move(m_work.front());
                        m_work.pop_front();
                        break;
                    }
                    unit = stealLocked();
                    if (unit)
                        break;
                    if (m_loadersLeft == 0 && m_active.empty())
                        return;
                    // New pictures wake us; a region that grew worth splitting does not, so look again soon.
                    m_changed.wait_for(lock, std::chrono::milliseconds(2));
                }
                m_active.push_back(unit);
            }
            Frame &f = *unit->frame;
            const bool finished =
                upscaler.run(f.src, unit->x0, unit->x1, unit->rows, f.dst, m_stop, &m_pixelsDone);
            {
                std::lock_guard lock(m_mutex);
                m_active.erase(std::find(m_active.begin(), m_active.end(), unit));
            }
            if (!finished)
                return;
            finishPart(unit->frame);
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
            // The output itself stays as it is: the next picture may still copy from it.
            QImage written = frame->output;
            if (!frame->alpha.isNull()) {
                const QImage alpha = upscaleAlpha(frame->alpha, m_net.scale());
                written = written.convertToFormat(QImage::Format_ARGB32);
                if (alpha.isNull() || written.isNull())
                    throw std::bad_alloc();
                // Set directly: QImage::setAlphaChannel would premultiply and round the colours.
                for (int y = 0; y < alpha.height(); ++y) {
                    auto *px = reinterpret_cast<QRgb *>(written.scanLine(y));
                    const uchar *a = alpha.constScanLine(y);
                    for (int x = 0; x < alpha.width(); ++x)
                        px[x] = (px[x] & 0x00ffffffu) | (QRgb(a[x]) << 24);
                }
            }
            writeImageAtomically(written, job.output, m_settings.format);
            written = QImage();
            frame.reset();
            std::lock_guard lock(m_mutex);
            --m_inFlight;
            ++m_done;
            if (m_progress)
                m_progress(m_done, m_total, job);
            m_changed.notify_all();
        }
    }

    const SrNetwork &m_net;
    const PackedNetwork &m_packed;
    const PipelineSettings &m_settings;
    const FramePipeline::Progress &m_progress;
    const FramePipeline::WorkProgress &m_workProgress;
    const std::vector<FrameJob> &m_jobs;
    const std::atomic<bool> &m_interrupted;
    const int m_total;
    int m_capacity; // pictures decoded and not yet written; lowered for large pictures

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_stop{false};
    bool m_failed = false;
    QString m_error;
    int m_nextLoad = 0;
    int m_inFlight = 0;
    int m_done = 0;
    int m_loadersLeft;
    int m_workersLeft;
    int m_saversLeft;
    std::map<int, std::shared_ptr<Frame>> m_decoded; // until the next picture has compared itself
    std::deque<UnitPtr> m_work;
    std::vector<UnitPtr> m_active;
    std::deque<std::shared_ptr<Frame>> m_toSave;
    PipelineStats m_stats;
    int m_plannedPictures = 0;
    std::int64_t m_plannedPixels = 0;
    std::atomic<std::int64_t> m_pixelsDone{0};
};

} // namespace

FramePipeline::FramePipeline(const SrNetwork &net, const PackedNetwork &packed, PipelineSettings settings,
                             Progress progress, WorkProgress workProgress)
    : m_net(net), m_packed(packed), m_settings(settings), m_progress(std::move(progress)),
      m_workProgress(std::move(workProgress))
{
}

std::vector<std::pair<int, int>> FramePipeline::strips(int from, int to, int tile)
{
    std::vector<std::pair<int, int>> result;
    if (to <= from)
        return result;
    if (tile > 0) {
        // On the picture's own grid, so a region's strips meet where the whole picture's do.
        for (int x = from; x < to;) {
            const int end = std::min(to, (x / tile + 1) * tile);
            result.emplace_back(x, end);
            x = end;
        }
        return result;
    }
    const int width = to - from;
    const int count = std::max(1, (width + kAutoStripWidth - 1) / kAutoStripWidth);
    for (int i = 0; i < count; ++i)
        result.emplace_back(from + int(qint64(width) * i / count),
                            from + int(qint64(width) * (i + 1) / count));
    return result;
}

PipelineStats FramePipeline::run(const std::vector<FrameJob> &jobs, const std::atomic<bool> &interrupted)
{
    return Run(m_net, m_packed, m_settings, m_progress, m_workProgress, jobs, interrupted).execute();
}

} // namespace tarn::upscaler
