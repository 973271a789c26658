#pragma once

#include <QTemporaryDir>
#include <memory>
#include <mpv/client.h>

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

private:
    mpv_handle *m_handle;
    std::unique_ptr<QTemporaryDir> m_cacheDir;
};

} // namespace tarn
