// The upscaler's model readers on an arbitrary graph and weights, through the same loading the
// program does. The input is the graph text, a NUL byte, then the weight file's bytes. An
// UpscalerError is the only way out.

#include "sr_network.h"
#include "upscaler_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tarn-fuzz-model-XXXXXX"));
    static const bool removedAtExit = [] {
        std::atexit([] { folder.remove(); });
        return true;
    }();
    (void)removedAtExit;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QString param = folder.filePath(QStringLiteral("model.param"));
    const QString bin = folder.filePath(QStringLiteral("model.bin"));
    if (!writeFile(param, split < 0 ? input : input.left(split)) ||
        !writeFile(bin, split < 0 ? QByteArray() : input.mid(split + 1)))
        return 0;
    try {
        (void)tarn::upscaler::loadNetwork(param, bin);
    } catch (const tarn::upscaler::UpscalerError &) {
    }
    // Nothing stays behind between inputs, nor after the last one however the run ends.
    QFile::remove(param);
    QFile::remove(bin);
    return 0;
}
