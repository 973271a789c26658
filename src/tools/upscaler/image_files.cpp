/*
 * Maps format names to formats, decodes pictures into separate colour and alpha images, and
 * encodes results by way of QSaveFile. Failures are thrown as UpscalerError, with Qt's own reason
 * where a read or write went wrong. Qt's writer name and the file extension come from separate
 * functions because they differ for JPEG: "jpeg" and "jpg".
 */
#include "image_files.h"

#include "upscaler_error.h"

#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace tarn::upscaler {
namespace {

constexpr int kJpegQuality = 95;

QByteArray writerFormat(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpeg:
        return "jpeg";
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Webp:
        return "webp";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new format is not handled.
    return "png";
}

} // namespace

std::optional<ImageFormat> imageFormatFromName(const QString &name)
{
    const QString n = name.toLower();
    if (n == QLatin1String("jpg") || n == QLatin1String("jpeg"))
        return ImageFormat::Jpeg;
    if (n == QLatin1String("png"))
        return ImageFormat::Png;
    if (n == QLatin1String("webp"))
        return ImageFormat::Webp;
    // Unknown names, the empty one included, are left for the caller to report.
    return std::nullopt;
}

QString imageFormatExtension(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpeg:
        return QStringLiteral("jpg");
    case ImageFormat::Png:
        return QStringLiteral("png");
    case ImageFormat::Webp:
        return QStringLiteral("webp");
    }
    return QStringLiteral("png");
}

void checkWritable(ImageFormat format)
{
    if (!QImageWriter::supportedImageFormats().contains(writerFormat(format)))
        throw UpscalerError(
            QStringLiteral("this build cannot write %1 images (Qt's image format plugin for it "
                           "is missing)")
                .arg(imageFormatExtension(format)));
}

DecodedImage readImage(const QString &path)
{
    QImageReader reader(path);
    // Otherwise a PNG file named .jpg could be refused.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull())
        throw UpscalerError(QStringLiteral("cannot read image %1: %2").arg(path, reader.errorString()));
    DecodedImage decoded;
    decoded.rgb = image.convertToFormat(QImage::Format_RGB888);
    // Depends on the pixel format, not the pixels: a fully opaque picture stored with an alpha
    // channel still gets an alpha image.
    if (image.hasAlphaChannel())
        decoded.alpha = image.convertToFormat(QImage::Format_Alpha8);
    if (decoded.rgb.isNull() || (image.hasAlphaChannel() && decoded.alpha.isNull()))
        throw UpscalerError(QStringLiteral("cannot convert image %1 (out of memory?)").arg(path));
    return decoded;
}

void writeImageAtomically(const QImage &image, const QString &path, ImageFormat format)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw UpscalerError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    QImageWriter writer(&file, writerFormat(format));
    // WebP at 100 is lossless. JPEG at 95, not 100: the frames of a video job are encoded again
    // as H.264, which loses far more, and at 100 the frames took 1.6 times the disk space and a
    // quarter more time to write and to read back.
    writer.setQuality(format == ImageFormat::Jpeg ? kJpegQuality : 100);
    if (!writer.write(image)) {
        const QString why = writer.errorString();
        // Discards the temporary file's content, so an existing file at path stays as it was.
        file.cancelWriting();
        throw UpscalerError(QStringLiteral("cannot write %1: %2").arg(path, why));
    }
    // The file takes its final name only here, and delayed write errors can also surface at this
    // point.
    if (!file.commit())
        throw UpscalerError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

} // namespace tarn::upscaler
