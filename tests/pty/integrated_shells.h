// Real shells started as a user starts them, for the tests of the integration scripts:
// bash, zsh and fish through the launch builder and the real launcher, with a throwaway
// home that holds no start-up files, the system's default ones, or a user's own prompt.
#pragma once

#include "core/input/shell_history.h"
#include "core/output/utf8_decoder.h"
#include "core/shell/shell_integration.h"
#include "core/shell/shell_launch.h"
#include "core/shell/shell_marks.h"
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "pty/pty.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace sorrel::testing {

using namespace Qt::StringLiterals;

inline constexpr int Timeout = 30000;
using Kind = ShellSegment::Kind;

// A shell started from a launch, with everything it printed as segments.
struct Session
{
    std::unique_ptr<PtyProcess> process;
    Utf8StreamDecoder decoder;
    ShellMarkScanner scanner;
    QList<ShellSegment> segments;
    QString raw; // all the text, for failure messages

    Session(PtyStartResult result, const QString &nonce)
        : process(std::move(result.process)), scanner(nonce)
    {
        if (!process)
            return;
        QObject::connect(process.get(), &PtyProcess::outputReceived,
                         [this](const QByteArray &bytes) {
                             const QString text = decoder.decode(bytes);
                             raw += text;
                             for (const ShellSegment &s : scanner.feed(text)) {
                                 if (s.kind == Kind::Text && !segments.isEmpty() &&
                                     segments.last().kind == Kind::Text)
                                     segments.last().text += s.text;
                                 else
                                     segments.append(s);
                             }
                         });
    }

    qsizetype count(Kind kind) const
    {
        return std::count_if(segments.cbegin(), segments.cend(),
                             [kind](const ShellSegment &s) { return s.kind == kind; });
    }

    // The marks from segment `from` on: "A", "B", "C", "D1", "7:/path".
    QStringList marksFrom(qsizetype from) const
    {
        QStringList out;
        for (qsizetype i = from; i < segments.size(); ++i) {
            const ShellSegment &s = segments.at(i);
            switch (s.kind) {
            case Kind::Text:
                break;
            case Kind::PromptStart:
                out << u"A"_s;
                break;
            case Kind::PromptEnd:
                out << u"B"_s;
                break;
            case Kind::OutputStart:
                out << u"C"_s;
                break;
            case Kind::CommandEnd:
                out << u"D"_s + QString::number(s.status);
                break;
            case Kind::Directory:
                out << u"7:"_s + s.text;
                break;
            }
        }
        return out;
    }

    // The text between the first marks of the two kinds after segment `from`.
    QString textBetween(qsizetype from, Kind start, Kind end) const
    {
        QString out;
        bool inside = false;
        for (qsizetype i = from; i < segments.size(); ++i) {
            const ShellSegment &s = segments.at(i);
            if (s.kind == start && !inside)
                inside = true;
            else if (s.kind == end && inside)
                return out;
            else if (inside && s.kind == Kind::Text)
                out += s.text;
        }
        return out;
    }

    // Ends the shell the way a user does, so that it has written its history before its
    // home is removed.
    bool exit()
    {
        QSignalSpy ended(process.get(), &PtyProcess::exited);
        return process->write("exit\r") && ended.wait(Timeout);
    }

    QString printed() const
    {
        QString shown = raw;
        shown.replace(u'\x1b', u"\\e"_s).replace(u'\a', u"\\a"_s).replace(u'\r', u"\\r"_s);
        return shown;
    }
};

inline const QString SpacedDirectory = u"dir with space/é ü"_s;

// The user's own prompt (colours and a window title), an alias and prompt hooks of the
// kinds that integrations have to live with.
inline bool writeUserSetup(ShellKind shell, const QString &home)
{
    QString path;
    QByteArray text;
    switch (shell) {
    case ShellKind::Bash:
        path = home + u"/.bashrc"_s;
        text = "user_ps1='\\[\\e]0;my title\\a\\]\\[\\e[1;32m\\]ushell\\[\\e[0m\\] "
               "\\w\\$ '\n"
               "alias hello='echo hello-alias'\n"
               // bash-preexec style: a DEBUG trap, and prompt commands as an array that
               // read the status and make PS1 anew.
               "trap 'user_debug=1' DEBUG\n"
               "PROMPT_COMMAND=('user_status=$?' 'PS1=$user_ps1' 'printf user-hook')\n";
        break;
    case ShellKind::Zsh:
        path = home + u"/.zshrc"_s;
        text = "alias hello='echo hello-alias'\n"
               "autoload -Uz add-zsh-hook\n"
               // A theme's way: the prompt made anew before each one.
               "user_prompt() { PROMPT=$'%{\\e]0;my title\\a%}%F{green}ushell%f %~ %# ' }\n"
               "add-zsh-hook precmd user_prompt\n"
               "preexec() { user_ran=$1 }\n"
               // zsh calls it before every hook.
               "precmd() { print -n user-hook }\n";
        break;
    case ShellKind::Fish:
        path = home + u"/.config/fish/config.fish"_s;
        text = "function fish_prompt\n"
               "    set_color green; echo -n 'ushell '; set_color normal\n"
               "    echo -n (prompt_pwd)'> '\n"
               "end\n"
               "function fish_title; echo my title; end\n"
               "alias hello 'echo hello-alias'\n"
               "set -g fish_greeting\n";
        break;
    default:
        return false;
    }
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

inline QString startupFileOf(ShellKind shell, const QString &home)
{
    return home + (shell == ShellKind::Bash  ? u"/.bashrc"_s
                   : shell == ShellKind::Zsh ? u"/.zshrc"_s
                                             : u"/.config/fish/config.fish"_s);
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool copyTree(const QString &from, const QString &to)
{
    const QDir source(from);
    for (const QFileInfo &entry :
         source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = to + u'/' + entry.fileName();
        if (entry.isDir() ? !(QDir().mkpath(target) && copyTree(entry.filePath(), target))
                          : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

} // namespace sorrel::testing

Q_DECLARE_METATYPE(sorrel::ShellKind)

namespace sorrel::testing {

// The setups for each shell: none, the system's defaults, a user's own prompt.
inline void addShellSetups()
{
    QTest::addColumn<ShellKind>("shell");
    QTest::addColumn<QString>("setup");

    const QList<std::pair<const char *, ShellKind>> shells = {
        {"bash", ShellKind::Bash}, {"zsh", ShellKind::Zsh}, {"fish", ShellKind::Fish}};
    for (const auto &[name, kind] : shells) {
        for (const char *setup : {"no start-up files", "system defaults", "user prompt"})
            QTest::addRow("%s, %s", name, setup) << kind << QString::fromLatin1(setup);
    }
}

// Makes a home for the setup; the shell's program path.
inline QString prepareHome(ShellKind shell, const QString &setup, const QString &home)
{
    if (!QDir(home).mkpath(SpacedDirectory))
        return {};
    if (setup == u"system defaults" && !copyTree(u"/etc/skel"_s, home))
        return {};
    if (setup == u"user prompt" && !writeUserSetup(shell, home))
        return {};
    return QStandardPaths::findExecutable(shell == ShellKind::Bash  ? u"bash"_s
                                          : shell == ShellKind::Zsh ? u"zsh"_s
                                                                    : u"fish"_s);
}

inline void addShells()
{
    QTest::addColumn<ShellKind>("shell");
    QTest::newRow("bash") << ShellKind::Bash;
    QTest::newRow("zsh") << ShellKind::Zsh;
    QTest::newRow("fish") << ShellKind::Fish;
}

// The runtime folder of the scripts, and the launches of shells that use them.
class IntegratedShells
{
protected:
    void initShells()
    {
        for (const QString &shell : {u"bash"_s, u"zsh"_s, u"fish"_s}) {
            if (QStandardPaths::findExecutable(shell).isEmpty())
                QFAIL(qPrintable(shell + u" is needed: scripts/deps.sh test installs it"_s));
        }
        QVERIFY(m_runtime.isValid());
        QProcessEnvironment env;
        env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
        m_files = std::make_unique<ShellIntegrationFiles>(env);
        QVERIFY2(m_files->scripts(), qPrintable(m_files->errorString()));
    }

    ShellLaunch launchIn(const QString &shellPath, const QString &home,
                         ShellIntegrationFiles *files = nullptr) const
    {
        ShellLaunchInputs inputs;
        inputs.environment = QProcessEnvironment::systemEnvironment();
        inputs.environment.insert(u"HOME"_s, home);
        inputs.environment.insert(u"SHELL"_s, shellPath);
        for (const QString &name : {u"USERPROFILE"_s, u"ZDOTDIR"_s, u"XDG_CONFIG_HOME"_s,
                                    u"XDG_DATA_HOME"_s, u"TERM"_s, u"LC_ALL"_s})
            inputs.environment.remove(name);
        // A UTF-8 locale that every system has, for the directory's name to be typed in it.
        inputs.environment.insert(u"LANG"_s, u"C.UTF-8"_s);
        inputs.isOnPath = [](const QString &) { return false; }; // no PowerShell here
        (files ? *files : *m_files).prepareLaunch(inputs);
        ShellLaunch launch = buildShellLaunch(inputs);
        launch.options.workingDirectory = home;
        return launch;
    }

    QTemporaryDir m_runtime;
    std::unique_ptr<ShellIntegrationFiles> m_files;
    std::unique_ptr<PtyLauncher> m_launcher = createSystemPtyLauncher();
};

} // namespace sorrel::testing
