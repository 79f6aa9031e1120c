// The shell integration scripts on disk: written from the program's resources into a
// private directory, checked (and written again) before each launch, removed with this
// object. Whoever owns it (the app, or the workspace) prepares each new instance's launch
// with it: the scripts, and the instance's nonce handed over in an owner-only file.
#pragma once

#include "core/shell/shell_launch.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

namespace sorrel {

class ShellIntegrationFiles
{
public:
    // The directory, "sorrel-shell-<this process's id>-XXXXXX" (mode 0700), is made under
    // $XDG_RUNTIME_DIR when that is a real directory of this user that nobody else may
    // write, else under the system's temporary directory. Directories of that name that
    // app processes which no longer exist left in either place are removed first.
    explicit ShellIntegrationFiles(
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~ShellIntegrationFiles();
    ShellIntegrationFiles(const ShellIntegrationFiles &) = delete;
    ShellIntegrationFiles &operator=(const ShellIntegrationFiles &) = delete;

    // The scripts, checked first: any that is missing, changed or not a plain file is
    // written again, into a new directory when ours has gone. Absent when they cannot be
    // written: shells then run without integration, with their own start-up files.
    std::optional<ShellScripts> scripts();

    // A new file (mode 0600) in the directory that holds `nonce`, for one shell's script
    // to read and delete; its path, or empty when it cannot be written.
    QString handOverNonce(const QString &nonce) { return writeNonce(u"nonce", nonce); }
    // A new file (mode 0600) in the directory that holds `nonce` for the shells started
    // inside one instance's shell, which read it and leave it; it goes with the directory.
    // Its path, or empty when it cannot be written.
    QString shareNonce(const QString &nonce) { return writeNonce(u"instance", nonce); }

    // Sets the scripts, a new nonce and its hand-over in `inputs`, or none of them when
    // the scripts cannot be written.
    void prepareLaunch(ShellLaunchInputs &inputs);

    QString directory() const { return m_directory; }
    QString errorString() const { return m_error; }

    // Removes the "sorrel-shell-<pid>-*" directories under `base` that this user owns and
    // whose app process no longer exists. Symbolic links are never followed.
    static void removeStaleDirectories(const QString &base);

private:
    QString writeNonce(QStringView prefix, const QString &nonce);
    bool makeDirectory();
    bool writeScripts();
    void removeDirectory();

    QString m_runtimeBase; // $XDG_RUNTIME_DIR as given; trusted or not at each use
    QString m_directory;   // empty while there is none
    QList<std::pair<QString, QByteArray>> m_scripts; // relative path, contents
    QString m_error;
};

} // namespace sorrel
