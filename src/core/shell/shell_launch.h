// What to run for a new terminal instance: which program, with which arguments,
// environment and working directory, and whether it runs with shell integration. A pure
// function of its inputs; the system lookups it needs are handed in, and the backends
// only run what it returns.
#pragma once

#include "pty/pty.h"

#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <optional>

namespace sorrel {

// The shells told apart by the base name of their program. Bash, zsh and fish can run
// with integration; the others run as they are.
enum class ShellKind
{
    PowerShell,
    Bash,
    Zsh,
    Fish,
    Other
};

// Bash, Zsh, Fish or Other: PowerShell is told by where it was found, not by its name.
ShellKind shellKindOf(const QString &program);

// Where the integration scripts were written (see ShellIntegrationFiles).
struct ShellScripts
{
    QString bashRcFile;   // given to bash with --rcfile
    QString zshDirectory; // holds our .zshenv and .zshrc; ZDOTDIR points here
    QString fishScript;   // sourced by fish's --init-command
    // Holds fish/vendor_conf.d/, which XDG_DATA_DIRS leads every fish in the instance to.
    QString dataDirectory;
};

// The environment variables that carry the integration's data into the shell. The
// scripts take them over into plain shell variables and remove them at once. The nonce
// itself never enters an environment, where any program of the user could read it
// (/proc/<pid>/environ): the variable names an owner-only file that holds it, which the
// script reads and deletes before anything of the user's runs.
inline constexpr char ShellNonceFileVariable[] = "SORREL_SHELL_NONCE_FILE";
inline constexpr char UserZdotdirVariable[] = "SORREL_USER_ZDOTDIR";
// Names the file, next to the nonce's, where an integrated shell writes its aliases and
// functions at each prompt.
inline constexpr char ShellNamesFileVariable[] = "SORREL_SHELL_NAMES_FILE";

// Shells started inside an integrated one (nested, through exec, through su into the
// same user) are led to the scripts by the environment: bash by PROMPT_COMMAND (the
// loader below, which it imports), zsh by ZDOTDIR, fish by XDG_DATA_DIRS. They take the
// nonce from the instance's own file, owner-only in the scripts' private directory, which
// stays as long as the directory does; only its path is in the environment. A shell of
// another user does not own the file and runs without integration.
inline constexpr char NestFileVariable[] = "SORREL_NEST_FILE";
inline constexpr char BashLoader[] =
    "__sorrel_status=$?; if [[ -n ${__sorrel_tried-} ]]; then __sorrel_prompt; "
    "elif [[ -O ${SORREL_NEST_FILE-} ]]; then . \"${SORREL_NEST_FILE%/*}/bash/nest.bash\"; fi";

struct ShellLaunchInputs
{
    QProcessEnvironment environment;       // the application's whole environment
    std::optional<QString> powerShellPath; // what getShellPath() found
    // Whether a bare program name is found on the environment's PATH.
    std::function<bool(const QString &name)> isOnPath;
    // Where no PowerShell is found at all, run the user's shell ($SHELL, else /bin/sh)
    // instead of the bare name "pwsh". Off on Windows, where "pwsh" is always started.
    bool userShellFallback = true;
    // The written scripts; without them every shell runs without integration.
    std::optional<ShellScripts> scripts;
    // This instance's nonce (newShellNonce()); without one, no integration either.
    QString nonce;
    // Writes the nonce into a file that only this user can read, for the shell's script
    // to take, and returns its path; empty when it cannot, and then the shell runs
    // without integration. Called only for a shell that would run with integration.
    std::function<QString(const QString &nonce)> handOverNonce;
    // Writes the nonce into the instance's file for the shells started inside it, and
    // returns its path; empty when it cannot, and then only the instance's own shell runs
    // with integration.
    std::function<QString(const QString &nonce)> shareNonce;
};

struct ShellLaunch
{
    PtyStartOptions options; // for PtyLauncher::start
    ShellKind kind = ShellKind::Other;
    // The nonce that the shell's marks carry, for the instance's ShellMarkScanner. Empty
    // when the shell runs without integration: it emits no marks, and its output goes
    // through the prompt rules as before.
    QString nonce;
    // Where the integrated shell lists its aliases and functions; empty without one.
    QString namesFile;
    // The environment as the user's own, before the integration added to it.
    QProcessEnvironment userEnvironment;
};

// PowerShell where getShellPath() finds one or "pwsh" is on PATH, with "-NoLogo
// -ExecutionPolicy Bypass"; otherwise the user's shell, with integration for bash, zsh
// and fish. Every shell gets the whole environment, plus TERM=xterm-256color and
// LANG=en_US.UTF-8 where they are unset, and USERPROFILE (when set) as its directory.
ShellLaunch buildShellLaunch(const ShellLaunchInputs &inputs);

// The environment the launch gives its shell as the user's own, without what the
// integration adds: ZDOTDIR, PROMPT_COMMAND and XDG_DATA_DIRS as they were, and no file
// of the nonce named.
QProcessEnvironment userEnvironmentOf(const ShellLaunch &launch);

class ShellIntegrationFiles;

// The same for this process: its environment, getShellPath(), its PATH, and, with
// `files`, their checked scripts and a new nonce handed over through them.
ShellLaunch systemShellLaunch(ShellIntegrationFiles *files = nullptr);

// 16 hexadecimal digits from the system's random source.
QString newShellNonce();

} // namespace sorrel
