#include "core/shell/shell_launch.h"

#include "core/shell/shell_integration.h"
#include "core/utils/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace sorrel {
namespace {

// fish reads the --init-command text as fish code: a single-quoted word, in which only
// the backslash and the quote itself need escaping.
QString fishQuoted(QString text)
{
    text.replace(u'\\', u"\\\\"_s);
    text.replace(u'\'', u"\\'"_s);
    return u'\'' + text + u'\'';
}

PtyStartOptions powerShell(const QString &executable)
{
    PtyStartOptions options;
    options.executable = executable;
    options.arguments = {executable, u"-NoLogo"_s, u"-ExecutionPolicy"_s, u"Bypass"_s};
    return options;
}

bool hasIntegration(ShellKind kind)
{
    return kind == ShellKind::Bash || kind == ShellKind::Zsh || kind == ShellKind::Fish;
}

// Adds what the kind's script needs to `options`; false when it runs without one.
bool addIntegration(ShellKind kind, const ShellScripts &scripts, PtyStartOptions &options)
{
    QProcessEnvironment &env = options.environment;
    switch (kind) {
    case ShellKind::Bash:
        // An interactive non-login shell, as terminal windows start it; the rc
        // file reads the user's ~/.bashrc first.
        options.arguments << u"--rcfile"_s << scripts.bashRcFile;
        return true;
    case ShellKind::Zsh:
        // Our .zshenv puts the user's ZDOTDIR back (or unsets it) before anything of
        // the user's is read.
        if (env.contains(u"ZDOTDIR"_s))
            env.insert(QString::fromLatin1(UserZdotdirVariable), env.value(u"ZDOTDIR"_s));
        else
            env.remove(QString::fromLatin1(UserZdotdirVariable));
        env.insert(u"ZDOTDIR"_s, scripts.zshDirectory);
        return true;
    case ShellKind::Fish:
        // Runs once fish has read the user's configuration.
        options.arguments << u"--init-command"_s << u"source "_s + fishQuoted(scripts.fishScript);
        return true;
    case ShellKind::PowerShell:
    case ShellKind::Other:
        break;
    }
    return false;
}

// What leads the shells started inside this one to the integration (see BashLoader).
void addNesting(const ShellScripts &scripts, const QString &nestFile, PtyStartOptions &options)
{
    QProcessEnvironment &env = options.environment;
    env.insert(QString::fromLatin1(NestFileVariable), nestFile);
    // A prompt command of the user's from the application's environment runs after ours.
    const QString loader = QString::fromLatin1(BashLoader);
    const QString userCommand = env.value(u"PROMPT_COMMAND"_s);
    env.insert(u"PROMPT_COMMAND"_s,
               userCommand.trimmed().isEmpty() ? loader : loader + u'\n' + userCommand);
    if (!env.contains(u"ZDOTDIR"_s) || env.value(u"ZDOTDIR"_s) != scripts.zshDirectory) {
        if (env.contains(u"ZDOTDIR"_s))
            env.insert(QString::fromLatin1(UserZdotdirVariable), env.value(u"ZDOTDIR"_s));
        else
            env.remove(QString::fromLatin1(UserZdotdirVariable));
        env.insert(u"ZDOTDIR"_s, scripts.zshDirectory);
    }
    if (!scripts.dataDirectory.isEmpty()) {
        // fish's own default when the variable is unset or empty.
        QString dirs = env.value(u"XDG_DATA_DIRS"_s);
        if (dirs.isEmpty())
            dirs = u"/usr/local/share:/usr/share"_s;
        env.insert(u"XDG_DATA_DIRS"_s, scripts.dataDirectory + u':' + dirs);
    }
}

} // namespace

ShellKind shellKindOf(const QString &program)
{
    const QStringView name = QStringView(program).sliced(program.lastIndexOf(u'/') + 1);
    if (name == u"bash")
        return ShellKind::Bash;
    if (name == u"zsh")
        return ShellKind::Zsh;
    if (name == u"fish")
        return ShellKind::Fish;
    return ShellKind::Other;
}

ShellLaunch buildShellLaunch(const ShellLaunchInputs &inputs)
{
    const QProcessEnvironment &env = inputs.environment;
    ShellLaunch launch;
    PtyStartOptions &options = launch.options;

    const bool pwshFound = inputs.powerShellPath || !inputs.userShellFallback ||
                           (inputs.isOnPath && inputs.isOnPath(u"pwsh"_s));
    if (pwshFound) {
        options = powerShell(inputs.powerShellPath.value_or(u"pwsh"_s));
        launch.kind = ShellKind::PowerShell;
    } else {
        QString program = env.value(u"SHELL"_s);
        if (program.isEmpty())
            program = u"/bin/sh"_s;
        options.executable = program;
        options.arguments = {program};
        launch.kind = shellKindOf(program);
    }

    options.environment = env;
    // Only ever the one this launch hands over: a leftover would name a stranger's file.
    options.environment.remove(QString::fromLatin1(ShellNonceFileVariable));
    options.environment.remove(QString::fromLatin1(ShellNamesFileVariable));
    options.environment.remove(QString::fromLatin1(NestFileVariable));
    // Defaults only: a value from the application's environment always wins.
    for (const EnvironmentDefault &variable : kEnvironmentDefaults) {
        const QString name = QString::fromLatin1(variable.name);
        if (!env.contains(name))
            options.environment.insert(name, QString::fromLatin1(variable.value));
    }
    const QString startDirectory = QString::fromLatin1(kStartDirectoryVariable);
    if (env.contains(startDirectory))
        options.workingDirectory = env.value(startDirectory);

    launch.userEnvironment = options.environment;
    launch.userEnvironment.remove(QString::fromLatin1(UserZdotdirVariable));
    if (!inputs.scripts || inputs.nonce.isEmpty() || !inputs.handOverNonce ||
        !hasIntegration(launch.kind))
        return launch;
    const QString nonceFile = inputs.handOverNonce(inputs.nonce);
    if (nonceFile.isEmpty() || !addIntegration(launch.kind, *inputs.scripts, options))
        return launch;
    options.environment.insert(QString::fromLatin1(ShellNonceFileVariable), nonceFile);
    launch.nonce = inputs.nonce;
    // Beside the nonce's file, which is gone once the shell has read it.
    const QFileInfo nonceInfo(nonceFile);
    launch.namesFile =
        nonceInfo.dir().filePath(u"names-"_s + nonceInfo.fileName().section(u'-', 1));
    options.environment.insert(QString::fromLatin1(ShellNamesFileVariable), launch.namesFile);
    const QString nestFile = inputs.shareNonce ? inputs.shareNonce(inputs.nonce) : QString();
    if (!nestFile.isEmpty())
        addNesting(*inputs.scripts, nestFile, options);
    return launch;
}

QProcessEnvironment userEnvironmentOf(const ShellLaunch &launch)
{
    QProcessEnvironment env =
        launch.nonce.isEmpty() ? launch.options.environment : launch.userEnvironment;
    env.remove(QString::fromLatin1(ShellNonceFileVariable));
    env.remove(QString::fromLatin1(ShellNamesFileVariable));
    env.remove(QString::fromLatin1(NestFileVariable));
    env.remove(QString::fromLatin1(UserZdotdirVariable));
    return env;
}

ShellLaunch systemShellLaunch(ShellIntegrationFiles *files)
{
    ShellLaunchInputs inputs;
    inputs.environment = QProcessEnvironment::systemEnvironment();
    inputs.powerShellPath = getShellPath();
    const QStringList path =
        inputs.environment.value(u"PATH"_s).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    inputs.isOnPath = [path](const QString &name) {
        return !QStandardPaths::findExecutable(name, path).isEmpty();
    };
#ifdef Q_OS_WIN
    inputs.userShellFallback = false;
#endif
    if (files)
        files->prepareLaunch(inputs);
    return buildShellLaunch(inputs);
}

QString newShellNonce()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
}

} // namespace sorrel
