#include "core/shell/shell_integration.h"

#include "pty/process_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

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
const QString DirectoryPrefix = u"sorrel-shell-"_s;
constexpr QFile::Permissions OwnerFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions OwnerDirectory = OwnerFile | QFile::ExeOwner;
constexpr QFile::Permissions Others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// A real directory, not a link to one, of this user, that nobody else may write to (or,
// with `ownerOnly`, reach at all). Where the OS has no user ids, a real directory.
bool isPrivateDirectory(const QString &path, bool ownerOnly)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return false;
    const std::optional<uint> user = currentUserId();
    if (!user)
        return true;
    const QFile::Permissions forbidden =
        ownerOnly ? Others : QFile::Permissions(QFile::WriteGroup | QFile::WriteOther);
    return info.ownerId() == *user && !(info.permissions() & forbidden);
}

// A real directory of this user, whoever else may write to it.
bool isOwnDirectory(const QString &path)
{
    const QFileInfo info(path);
    const std::optional<uint> user = currentUserId();
    return !info.isSymLink() && info.isDir() && (!user || info.ownerId() == *user);
}

// Whether `path` is a plain file, readable by its owner alone, that holds `contents`.
bool holds(const QString &path, const QByteArray &contents)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() != contents.size() ||
        (info.permissions() & Others))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == contents;
}

// Removes whatever is at `path`; a link itself, never what it points to.
void removeEntry(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.isSymLink() || info.exists())
        QFile::remove(path);
}

// The process id in a "sorrel-shell-<pid>-XXXXXX" name; none for any other name.
std::optional<qint64> ownerProcessOf(const QString &name)
{
    if (!name.startsWith(DirectoryPrefix))
        return std::nullopt;
    const QStringView rest = QStringView(name).sliced(DirectoryPrefix.size());
    const qsizetype dash = rest.indexOf(u'-');
    if (dash <= 0 || dash > 18)
        return std::nullopt;
    for (QChar c : rest.first(dash)) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return rest.first(dash).toLongLong();
}

} // namespace

ShellIntegrationFiles::ShellIntegrationFiles(const QProcessEnvironment &environment)
    : m_runtimeBase(environment.value(u"XDG_RUNTIME_DIR"_s))
{
    registerShellResources();
    if (isPrivateDirectory(m_runtimeBase, false))
        removeStaleDirectories(m_runtimeBase);
    removeStaleDirectories(QDir::tempPath());

    QDirIterator it(ResourceRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            m_error = source + u": "_s + in.errorString();
            m_scripts.clear();
            return;
        }
        m_scripts.append({source.sliced(ResourceRoot.size() + 1), in.readAll()});
    }
    if (m_scripts.isEmpty()) {
        m_error = u"no shell integration scripts among the resources"_s;
        return;
    }
    if (makeDirectory())
        writeScripts();
}

ShellIntegrationFiles::~ShellIntegrationFiles()
{
    removeDirectory();
}

std::optional<ShellScripts> ShellIntegrationFiles::scripts()
{
    if (m_scripts.isEmpty())
        return std::nullopt;
    // Gone, or no longer ours alone: the scripts go into a new directory.
    if (!m_directory.isEmpty() && !isPrivateDirectory(m_directory, true))
        removeDirectory();
    if (m_directory.isEmpty() && !makeDirectory())
        return std::nullopt;
    if (!writeScripts())
        return std::nullopt;
    m_error.clear();
    const QDir dir(m_directory);
    return ShellScripts{dir.filePath(u"bash/sorrel.bash"_s), dir.filePath(u"zsh"_s),
                        dir.filePath(u"fish/sorrel.fish"_s), m_directory};
}

QString ShellIntegrationFiles::writeNonce(QStringView prefix, const QString &nonce)
{
    if (m_directory.isEmpty())
        return {};
    // Made with O_EXCL and mode 0600, in a directory that only this user can enter.
    QTemporaryFile file(m_directory + u'/' + prefix.toString() + u"-XXXXXX"_s);
    file.setAutoRemove(false);
    const QByteArray line = nonce.toLatin1() + '\n';
    if (!file.open() || file.write(line) != line.size() || !file.flush()) {
        m_error = u"nonce: "_s + file.errorString();
        file.remove();
        return {};
    }
    return file.fileName();
}

void ShellIntegrationFiles::prepareLaunch(ShellLaunchInputs &inputs)
{
    inputs.scripts = scripts();
    if (!inputs.scripts) {
        inputs.nonce.clear();
        inputs.handOverNonce = nullptr;
        return;
    }
    inputs.nonce = newShellNonce();
    inputs.handOverNonce = [this](const QString &nonce) { return handOverNonce(nonce); };
    inputs.shareNonce = [this](const QString &nonce) { return shareNonce(nonce); };
}

void ShellIntegrationFiles::removeStaleDirectories(const QString &base)
{
    const std::optional<uint> user = currentUserId();
    if (!user || base.isEmpty())
        return;
    const qint64 self = QCoreApplication::applicationPid();
    const QFileInfoList entries =
        QDir(base).entryInfoList({DirectoryPrefix + u'*'}, QDir::Dirs | QDir::NoSymLinks |
                                                               QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const std::optional<qint64> pid = ownerProcessOf(entry.fileName());
        if (!pid || *pid == self || entry.isSymLink() || !entry.isDir() ||
            entry.ownerId() != *user || processExists(*pid))
            continue;
        QDir(entry.filePath()).removeRecursively(); // removes links inside, never follows
    }
}

bool ShellIntegrationFiles::makeDirectory()
{
    QString base = m_runtimeBase;
    if (!isPrivateDirectory(base, false))
        base = QDir::tempPath();
    if (base.isEmpty()) { // a $TMPDIR that does not exist
        m_error = u"no temporary directory"_s;
        return false;
    }
    QTemporaryDir dir(base + u'/' + DirectoryPrefix +
                      QString::number(QCoreApplication::applicationPid()) + u"-XXXXXX"_s);
    if (!dir.isValid()) {
        m_error = base + u": "_s + dir.errorString();
        return false;
    }
    dir.setAutoRemove(false);
    // mkdtemp made it, so it is ours; checked all the same before the scripts go in.
    if (!isPrivateDirectory(dir.path(), true)) {
        m_error = dir.path() + u": not a private directory"_s;
        return false;
    }
    m_directory = dir.path();
    return true;
}

bool ShellIntegrationFiles::writeScripts()
{
    for (const auto &[relative, contents] : std::as_const(m_scripts)) {
        const QString path = m_directory + u'/' + relative;
        const QString parent = QFileInfo(path).path();
        if (parent != m_directory) {
            const QFileInfo info(parent);
            if (info.isSymLink() || (info.exists() && !info.isDir()) ||
                (info.isDir() && (info.permissions() & Others)))
                removeEntry(parent);
            if (!QFileInfo(parent).isDir() && !QDir().mkdir(parent, OwnerDirectory)) {
                m_error = parent + u": cannot be made"_s;
                return false;
            }
        }
        if (holds(path, contents))
            continue;
        removeEntry(path);
        // NewOnly: created here and now, never through a link someone left in its place.
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, OwnerFile) ||
            !out.setPermissions(OwnerFile) || out.write(contents) != contents.size() ||
            !out.flush()) {
            m_error = path + u": "_s + out.errorString();
            return false;
        }
    }
    return true;
}

void ShellIntegrationFiles::removeDirectory()
{
    if (m_directory.isEmpty())
        return;
    const QFileInfo info(m_directory);
    if (info.isSymLink())
        QFile::remove(m_directory);
    else if (isOwnDirectory(m_directory))
        QDir(m_directory).removeRecursively();
    m_directory.clear();
}

} // namespace sorrel
