/*
 * Keeps the player's "Open With" registration in the current user's part of the Windows registry
 * by running a command-line registry tool. Saving turns the wanted extensions into a full list of
 * add and delete commands, then runs them one after another and stops at the first required one
 * that fails. Loading queries the SupportedTypes key alone and parses the printed lines, so that
 * key decides what counts as registered. The argument builders and the parser are plain functions
 * that touch no registry themselves.
 */
#include "core/file_associations_registry.h"

#include "common/errors.h"
#include "core/file_associations_runner.h"

#include <QRegularExpression>

namespace tarn {

namespace {

const QString classesKey = QStringLiteral("HKCU\\Software\\Classes");
const QString progId = QStringLiteral("TarnPlayer.Media");
const QString progIdKey = classesKey + QStringLiteral("\\TarnPlayer.Media");
const QString applicationKey = classesKey + QStringLiteral("\\Applications\\TarnPlayer.exe");
// Both the record read back by loadAssociatedExtensions() and part of what Windows consults, so
// the write and query sides must use the same key.
const QString supportedTypesKey = applicationKey + QStringLiteral("\\SupportedTypes");

// Adding a value is always a required step: a non-zero exit makes the whole save throw.
RegistryStep setStep(const QString &key, const std::optional<QString> &name, const QString &data)
{
    return {registrySetStringArguments(key, name, data), key, true};
}

} // namespace

QStringList registrySetStringArguments(const QString &key, const std::optional<QString> &name,
                                       const QString &data)
{
    // Without a name, "/ve" addresses the key's default value. "/f" suppresses the overwrite
    // question, which nobody could answer here.
    QStringList arguments{QStringLiteral("add"), key};
    if (name)
        arguments << QStringLiteral("/v") << *name;
    else
        arguments << QStringLiteral("/ve");
    arguments << QStringLiteral("/t") << QStringLiteral("REG_SZ") << QStringLiteral("/d") << data
              << QStringLiteral("/f");
    return arguments;
}

QStringList registryDeleteValueArguments(const QString &key, const QString &name)
{
    return {QStringLiteral("delete"), key, QStringLiteral("/v"), name, QStringLiteral("/f")};
}

QStringList registryDeleteKeyArguments(const QString &key)
{
    return {QStringLiteral("delete"), key, QStringLiteral("/f")};
}

QStringList registryQueryArguments()
{
    return {QStringLiteral("query"), supportedTypesKey};
}

std::vector<RegistryStep> registryWriteSteps(const QString &programPath, const QSet<QString> &extensions)
{
    // Both parts are quoted so that paths with spaces stay whole: C:\My Apps\Tarn.exe gives "C:\My
    // Apps\Tarn.exe" "%1", where Windows puts the opened file in place of %1.
    const QString command = QLatin1Char('"') + programPath + QStringLiteral("\" \"%1\"");
    std::vector<RegistryStep> steps{
        setStep(progIdKey, std::nullopt, QStringLiteral("Tarn Player 媒体文件")),
        setStep(progIdKey + QStringLiteral("\\DefaultIcon"), std::nullopt,
                programPath + QStringLiteral(",0")),
        setStep(progIdKey + QStringLiteral("\\shell\\open\\command"), std::nullopt, command),
        setStep(applicationKey + QStringLiteral("\\shell\\open\\command"), std::nullopt, command),
        setStep(applicationKey, QStringLiteral("FriendlyAppName"), QStringLiteral("Tarn Player")),
    };
    // Goes through the fixed list, not the requested set, so unknown extensions are ignored and
    // unselected ones are cleared. Each extension adds three steps either way: with ten extensions
    // and the five steps above, a save has 35.
    for (const QString &extension : associableExtensions()) {
        const QString extensionKey = classesKey + QStringLiteral("\\.") + extension;
        const QString progIdsKey = extensionKey + QStringLiteral("\\OpenWithProgids");
        const QString openWithKey = extensionKey + QStringLiteral("\\OpenWithList\\TarnPlayer.exe");
        const QString typeName = QLatin1Char('.') + extension;
        if (extensions.contains(extension)) {
            // Windows looks at the value's name here, so its data stays empty.
            steps.push_back(setStep(progIdsKey, progId, QString()));
            steps.push_back(setStep(openWithKey, std::nullopt, QStringLiteral("Tarn Player")));
            // Written last of the three: if an earlier step fails, the extension is not newly
            // recorded as registered.
            steps.push_back(setStep(supportedTypesKey, typeName, QString()));
        } else {
            // The extension's own default value (the user's default program) is left alone.
            steps.push_back({registryDeleteValueArguments(progIdsKey, progId), progIdsKey, false});
            // Deletions need not succeed, because the tool also exits with an error when the entry
            // does not exist, as for an extension that was never registered.
            steps.push_back({registryDeleteKeyArguments(openWithKey), openWithKey, false});
            steps.push_back(
                {registryDeleteValueArguments(supportedTypesKey, typeName), supportedTypesKey, false});
        }
    }
    return steps;
}

QSet<QString> parseRegistryQueryOutput(const QStringList &lines)
{
    // Matches a value line such as "    .mp4    REG_SZ" and captures ".mp4". The key's own heading
    // line and a "(Default)" value have no dotted name before the type and are skipped.
    static const QRegularExpression valueName(QStringLiteral("\\s(\\.[a-z0-9]+)\\s+REG_"),
                                              QRegularExpression::CaseInsensitiveOption);
    QSet<QString> extensions;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = valueName.match(line);
        if (!match.hasMatch())
            continue;
        // Drops the dot and lowers the case, so ".MP4" becomes "mp4", the form the list uses.
        const QString extension = match.captured(1).mid(1).toLower();
        if (associableExtensions().contains(extension))
            extensions.insert(extension);
    }
    return extensions;
}

RegistryFileAssociationService::RegistryFileAssociationService(EnvironmentLookup environment,
                                                               QString executablePath, QString regProgram,
                                                               QString shellRefreshProgram)
    : m_environment(std::move(environment)), m_executablePath(std::move(executablePath)),
      m_regProgram(std::move(regProgram)), m_shellRefreshProgram(std::move(shellRefreshProgram))
{
}

QCoro::Task<QSet<QString>> RegistryFileAssociationService::loadAssociatedExtensions()
{
    const OperationRunner runner(m_processes);
    const ProcessResult result = co_await runner->run(m_regProgram, registryQueryArguments());
    // A missing key (never registered) is the usual reason for a non-zero exit.
    if (result.exitCode != 0)
        co_return QSet<QString>{};
    co_return parseRegistryQueryOutput(result.stdoutLines);
}

QCoro::Task<void> RegistryFileAssociationService::setAssociatedExtensions(QSet<QString> extensions)
{
    const OperationRunner runner(m_processes);
    const QString programPath = associationProgramPath(m_environment, m_executablePath);
    // The steps run strictly in order, each awaited before the next. The loop keeps the temporary
    // list alive across the suspensions, so the reference stays valid.
    for (const RegistryStep &step : registryWriteSteps(programPath, extensions)) {
        const ProcessResult result = co_await runner->run(m_regProgram, step.arguments);
        if (step.mustSucceed && result.exitCode != 0)
            throw StateException(QStringLiteral("注册表写入失败：") + step.key);
    }
    // Only a refresh of the shell's icons and lists: the registration is complete without it.
    // (The list is built first: g++ 12 cannot keep a braced list alive across co_await.)
    const QStringList showArguments{QStringLiteral("-show")};
    // A refresh program that cannot be run is swallowed here, and its exit code is not looked at,
    // so neither turns a finished registration into a failure.
    try {
        co_await runner->run(m_shellRefreshProgram, showArguments);
    } catch (...) {
    }
}

} // namespace tarn
