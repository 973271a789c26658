// The update manifest reader on arbitrary bodies: an UpdateFormatException is the only way out.

#include "core/update_manifest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        (void)tarn::parseUpdateManifest(body,
                                        QUrl(QStringLiteral("https://updates.example.test/a/latest.json")),
                                        QStringLiteral("1.1.0"));
    } catch (const tarn::UpdateFormatException &) {
    }
    return 0;
}
