#pragma once

#include "engine/mpv_properties.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <mpv/client.h>
#include <mutex>
#include <vector>

struct mpv_render_context;

namespace tarn {

/// One native libmpv instance and the disk-cache folder it writes into.
///
/// Shared between the engine and the video item's renderer: the renderer keeps a reference while
/// its render context exists, because libmpv requires the render context to be freed before the
/// instance is destroyed. Whoever drops the last reference destroys the instance (on the UI thread
/// or, when the renderer goes last, on the render thread after it freed its context) and then
/// removes the cache folder.
class MpvCore
{
public:
    MpvCore(mpv_handle *handle, std::unique_ptr<QTemporaryDir> cacheDir)
        : m_handle(handle), m_cacheDir(std::move(cacheDir))
    {
    }
    ~MpvCore()
    {
        if (m_handle)
            mpv_terminate_destroy(m_handle);
        m_cacheDir.reset(); // only after the instance stopped writing into it
    }
    MpvCore(const MpvCore &) = delete;
    MpvCore &operator=(const MpvCore &) = delete;

    mpv_handle *handle() const { return m_handle; }
    QString cacheDir() const { return m_cacheDir ? m_cacheDir->path() : QString(); }

    /// Requests to the instance, held back while the video output is being made.
    ///
    /// A file opened before the render context exists starts without video, and libmpv 0.35 has
    /// to load it again once the output arrives. Holding the first requests instead lets the
    /// render thread switch the output on and send them the moment its context exists, without
    /// waiting for the UI thread, which is blocked by the window's first frame at that time.
    using Request = std::function<int(mpv_handle *)>;

    /// From now on submit() keeps requests until releaseHeld().
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    /// Sends the request now, or keeps it while requests are held. Returns libmpv's error code
    /// for a request sent now, 0 for a kept one.
    int submit(Request request)
    {
        const std::lock_guard lock(m_mutex);
        if (m_holding) {
            m_held.push_back(std::move(request));
            return 0;
        }
        return request(m_handle);
    }
    /// Any thread. Sends what was held, in order, after switching the video output to the render
    /// context when `attachOutput` is set. Returns false when nothing was being held.
    bool releaseHeld(bool attachOutput)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_holding)
            return false;
        m_holding = false;
        if (attachOutput)
            attachOutputLocked();
        for (const Request &request : m_held)
            request(m_handle); // a refusal here can only come from an instance going away
        m_held.clear();
        return true;
    }
    /// Drops held requests (the instance is going away).
    void dropHeld()
    {
        const std::lock_guard lock(m_mutex);
        m_holding = false;
        m_held.clear();
    }
    /// True once, after releaseHeld() or offerRenderContext() attached the video output.
    bool takeAttachedEarly()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_attachedEarly, false);
    }

    /// A render context made before the video item's renderer exists (EarlyVideoOutput), in the
    /// OpenGL context `glContext`: the output switches to it now, and the renderer takes it over
    /// at its first synchronisation.
    void offerRenderContext(mpv_render_context *context, const void *glContext)
    {
        const std::lock_guard lock(m_mutex);
        m_offeredContext = context;
        m_offeredIn = glContext;
        attachOutputLocked();
    }
    /// Any thread. The offered render context, once, for a caller whose current OpenGL context
    /// is the one it was made in (null: any); null when none is waiting.
    mpv_render_context *takeOfferedRenderContext(const void *currentGlContext)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_offeredContext || (currentGlContext && currentGlContext != m_offeredIn))
            return nullptr;
        return std::exchange(m_offeredContext, nullptr);
    }

private:
    void attachOutputLocked()
    {
        const char *vo = "libmpv";
        mpv_set_property_async(m_handle, 0, mpv::kVo, MPV_FORMAT_STRING, &vo);
        m_attachedEarly = true;
    }

    // Set once at construction; read from any thread.
    mpv_handle *m_handle;
    std::unique_ptr<QTemporaryDir> m_cacheDir;

    // Protected by m_mutex (the UI thread and the render thread both hand requests over):
    std::mutex m_mutex;
    bool m_holding = false;
    bool m_attachedEarly = false;
    std::vector<Request> m_held;
    mpv_render_context *m_offeredContext = nullptr;
    const void *m_offeredIn = nullptr;
};

} // namespace tarn
