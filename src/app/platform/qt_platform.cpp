#include "platform/qt_platform.h"

#include "common/errors.h"
#include "common/failure_texts.h"
#include "core/bundled_tools.h"
#include "core/instance_folders.h"
#include "platform/qt_window_facility.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#ifdef TARN_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace tarn {

namespace {

// Keeps a window from taking the pointer and the keyboard while a dialog of another process lies
// over it, as Qt does for a window under a modal dialog of its own.
class WindowInputHold : public QObject
{
public:
    explicit WindowInputHold(QWindow *window) : m_window(window)
    {
        if (!window)
            return;
        window->installEventFilter(this);
        // A click must not take the keyboard from the dialog either (Qt gives it to a clicked
        // window where no window manager decides).
        m_tookFocus = !(window->flags() & Qt::WindowDoesNotAcceptFocus);
        window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    }
    ~WindowInputHold() override
    {
        if (!m_window)
            return;
        m_window->removeEventFilter(this);
        if (m_tookFocus)
            m_window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

private:
    QPointer<QWindow> m_window;
    bool m_tookFocus = false;
};

// Gives the keyboard to `window` now. Qt asks for it with the time of the last event it saw, which
// the X server refuses once another program (the dialog) has taken the keyboard since; without a
// window manager nothing else would give it back.
void takeKeyboardNow(QWindow *window)
{
#ifdef TARN_HAVE_XCB
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window || !window->isExposed())
        return;
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()),
                        XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
#else
    Q_UNUSED(window);
#endif
}

// The chooser's own last word on why it gave up ("tarn-file-chooser: ..."). Whatever else it wrote
// is Qt's talk (warnings about the environment) and says nothing about the failure.
QString chooserReason(const QStringList &errorLines)
{
    static const QString prefix = QStringLiteral("tarn-file-chooser: ");
    for (auto line = errorLines.crbegin(); line != errorLines.crend(); ++line) {
        if (line->startsWith(prefix))
            return line->mid(prefix.size()).trimmed();
    }
    return {};
}

} // namespace

QtPlatform::QtPlatform(QObject *parent) : Platform(parent) {}

QtPlatform::QtPlatform(QString chooserProgram, QObject *parent)
    : Platform(parent), m_chooserProgram(std::move(chooserProgram))
{
}

QCoro::Task<std::optional<QString>> QtPlatform::pickFile(QString title, QString filterLabel,
                                                         QStringList extensions, QString startFolder)
{
    // The filter's pattern is the extensions as *.ext separated by blanks (Qt's form of ";").
    QStringList patterns;
    for (const QString &ext : extensions)
        patterns << QStringLiteral("*.") + ext;
    const QString label = filterLabel.section(u'(', 0, 0).trimmed();
    const QString filter = QStringLiteral("%1 (%2)").arg(label, patterns.join(u' '));
    QStringList arguments{QStringLiteral("file"), QStringLiteral("--caption"), title,
                          QStringLiteral("--filter"), filter};
    if (!startFolder.isEmpty())
        arguments << QStringLiteral("--folder") << startFolder;
    co_return co_await runFileChooser(arguments);
}

QCoro::Task<std::optional<QString>> QtPlatform::pickFolder(QString title)
{
    const QStringList arguments{QStringLiteral("folder"), QStringLiteral("--caption"), title};
    co_return co_await runFileChooser(arguments);
}

// The dialogs run in tarn-file-chooser, beside the player: the player's process then does without
// Qt's widgets. Over the player's window, whose input waits meanwhile as under a dialog of its own.
QCoro::Task<std::optional<QString>> QtPlatform::runFileChooser(QStringList arguments)
{
    if (m_chooser.isRunning())
        co_return std::nullopt; // one dialog at a time; the open one is over the window
    const std::optional<QString> program =
        m_chooserProgram ? m_chooserProgram : findBundledTool(QStringLiteral("tarn-file-chooser"));
    if (!program)
        throw TarnException(QStringLiteral("播放器旁缺少文件选择器程序 tarn-file-chooser"));
    arguments << QStringLiteral("--work-folder") << tempDir();
    auto *facility = qobject_cast<QtWindowFacility *>(m_window.data());
    const QPointer<QWindow> window = facility ? facility->window() : nullptr; // may go meanwhile
    if (window) {
        const QRect area = window->geometry();
        arguments
            << QStringLiteral("--parent") << QString::number(window->winId()) << QStringLiteral("--centre")
            << QStringLiteral("%1,%2,%3,%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    }

    ProcessResult result;
    std::optional<QString> startFailure;
    {
        const WindowInputHold hold(window.data());
        try {
            result = co_await m_chooser.run(*program, arguments);
        } catch (const ProcessException &e) {
            startFailure = e.message();
        }
    }
    // Only once the hold is gone: a window that refuses the focus would not take it.
    giveKeysBack();
    // A chooser that ended normally has handed the keyboard back itself; one that failed may have
    // died with its dialog holding it.
    if (startFailure || result.crashed || result.exitCode != 0)
        takeKeyboardNow(window.data());
    if (startFailure) // the system's reason, without the command line
        throw TarnException(QStringLiteral("文件选择器无法启动（") + localizedFailureText(*startFailure) +
                            QStringLiteral("）"));
    if (result.crashed || result.exitCode != 0) {
        const QString ending = result.crashed
                                   ? QStringLiteral("文件选择器意外终止")
                                   : QStringLiteral("文件选择器异常退出（退出码 %1）").arg(result.exitCode);
        const QString said = chooserReason(result.errorLines);
        throw TarnException(said.isEmpty() ? ending : ending + QStringLiteral("：") + said);
    }
    if (result.stdoutLines.isEmpty() || result.stdoutLines.first().isEmpty())
        co_return std::nullopt; // cancelled
    co_return result.stdoutLines.first();
}

// The dialogs are windows of their own. Where nothing hands the keyboard back when one closes (no
// window manager, or one that focuses another application), the player's keys would go nowhere.
void QtPlatform::giveKeysBack()
{
    if (m_window)
        m_window->focus();
}

QString QtPlatform::clipboardText() const
{
    return QGuiApplication::clipboard()->text();
}

QString QtPlatform::executablePath() const
{
    return QCoreApplication::applicationFilePath();
}

QString QtPlatform::executableDir() const
{
    return QCoreApplication::applicationDirPath();
}

qint64 QtPlatform::processId() const
{
    return QCoreApplication::applicationPid();
}

std::optional<QString> QtPlatform::environmentVariable(const QString &name) const
{
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

QString QtPlatform::tempDir() const
{
    // This player's private working folder, not the shared system folder.
    return processWorkFolder();
}

void QtPlatform::keepDisplayAwake(bool awake)
{
    m_displaySleep.setInhibited(awake);
}

} // namespace tarn
