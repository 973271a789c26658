#pragma once

#include "core/file_associations.h"

#include <QObject>

#include <optional>
#include <vector>

namespace tarn {

/// One run of the registry console tool while writing the registration.
struct RegistryStep
{
    QStringList arguments; ///< everything after the program name
    QString key;           ///< the key the step writes or deletes under
    bool mustSucceed;      ///< writes must exit 0; deletions of absent entries fail harmlessly
};

/// The reg.exe arguments of one write; `name` absent means the key's unnamed (default) value.
QStringList registrySetStringArguments(const QString &key, const std::optional<QString> &name,
                                       const QString &data);
QStringList registryDeleteValueArguments(const QString &key, const QString &name);
QStringList registryDeleteKeyArguments(const QString &key);
/// The reg.exe arguments that list the registered types.
QStringList registryQueryArguments();

/// Every step that writes the registration for `extensions`, in order, for the given program.
std::vector<RegistryStep> registryWriteSteps(const QString &programPath, const QSet<QString> &extensions);

/// The associable extensions named in the output of the query (lines split at LF or CR LF).
QSet<QString> parseRegistryQueryOutput(const QStringList &lines);

/// The Windows registration under HKCU\Software\Classes, read and written by running reg.exe,
/// followed by "ie4uinit.exe -show" so the shell picks it up. It only runs programs, so it builds
/// everywhere; tests run it against a stand-in reg tool.
class RegistryFileAssociationService : public FileAssociationService
{
public:
    /// `regProgram` and `shellRefreshProgram` are looked up on the search path unless given as paths.
    RegistryFileAssociationService(EnvironmentLookup environment, QString executablePath,
                                   QString regProgram = QStringLiteral("reg.exe"),
                                   QString shellRefreshProgram = QStringLiteral("ie4uinit.exe"));

    QCoro::Task<QSet<QString>> loadAssociatedExtensions() override;
    QCoro::Task<void> setAssociatedExtensions(QSet<QString> extensions) override;

private:
    EnvironmentLookup m_environment;
    QString m_executablePath;
    QString m_regProgram;
    QString m_shellRefreshProgram;
    // Last, so that it goes first: a run in flight then ends, as cancelled, while the rest of
    // the service is still there for the operation to finish with.
    QObject m_processes; // parent of the runs in flight
};

} // namespace tarn
