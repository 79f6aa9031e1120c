// How tests start a real shell as a user's: its own empty home, a UTF-8 locale, and the
// integration scripts, found by the launch builder as the workspace does.
#pragma once

#include "shell_integration.h"
#include "shell_launch.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

namespace sorrel::testing {

inline ShellLaunch integratedLaunch(const QString &shell, const QString &home,
                                    const ShellIntegrationFiles &files)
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
    inputs.scripts = files.scripts();
    inputs.nonce = newShellNonce();
    return buildShellLaunch(inputs);
}

} // namespace sorrel::testing
