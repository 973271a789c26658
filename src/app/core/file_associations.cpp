/*
 * Holds what file association needs on every system: the list of media types, the program to
 * register and the choice of service. The service is picked at compile time, the registry one on
 * Windows and the XDG one elsewhere. Environment access is passed in as a function, so the
 * launcher lookup also works with a substitute environment.
 */
#include "core/file_associations.h"

#include "core/file_associations_registry.h"
#include "core/file_associations_xdg.h"

#include <QtGlobal>

namespace tarn {

const QStringList &associableExtensions()
{
    // The registry service walks this list both to add and to remove entries, so a type dropped
    // from here would no longer have its old registration deleted.
    static const QStringList extensions{QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("webm"),
                                        QStringLiteral("mov"), QStringLiteral("avi"), QStringLiteral("m4v"),
                                        QStringLiteral("ts"),  QStringLiteral("flv"), QStringLiteral("wmv"),
                                        QStringLiteral("m3u8")};
    return extensions;
}

std::optional<QString> processEnvironmentVariable(const QString &name)
{
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    // A variable that is set but empty yields an empty string, not nullopt;
    // associationProgramPath() relies on telling the two apart.
    return qEnvironmentVariable(key.constData());
}

QString associationProgramPath(const EnvironmentLookup &environment, const QString &executablePath)
{
    // An empty launcher path would register a command that starts nothing, so it counts as unset.
    const std::optional<QString> launcher = environment(QStringLiteral("TARN_PLAYER_LAUNCHER_PATH"));
    if (launcher && !launcher->isEmpty())
        return *launcher;
    return executablePath;
}

QString fileAssociationExplanation()
{
#ifdef Q_OS_WIN
    return QStringLiteral("选择要加入“打开方式”的后缀。Windows 默认打开方式仍由系统设置管理。");
#else
    return QStringLiteral("选择要加入“打开方式”的后缀。默认打开方式仍由桌面环境的默认应用设置管理。");
#endif
}

std::unique_ptr<FileAssociationService> createFileAssociationService(EnvironmentLookup environment,
                                                                     QString executablePath)
{
#ifdef Q_OS_WIN
    return std::make_unique<RegistryFileAssociationService>(std::move(environment),
                                                            std::move(executablePath));
#else
    // The folders must be worked out before the next statement moves the environment away.
    XdgFolders folders = XdgFolders::from(environment);
    return std::make_unique<XdgFileAssociationService>(std::move(environment), std::move(executablePath),
                                                       std::move(folders));
#endif
}

} // namespace tarn
