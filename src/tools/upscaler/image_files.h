#pragma once
// Reading input pictures and writing results so that a final name only ever holds a whole file.

#include <QImage>
#include <QString>

#include <optional>

namespace tarn::upscaler {

enum class ImageFormat { Jpeg, Png, Webp };

/// "jpg"/"jpeg", "png" or "webp", any case.
std::optional<ImageFormat> imageFormatFromName(const QString &name);
QString imageFormatExtension(ImageFormat format);
/// Fails with a clear message when this build cannot write the format.
void checkWritable(ImageFormat format);

struct DecodedImage
{
    QImage rgb;   // Format_RGB888
    QImage alpha; // Format_Alpha8, or null when the picture is opaque
};

/// Decodes by content (not by file name). Throws UpscalerError.
DecodedImage readImage(const QString &path);
/// Writes through a temporary file in the same folder that replaces `path` only when complete.
void writeImageAtomically(const QImage &image, const QString &path, ImageFormat format);

} // namespace tarn::upscaler
