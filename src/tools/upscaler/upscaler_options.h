#pragma once
// The command line, as the published realesrgan-ncnn-vulkan program takes it.

#include "image_files.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarn::upscaler {

struct UpscalerOptions
{
    QString input;
    QString output;
    int scale = 4;
    int tile = 0;
    QString modelDir = QStringLiteral("models");
    QString modelName = QStringLiteral("realesr-animevideov3");
    int loadThreads = 1;
    int procThreads = 2;
    int saveThreads = 2;
    std::optional<ImageFormat> format;
    bool verbose = false;
    bool help = false;
};

/// Parses the arguments after the program name. Throws UpscalerError on a bad command line.
UpscalerOptions parseUpscalerOptions(const QStringList &args);
QString upscalerUsage();

} // namespace tarn::upscaler
