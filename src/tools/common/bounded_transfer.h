#pragma once
// Reading an HTTP body from a server we do not control. Every body the program reads (update
// manifest, update package, downloaded media, HLS playlists and segments) goes through
// BoundedBody, which caps its size, reads it in bounded steps that leave the event loop room
// between them, and fails a transfer that makes too little progress over a window: a server that
// sends a byte every few seconds never trips a plain silence time-out.

#include "errors.h"
#include "failure_texts.h"

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>

class QNetworkReply;

namespace tarn {

struct TransferLimits
{
    /// The body may not be larger; 0 for no cap (a disk guard then bounds it).
    qint64 maxBytes = 0;
    /// Progress is measured over windows of this length ...
    std::chrono::milliseconds window{30000};
    /// ... and a window in which fewer bytes arrive ends the transfer.
    qint64 minBytesPerWindow = 64 * 1024;
    /// At most this much is read per step ...
    qint64 stepBytes = 256 * 1024;
    /// ... and steps follow each other (the caller's work on them included) for at most this
    /// long before the event loop runs again: the UI stays responsive, and a window that draws
    /// every frame still leaves most of each frame to the transfer.
    std::chrono::milliseconds turnBudget{8};
    /// What the body is, for messages ("更新清单", "分片").
    QString subject = QStringLiteral("数据");
};

/// The body broke its limits: TooLarge or TransferStalled.
class TransferLimitException : public TarnException
{
public:
    TransferLimitException(FailureCause cause, QString message)
        : TarnException(std::move(message)), m_cause(cause)
    {
    }
    FailureCause cause() const { return m_cause; }

private:
    FailureCause m_cause;
};

/// One reply's body, read within its limits. The reply stays owned by the caller.
class BoundedBody
{
public:
    /// Resumes go through `context`'s event queue and stop for good once it is destroyed (a flow
    /// whose owner is gone is then never resumed); without a context they go through the
    /// application's. Never resumes inside one of the reply's own signals.
    BoundedBody(QNetworkReply *reply, TransferLimits limits, QObject *context = nullptr);
    ~BoundedBody();
    BoundedBody(const BoundedBody &) = delete;
    BoundedBody &operator=(const BoundedBody &) = delete;

    /// Waits for the final response head (redirects are followed by the network layer). False
    /// when the request ended without one (see the reply's error) or the reply was destroyed.
    QCoro::Task<bool> waitForHead();
    /// Caps the body at `maxBytes` from now on (for a body whose kind the head has told).
    void limitTo(qint64 maxBytes, const QString &subject)
    {
        m_limits.maxBytes = maxBytes;
        m_limits.subject = subject;
    }
    /// Throws TransferLimitException when the head declares a body larger than the cap.
    void checkDeclaredLength() const;
    /// The next piece of the body (at most stepBytes); empty once the body has ended or the reply
    /// is gone (see the reply's error). Throws TransferLimitException when the body grows past
    /// the cap or stalls.
    QCoro::Task<QByteArray> next();

    qint64 received() const { return m_received; }
    const TransferLimits &limits() const { return m_limits; }

    /// The text for a body larger than `maxBytes`.
    static QString tooLargeText(const QString &subject, qint64 maxBytes);

private:
    void checkWindow();
    [[noreturn]] void throwStalled() const;
    QCoro::Task<void> wait();
    QCoro::Task<void> yield();

    QPointer<QNetworkReply> m_reply;
    TransferLimits m_limits;
    QPointer<QObject> m_context;
    bool m_hasContext;
    QTimer m_windowTimer;
    qint64 m_received = 0;
    qint64 m_inWindow = 0;
    qint64 m_lastWindow = 0; // bytes of the window that stalled
    bool m_stalled = false;
    QElapsedTimer m_turn; // since the event loop last ran for us
};

} // namespace tarn
