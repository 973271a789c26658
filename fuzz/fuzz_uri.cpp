// The URI parser and its helpers on arbitrary text; none of them throws.

#include "core/uri.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<tarn::ParsedUri> uri = tarn::parseUri(text)) {
        if (const std::optional<QString> path = uri->toLocalFilePath())
            (void)tarn::fileUriFromPath(*path);
    }
    (void)tarn::percentDecodeStrict(text);
    (void)tarn::fileUriFromPath(text);
    return 0;
}
