// tarn-file-chooser: the player's file and folder dialogs, in a process of their own, so that the
// player itself does without Qt's widgets (loading them kept 2 MiB of the playing player
// resident). Prints the chosen path and a line break on standard output, nothing when the dialog is
// cancelled; exits 0 either way, and 2 with a message on standard error for a bad command line.
//
//   tarn-file-chooser file --caption TITLE --filter "LABEL (*.a *.b)" [common options]
//   tarn-file-chooser folder --caption TITLE [common options]
//   common options: [--folder DIR] [--work-folder DIR] [--parent ID] [--centre X,Y,W,H]
//
// The title is --caption, not --title: Qt's X11 support takes -title (and --title) for itself.
// --folder is where the dialog starts. Qt's dialog keeps its history in QtProject.conf; the player
// keeps no settings, so that file goes to a throw-away folder inside --work-folder (the player's
// own working folder, which the player removes) instead of the user's configuration. With --parent
// the dialog stays over that window (the player's) and with --centre it opens centred over that
// area (the window's), as a dialog of the player's own would.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWindow>
#include <cstdio>
#include <optional>
#ifdef TARN_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>
#endif

namespace {

// Centres the dialog over an area once it has its size, just before it appears.
class CentreOnShow : public QObject
{
public:
    CentreOnShow(QWidget *dialog, std::optional<QRect> area) : m_area(area)
    {
        if (area)
            dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QWidget *>(watched))
                dialog->move(m_area->center() - dialog->rect().center());
        return false;
    }

private:
    std::optional<QRect> m_area;
};

// The keyboard goes back to the window the dialog was over, as it does from a dialog of that
// window's own process. Without a window manager nothing else would give it back; the request
// comes from here, where the last key was pressed, so that the X server takes it.
void giveKeyboardTo(WId window)
{
#ifdef TARN_HAVE_XCB
    if (auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(window),
                            XCB_CURRENT_TIME);
        xcb_flush(x11->connection());
    }
#else
    Q_UNUSED(window);
#endif
}

// The dialog's own buttons and labels in the player's language, whatever the system's: Qt's Chinese
// translations, from Qt's own folder or from "translations" beside the program (a Windows bundle).
void speakChinese(QCoreApplication &app, QTranslator &translator)
{
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    QLocale::setDefault(chinese);
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    for (const QString &folder : folders) {
        if (translator.load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            app.installTranslator(&translator);
            return;
        }
    }
}

int refuse(const QString &message)
{
    std::fprintf(stderr, "tarn-file-chooser: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tarn Player"));
    app.setDesktopFileName(QStringLiteral("tarn-player"));
    // The player's interface family and size, so that the dialog reads as it did inside the player.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    QApplication::setFont(font);

    QTranslator translator;
    speakChinese(app, translator);

    QCommandLineParser parser;
    const QCommandLineOption title(QStringLiteral("caption"), QStringLiteral("The dialog's title."),
                                   QStringLiteral("text"));
    const QCommandLineOption startFolder(QStringLiteral("folder"), QStringLiteral("Where the dialog starts."),
                                         QStringLiteral("folder"));
    const QCommandLineOption workFolder(QStringLiteral("work-folder"),
                                        QStringLiteral("Where the dialog's history may be kept meanwhile."),
                                        QStringLiteral("folder"));
    const QCommandLineOption filter(QStringLiteral("filter"), QStringLiteral("The file filter."),
                                    QStringLiteral("filter"));
    const QCommandLineOption parent(QStringLiteral("parent"), QStringLiteral("The window to stay over."),
                                    QStringLiteral("id"));
    const QCommandLineOption centre(QStringLiteral("centre"),
                                    QStringLiteral("The area to centre the dialog over."),
                                    QStringLiteral("x,y,width,height"));
    parser.addOptions({title, filter, startFolder, workFolder, parent, centre});
    parser.addPositionalArgument(QStringLiteral("kind"), QStringLiteral("file or folder"));
    if (!parser.parse(app.arguments()))
        return refuse(parser.errorText());
    const QStringList kind = parser.positionalArguments();
    if (kind.size() != 1 || (kind[0] != QLatin1String("file") && kind[0] != QLatin1String("folder")))
        return refuse(QStringLiteral("say file or folder"));
    const bool folder = kind[0] == QLatin1String("folder");

    // Qt's dialog reads and writes its history through QSettings(UserScope, "QtProject"); both now
    // go to a fresh folder that goes away with this process.
    QTemporaryDir history((parser.isSet(workFolder) ? parser.value(workFolder) : QDir::tempPath()) +
                          QStringLiteral("/file-chooser-XXXXXX"));
    if (!history.isValid())
        return refuse(QStringLiteral("no folder for the dialog's history: ") + history.errorString());
    QSettings::setDefaultFormat(QSettings::IniFormat); // the registry on Windows otherwise
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, history.path());

    QFileDialog dialog;
    if (folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::DontResolveSymlinks);
        if (parser.isSet(filter))
            dialog.setNameFilter(parser.value(filter));
    }
    // After setFileMode, which puts Qt's own caption back.
    dialog.setWindowTitle(parser.value(title));
    if (parser.isSet(startFolder) && QFileInfo(parser.value(startFolder)).isDir())
        dialog.setDirectory(parser.value(startFolder));
    bool parentValid = false;
    const WId parentId = parser.value(parent).toULongLong(&parentValid);
    if (parser.isSet(parent) && !parentValid)
        return refuse(QStringLiteral("--parent wants a window id"));
    if (parentValid) {
        dialog.winId(); // makes the dialog's native window, to which the parent is given
        if (QWindow *over = QWindow::fromWinId(parentId))
            dialog.windowHandle()->setTransientParent(over);
    }
    // Qt knows nothing of another process's window but its id: the player says where it lies.
    std::optional<QRect> over;
    if (parser.isSet(centre)) {
        QList<int> numbers;
        for (const QString &part : parser.value(centre).split(u',')) {
            bool ok = false;
            numbers << part.toInt(&ok);
            if (!ok)
                return refuse(QStringLiteral("--centre wants x,y,width,height"));
        }
        if (numbers.size() != 4)
            return refuse(QStringLiteral("--centre wants x,y,width,height"));
        over = QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
    }
    CentreOnShow centring(&dialog, over);
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (parentValid)
        giveKeyboardTo(parentId);
    if (!chosen)
        return 0;
    const QByteArray path = QDir::toNativeSeparators(dialog.selectedFiles().first()).toUtf8() + '\n';
    std::fwrite(path.constData(), 1, size_t(path.size()), stdout);
    std::fflush(stdout);
    return 0;
}
