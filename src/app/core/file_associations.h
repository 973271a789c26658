#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tarn {

/// The media types the player can register for, lower case without the dot, in the order the
/// settings dialog lists them. Nothing outside this list is ever read back or written.
const QStringList &associableExtensions();

/// The settings dialog's explanation for the system we run on: the player joins "Open With", and
/// the default program stays the system's (Windows) or the desktop's (elsewhere) setting.
QString fileAssociationExplanation();

/// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<QString>(const QString &name)>;

/// The process environment, for callers that have no Platform at hand.
std::optional<QString> processEnvironmentVariable(const QString &name);

/// The program an association starts: the single-file launcher named by TARN_PLAYER_LAUNCHER_PATH
/// when that is set to a non-empty value, otherwise the running executable.
QString associationProgramPath(const EnvironmentLookup &environment, const QString &executablePath);

/// Registers the player, for the current user only, as a program that can open the associable
/// media types. It never makes itself the default program for them.
class FileAssociationService
{
public:
    virtual ~FileAssociationService() = default;

    /// The extensions currently registered; empty when the player never registered.
    virtual QCoro::Task<QSet<QString>> loadAssociatedExtensions() = 0;
    /// Writes the whole registration for exactly these extensions (others are removed).
    /// Throws on a failed write; what was written before it stays in place.
    virtual QCoro::Task<void> setAssociatedExtensions(QSet<QString> extensions) = 0;
};

/// The service for the system we run on: the registry through reg.exe on Windows, a desktop entry
/// in the user's XDG applications folder elsewhere.
std::unique_ptr<FileAssociationService> createFileAssociationService(EnvironmentLookup environment,
                                                                     QString executablePath);

} // namespace tarn
