#include "core/shell/shell_integration.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

// The resources live in this static library: they need registering by hand.
static void registerShellResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(shell_integration);
        return true;
    }();
    Q_UNUSED(done);
}

namespace sorrel {
namespace {

const QString ResourceRoot = u":/sorrel/shell"_s;

// Copies every file under the resource root to the same place under `target`, readable
// and writable by the owner only.
QString copyScripts(const QString &target)
{
    QDirIterator it(ResourceRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int copied = 0;
    while (it.hasNext()) {
        const QString source = it.next();
        const QString destination = target + source.sliced(ResourceRoot.size());
        QFile in(source);
        QFile out(destination);
        if (!QDir().mkpath(QFileInfo(destination).path()) || !in.open(QIODevice::ReadOnly) ||
            !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
            out.write(in.readAll()) != in.size() || !out.flush())
            return destination + u": "_s + out.errorString();
        ++copied;
    }
    return copied > 0 ? QString() : u"no shell integration scripts among the resources"_s;
}

} // namespace

ShellIntegrationFiles::ShellIntegrationFiles(const QProcessEnvironment &environment)
{
    registerShellResources();
    QString base = environment.value(u"XDG_RUNTIME_DIR"_s);
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QDir::tempPath();
    auto dir = std::make_unique<QTemporaryDir>(base + u"/sorrel-shell-XXXXXX"_s);
    if (!dir->isValid()) {
        m_error = dir->errorString();
        return;
    }
    m_error = copyScripts(dir->path());
    if (m_error.isEmpty())
        m_dir = std::move(dir);
}

ShellIntegrationFiles::~ShellIntegrationFiles() = default;

std::optional<ShellScripts> ShellIntegrationFiles::scripts() const
{
    if (!m_dir)
        return std::nullopt;
    return ShellScripts{m_dir->filePath(u"bash/sorrel.bash"_s), m_dir->filePath(u"zsh"_s),
                        m_dir->filePath(u"fish/sorrel.fish"_s)};
}

QString ShellIntegrationFiles::directory() const
{
    return m_dir ? m_dir->path() : QString();
}

} // namespace sorrel
