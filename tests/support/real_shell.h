// How tests start a real shell as a user's: its own empty home, a UTF-8 locale, and the
// integration scripts, found by the launch builder as the workspace does.
#pragma once

#include "core/shell/shell_integration.h"
#include "core/shell/shell_launch.h"

#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace sorrel::testing {

inline ShellLaunch integratedLaunch(const QString &shell, const QString &home,
                                    ShellIntegrationFiles &files)
{
    using namespace Qt::StringLiterals;
    ShellLaunchInputs inputs;
    inputs.environment = QProcessEnvironment::systemEnvironment();
    inputs.environment.insert(u"HOME"_s, home);
    inputs.environment.insert(u"SHELL"_s, QStandardPaths::findExecutable(shell));
    inputs.environment.insert(u"LANG"_s, u"C.UTF-8"_s);
    inputs.environment.remove(u"ZDOTDIR"_s);
    inputs.environment.remove(u"LESS"_s); // git's own pager settings, as a user has them
    inputs.environment.remove(u"PAGER"_s);
    inputs.isOnPath = [](const QString &) { return false; };
    files.prepareLaunch(inputs);
    return buildShellLaunch(inputs);
}

// The programs a test drives, with the shells, and the integration scripts under a
// runtime directory of the test's own: what a test case sets up once. Empty (and a
// reason in `missing`) when a program is not installed.
struct RealShells
{
    QTemporaryDir runtime;
    std::unique_ptr<ShellIntegrationFiles> files;
    QString missing;

    explicit RealShells(const QStringList &programs)
    {
        using namespace Qt::StringLiterals;
        for (const QString &program : QStringList{u"bash"_s, u"zsh"_s, u"fish"_s} + programs) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                missing = program + u" is needed: scripts/deps.sh test installs it"_s;
                return;
            }
        }
        QProcessEnvironment env;
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        files = std::make_unique<ShellIntegrationFiles>(env);
    }
};

} // namespace sorrel::testing
