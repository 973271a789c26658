/*
 * Copies shaders from the program's resources to a folder on disk and hands out the path of each
 * copy. A request is answered from m_paths while the recorded copy exists; otherwise the shader is
 * written and then recorded. A failure throws before m_paths changes, so only copies written in
 * full are recorded.
 */
#include "core/shader_service.h"

#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tarn {

ShaderService::ShaderService(QString tempDir, QString resourcePrefix)
    : m_tempDir(std::move(tempDir)), m_resourcePrefix(std::move(resourcePrefix))
{
}

QString ShaderService::shaderFolder() const
{
    // Built with the platform's own separators ("\" on Windows) since libmpv gets it as text.
    return QDir::toNativeSeparators(QDir(m_tempDir).filePath(QStringLiteral("TarnPlayer/shaders")));
}

QStringList ShaderService::missingShaders(const QStringList &fileNames) const
{
    QStringList missing;
    for (const QString &name : fileNames) {
        // Looks at the embedded resources, not at the copies on disk.
        if (!QFile::exists(m_resourcePrefix + name))
            missing << name;
    }
    return missing;
}

QCoro::Task<QString> ShaderService::ensureShader(QString fileName)
{
    // A copy left by an earlier run is not in m_paths, so the first request for a name writes it
    // again and replaces outdated content.
    for (const auto &[name, path] : std::as_const(m_paths)) {
        if (name == fileName && QFileInfo::exists(path))
            co_return path;
    }
    // Only plain file names name an embedded shader.
    if (fileName.isEmpty() || fileName.contains(u'/') || fileName.contains(u'\\') ||
        fileName.startsWith(u'.'))
        throw TarnException(QStringLiteral("Invalid shader name: %1").arg(fileName));

    const QString folder = shaderFolder();
    if (!QDir().mkpath(folder))
        throw TarnException(QStringLiteral("Cannot create the shader folder %1").arg(folder));

    QFile asset(m_resourcePrefix + fileName);
    if (!asset.open(QIODevice::ReadOnly))
        throw NotInstalledException(QStringLiteral("超分着色器未安装：缺少 %1").arg(fileName));
    const QByteArray bytes = asset.readAll();

    const QString target = QDir::toNativeSeparators(QDir(folder).filePath(fileName));
    // Written through a temporary file so a running libmpv never reads a half-written shader.
    QSaveFile out(target);
    // The order matters: a failed open or short write skips commit(), which leaves an existing
    // target untouched.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw TarnException(QStringLiteral("Cannot write the shader %1: %2").arg(target, out.errorString()));

    bool stored = false;
    // A name is already listed when its copy had vanished; updating that entry keeps one per name.
    for (auto &[name, path] : m_paths) {
        if (name == fileName) {
            path = target;
            stored = true;
        }
    }
    if (!stored)
        m_paths.append({fileName, target});
    co_return target;
}

} // namespace tarn
