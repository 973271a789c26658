#pragma once
// On-disk copies of the GLSL user shaders embedded in the program, for libmpv to load by path.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace tarn {

/// Materialises the embedded shaders ":/assets/shaders/<name>" into "<temp>/TarnPlayer/shaders".
/// The copies stay on disk for later runs; each is written again when it has disappeared.
class ShaderService
{
public:
    /// `tempDir` is the system temporary folder (tests pass their own); `resourcePrefix` is where
    /// the shaders are embedded.
    explicit ShaderService(QString tempDir, QString resourcePrefix = QStringLiteral(":/assets/shaders/"));

    /// The absolute path of an on-disk copy of the named shader. Throws TarnException when the
    /// embedded shader is missing or the copy cannot be written.
    QCoro::Task<QString> ensureShader(QString fileName);

    /// Which of the named shaders the program does not carry (they are supplied at build time).
    QStringList missingShaders(const QStringList &fileNames) const;

    /// The folder the copies are written to.
    QString shaderFolder() const;

private:
    QString m_tempDir;
    QString m_resourcePrefix;
    QList<std::pair<QString, QString>> m_paths; // file name -> copy, in order of first use
};

} // namespace tarn
