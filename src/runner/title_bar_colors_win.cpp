// Windows: the Desktop Window Manager draws the caption, its text and the border in the colours
// of the application's theme, so that a system theme or accent does not show through.
#include "title_bar_colors.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <dwmapi.h>
#include <windows.h>

namespace {

// Attribute numbers as documented for DwmSetWindowAttribute (older SDKs lack some names).
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr DWORD kBorderColor = 34;
constexpr DWORD kCaptionColor = 35;
constexpr DWORD kTextColor = 36;

void setAttribute(HWND hwnd, DWORD attribute, DWORD value)
{
    // Unsupported attributes on older Windows versions fail harmlessly; the result is not examined.
    DwmSetWindowAttribute(hwnd, attribute, &value, sizeof(value));
}

class ColorizationFilter : public QAbstractNativeEventFilter
{
public:
    explicit ColorizationFilter(std::function<void()> changed) : m_changed(std::move(changed)) {}
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType == "windows_generic_MSG") {
            const MSG *msg = static_cast<const MSG *>(message);
            if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED && m_changed)
                m_changed();
        }
        return false;
    }

private:
    std::function<void()> m_changed;
};

} // namespace

void applyTitleBarColors(QWindow *window, bool dark)
{
    if (!window)
        return;
    const HWND hwnd = reinterpret_cast<HWND>(window->winId());
    setAttribute(hwnd, kUseImmersiveDarkMode, dark ? 1 : 0);
    setAttribute(hwnd, kCaptionColor, dark ? 0x00130F0C : 0x00FBFAF8);
    setAttribute(hwnd, kTextColor, dark ? 0x00F7F5F2 : 0x00201811);
    setAttribute(hwnd, kBorderColor, dark ? 0x00342C25 : 0x00E4DDD4);
}

std::unique_ptr<QAbstractNativeEventFilter> makeColorizationFilter(std::function<void()> changed)
{
    return std::make_unique<ColorizationFilter>(std::move(changed));
}
