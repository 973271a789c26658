// tarn-render-icon SVG OUTPUT_DIR SIZE...: renders the application icon at each size into
// OUTPUT_DIR/<size>x<size>/tarn-player.png, for the hicolor icon theme. Run by the build.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: tarn-render-icon SVG OUTPUT_DIR SIZE...\n");
        return 1;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "tarn-render-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    // The picture is named after the SVG: tarn-player.svg gives tarn-player.png in each size's
    // folder.
    const QString name =
        QFileInfo(QString::fromLocal8Bit(argv[1])).completeBaseName() + QStringLiteral(".png");
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        // Sizes are checked one at a time, so the icons before a bad size are already written when
        // the program fails.
        if (!ok || size < 1 || size > 4096) {
            std::fprintf(stderr, "tarn-render-icon: bad size %s\n", argv[i]);
            return 1;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, and the drawing may leave some of them untouched.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        // The painter has to let go of the image before it is saved.
        painter.end();
        // One arg fills both places: 48 gives 48x48.
        const QString folder = QStringLiteral("%1x%1").arg(size);
        // mkpath also succeeds for a folder that already exists, so the tool can run again over
        // its own output.
        if (!out.mkpath(folder) || !image.save(out.filePath(folder + QLatin1Char('/') + name))) {
            std::fprintf(stderr, "tarn-render-icon: cannot write the %dx%d picture\n", size, size);
            return 1;
        }
    }
    return 0;
}
