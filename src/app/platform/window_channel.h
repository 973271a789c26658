#pragma once

#include <QString>
#include <QVariant>

namespace tarn {

/// The reply of the runner to a window-channel call.
struct ChannelReply
{
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QString code;
    QString message;

    static ChannelReply success() { return {Kind::success, {}, {}}; }
    static ChannelReply error(QString code, QString message)
    {
        return {Kind::error, std::move(code), std::move(message)};
    }
    static ChannelReply notImplemented() { return {}; }
};

/// The named channel "tarn_player/window" between the application and the runner that owns the
/// window's native frame. Calls are answered on the UI thread.
class WindowChannel
{
public:
    static constexpr const char *kName = "tarn_player/window";
    virtual ~WindowChannel() = default;
    /// An absent argument is an invalid QVariant.
    virtual ChannelReply invokeMethod(const QString &method, const QVariant &argument) = 0;
};

} // namespace tarn
