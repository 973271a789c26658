#pragma once

#include <QString>
#include <exception>

namespace tarn {

/// Base of every failure the program raises. `text()` is the form shown to the user after a prefix
/// such as "下载失败：".
class TarnException : public std::exception
{
public:
    explicit TarnException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const { return m_message; }
    virtual QString text() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

/// A failure of the program's own checks; shown as "Bad state: <message>".
class StateException : public TarnException
{
public:
    using TarnException::TarnException;
    QString text() const override { return QStringLiteral("Bad state: ") + message(); }
};

/// Data that a feature needs is not installed (shader files, model files). The message says what is
/// missing and is shown to the user as it is, without the failed action's prefix.
class NotInstalledException : public TarnException
{
public:
    using TarnException::TarnException;
};

/// The text form of any exception caught at a user action.
inline QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TarnException &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

/// What the user reads after a message's prefix: the text form, with a Chinese text first for a
/// network or file failure that Qt, libmpv or a tool told in English (common/failure_texts.h).
QString userFailureText(const std::exception_ptr &error);

/// What the user is told of a failed action: `prefix` and the failure's text, or the message alone
/// when data is not installed.
inline QString failureMessage(const QString &prefix, const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NotInstalledException &e) {
        return e.text();
    } catch (...) {
        return prefix + userFailureText(error);
    }
}

} // namespace tarn
