/*
 * Reads a network reply's body from coroutines that sleep until the reply signals something. A
 * wake-up is only a hint: it is posted through an event queue, and the loops in waitForHead() and
 * next() then test the reply afresh. Beside them a timer compares the bytes next() has counted
 * with the required minimum; it cannot throw into the flow, so it sets a flag and aborts, and the
 * flow throws when it sees the flag. Callers await waitForHead(), may then check the declared
 * length, and call next() until it returns an empty array.
 */
#include "common/bounded_transfer.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <coroutine>
#include <memory>
#include <vector>

namespace tarn {

namespace {

bool hasHead(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Redirects are followed by the network layer, so the head that counts is the one at their end: a
// 3xx head counts only once the reply has finished with it.
bool hasFinalHead(const QNetworkReply *reply)
{
    if (!hasHead(reply))
        return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 302 still being followed gives false, a 200 or 404 gives true at once.
    return status < 300 || status >= 400 || reply->isFinished();
}

// Failures of the connection itself (refused, TLS, time-out, redirect loops), as opposed to an
// HTTP answer that reports an error.
bool isConnectionError(QNetworkReply::NetworkError error)
{
    // Relies on the enum's numeric order: connection and proxy errors lie below
    // ContentAccessDenied (201), while ContentNotFoundError (203, an HTTP 404) lies above.
    return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

QString sizeText(qint64 bytes)
{
    // 1536 bytes give "1.5 KB"; 1048575 is still below the first limit and gives "1024.0 KB".
    if (bytes >= 1048576)
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    if (bytes >= 1024)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" 字节");
}

// Posts the resumption of `handle` to `context` (dropped if it is gone) or to the application.
void resumeLater(const QPointer<QObject> &context, bool hasContext, std::coroutine_handle<> handle)
{
    // A null pointer alone could mean "no context given" or "context destroyed"; hasContext tells
    // them apart, so a destroyed context never falls back to the application.
    QObject *target = hasContext ? context.data() : QCoreApplication::instance();
    if (!target)
        return;
    QMetaObject::invokeMethod(
        target, [handle]() { handle.resume(); }, Qt::QueuedConnection);
}

/// Suspends until the reply has news: its head, data, its end, or its deletion.
class ReplyNews
{
public:
    ReplyNews(QNetworkReply *reply, QPointer<QObject> context, bool hasContext)
        : m_reply(reply), m_context(std::move(context)), m_hasContext(hasContext)
    {
    }
    bool await_ready() const noexcept { return !m_reply; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        struct Wait
        {
            std::vector<QMetaObject::Connection> connections;
            bool fired = false;
        };
        // Shared by the copies of wake held by the four connections. Whichever signal comes first
        // sets fired, since resuming the same suspended handle twice would be undefined behaviour.
        auto wait = std::make_shared<Wait>();
        const QPointer<QObject> context = m_context;
        const bool hasContext = m_hasContext;
        const auto wake = [wait, handle, context, hasContext]() {
            if (wait->fired)
                return;
            wait->fired = true;
            for (const auto &connection : wait->connections)
                QObject::disconnect(connection);
            resumeLater(context, hasContext, handle);
        };
        QNetworkReply *reply = m_reply;
        wait->connections.push_back(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake));
        wait->connections.push_back(QObject::connect(reply, &QNetworkReply::readyRead, reply, wake));
        wait->connections.push_back(QObject::connect(reply, &QNetworkReply::finished, reply, wake));
        // A reply deleted during the wait still wakes the flow, which then finds m_reply null.
        wait->connections.push_back(QObject::connect(reply, &QObject::destroyed, reply, wake));
    }
    void await_resume() const noexcept {}

private:
    QPointer<QNetworkReply> m_reply;
    QPointer<QObject> m_context;
    bool m_hasContext;
};

/// Lets the event loop run (input, painting, timers) before going on.
class EventLoopTurn
{
public:
    EventLoopTurn(QPointer<QObject> context, bool hasContext)
        : m_context(std::move(context)), m_hasContext(hasContext)
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { resumeLater(m_context, m_hasContext, handle); }
    void await_resume() const noexcept {}

private:
    QPointer<QObject> m_context;
    bool m_hasContext;
};

} // namespace

// With the default step of 256 KiB the read buffer is 4 MiB; a step of 2 MiB makes it 8 MiB. The
// first window starts here, so time spent waiting for the head counts towards it. A window of zero
// turns the progress check off.
BoundedBody::BoundedBody(QNetworkReply *reply, TransferLimits limits, QObject *context)
    : m_reply(reply), m_limits(std::move(limits)), m_context(context), m_hasContext(context != nullptr)
{
    // What the network layer holds ahead of us stays bounded however fast the server sends.
    if (m_reply)
        m_reply->setReadBufferSize(std::max<qint64>(4 * m_limits.stepBytes, qint64(4) << 20));
    if (m_limits.window.count() > 0) {
        m_windowTimer.setInterval(m_limits.window);
        QObject::connect(&m_windowTimer, &QTimer::timeout, [this]() { checkWindow(); });
        m_windowTimer.start();
    }
}

BoundedBody::~BoundedBody() = default;

void BoundedBody::checkWindow()
{
    if (!m_reply || m_reply->isFinished()) {
        m_windowTimer.stop();
        return;
    }
    // m_inWindow counts what next() has read, not what the network layer holds. By default 65535
    // bytes in a window end the transfer and 65536 pass.
    if (m_inWindow < m_limits.minBytesPerWindow) {
        // Without this flag the abort would look to next() like an ordinary end of the body.
        m_stalled = true;
        m_lastWindow = m_inWindow;
        m_windowTimer.stop();
        m_reply->abort(); // wakes the waiting flow through the reply's end
        return;
    }
    // Each window starts from zero; a surplus is not carried over.
    m_inWindow = 0;
}

void BoundedBody::throwStalled() const
{
    throw TransferLimitException(FailureCause::TransferStalled,
                                 QStringLiteral("%1：%2 秒内只收到 %3")
                                     .arg(failureCauseText(FailureCause::TransferStalled))
                                     .arg(double(m_limits.window.count()) / 1000.0)
                                     .arg(sizeText(m_lastWindow)));
}

QString BoundedBody::tooLargeText(const QString &subject, qint64 maxBytes)
{
    return QStringLiteral("%1：%2超过 %3")
        .arg(failureCauseText(FailureCause::TooLarge), subject, sizeText(maxBytes));
}

QCoro::Task<void> BoundedBody::wait()
{
    co_await ReplyNews(m_reply.data(), m_context, m_hasContext);
}

QCoro::Task<void> BoundedBody::yield()
{
    co_await EventLoopTurn(m_context, m_hasContext);
}

QCoro::Task<bool> BoundedBody::waitForHead()
{
    // The isFinished() test ends the loop for a request that fails before any head arrives.
    while (m_reply && !hasFinalHead(m_reply) && !m_reply->isFinished()) {
        if (m_stalled)
            throwStalled();
        co_await wait();
    }
    if (m_stalled)
        throwStalled();
    // A 404 gives true, because it has a head and its error is not a connection error. A
    // connection lost after the head arrived gives false.
    co_return m_reply &&hasHead(m_reply) && !isConnectionError(m_reply->error());
}

void BoundedBody::checkDeclaredLength() const
{
    if (!m_reply || m_limits.maxBytes <= 0)
        return;
    // A missing length header reads as 0 and passes; the running count in next() then enforces the
    // cap.
    const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (declared > m_limits.maxBytes)
        throw TransferLimitException(FailureCause::TooLarge,
                                     tooLargeText(m_limits.subject, m_limits.maxBytes));
}

QCoro::Task<QByteArray> BoundedBody::next()
{
    for (;;) {
        // Tested before the data, so bytes still buffered when a transfer stalls are not handed
        // out.
        if (m_stalled)
            throwStalled();
        if (!m_reply)
            co_return QByteArray();
        // Comes before the isFinished() test because a finished reply can still hold unread bytes.
        if (m_reply->bytesAvailable() > 0) {
            // However much is waiting, the event loop runs again once the turn's budget is spent.
            if (m_turn.isValid() && m_turn.elapsed() >= m_limits.turnBudget.count()) {
                // With a budget of 8 ms and calls at 0, 3, 6 and 9 ms, the fourth yields before it
                // reads. The reply may stall or vanish meanwhile, so the loop starts over.
                co_await yield();
                m_turn.start();
                continue;
            }
            if (!m_turn.isValid())
                m_turn.start();
            QByteArray chunk = m_reply->read(m_limits.stepBytes);
            m_received += chunk.size();
            m_inWindow += chunk.size();
            // Exactly maxBytes is allowed. The chunk that crosses the cap has been read but is
            // never returned.
            if (m_limits.maxBytes > 0 && m_received > m_limits.maxBytes) {
                m_reply->abort();
                throw TransferLimitException(FailureCause::TooLarge,
                                             tooLargeText(m_limits.subject, m_limits.maxBytes));
            }
            co_return chunk;
        }
        if (m_reply->isFinished())
            co_return QByteArray();
        co_await wait();
        // The wait has already let the event loop run, so the budget starts anew.
        m_turn.start();
    }
}

} // namespace tarn
