#include "video/gl_driver_preload.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#define TARN_PRELOAD_GL_DRIVER 1
#endif

namespace tarn {

void preloadOpenGlDriver()
{
#ifdef TARN_PRELOAD_GL_DRIVER
    // Mesa's drivers are one file under several names (swrast_dri.so is always among them), and
    // it brings LLVM with it. Opened by Mesa, every symbol they use is first looked up through the
    // 250 libraries the player has loaded (Qt, libmpv and FFmpeg's): relocating LLVM took 40 ms
    // of CPU at each start. Looked up in their own libraries first it takes 15 ms; Mesa's own open
    // later finds the same objects. RTLD_LOCAL keeps them out of the global scope until then, so a
    // system drawing with another vendor's OpenGL is not affected by them.
    QList<QByteArray> folders = qgetenv("LIBGL_DRIVERS_PATH").split(':');
    folders << QByteArrayLiteral("/usr/lib/x86_64-linux-gnu/dri")
            << QByteArrayLiteral("/usr/lib/aarch64-linux-gnu/dri") << QByteArrayLiteral("/usr/lib64/dri")
            << QByteArrayLiteral("/usr/lib/dri");
    for (const QByteArray &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QByteArray driver = folder + QByteArrayLiteral("/swrast_dri.so");
        if (!QFileInfo::exists(QString::fromLocal8Bit(driver)))
            continue;
        dlopen(driver.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND); // kept for the process
        return;
    }
#endif
}

} // namespace tarn
