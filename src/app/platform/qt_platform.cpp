#include "platform/qt_platform.h"

#include "core/bundled_tools.h"
#include "core/errors.h"
#include "core/instance_folders.h"
#include "platform/qt_window_facility.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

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

} // namespace

QtPlatform::QtPlatform(QObject *parent) : Platform(parent) {}

QCoro::Task<std::optional<QString>> QtPlatform::pickFile(QString title, QString filterLabel,
                                                         QStringList extensions)
{
    // The filter's pattern is the extensions as *.ext separated by blanks (Qt's form of ";").
    QStringList patterns;
    for (const QString &ext : extensions)
        patterns << QStringLiteral("*.") + ext;
    const QString label = filterLabel.section(u'(', 0, 0).trimmed();
    const QString filter = QStringLiteral("%1 (%2)").arg(label, patterns.join(u' '));
    const QStringList arguments{QStringLiteral("file"), QStringLiteral("--title"), title,
                                QStringLiteral("--filter"), filter};
    co_return co_await runFileChooser(arguments);
}

QCoro::Task<std::optional<QString>> QtPlatform::pickFolder(QString title)
{
    const QStringList arguments{QStringLiteral("folder"), QStringLiteral("--title"), title};
    co_return co_await runFileChooser(arguments);
}

// The dialogs run in tarn-file-chooser, beside the player: the player's process then does without
// Qt's widgets. Over the player's window, whose input waits meanwhile as under a dialog of its own.
QCoro::Task<std::optional<QString>> QtPlatform::runFileChooser(QStringList arguments)
{
    if (m_chooser.isRunning())
        co_return std::nullopt; // one dialog at a time; the open one is over the window
    const std::optional<QString> program = findBundledTool(QStringLiteral("tarn-file-chooser"));
    if (!program)
        throw TarnException(QStringLiteral("tarn-file-chooser is missing beside the player"));
    auto *facility = qobject_cast<QtWindowFacility *>(m_window.data());
    QWindow *window = facility ? facility->window() : nullptr;
    if (window) {
        const QRect area = window->geometry();
        arguments
            << QStringLiteral("--parent") << QString::number(window->winId()) << QStringLiteral("--centre")
            << QStringLiteral("%1,%2,%3,%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    }

    const WindowInputHold hold(window);
    ProcessResult result;
    try {
        result = co_await m_chooser.run(*program, arguments);
    } catch (const ProcessException &e) {
        throw TarnException(e.message()); // the system's reason, without the command line
    }
    giveKeysBack();
    if (result.crashed || result.exitCode != 0)
        throw TarnException(result.lastErrorLine(QStringLiteral("tarn-file-chooser ended unexpectedly")));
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
