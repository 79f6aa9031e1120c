// Completion tests' fixture: a home from /etc/skel with a work folder (a file name with
// spaces, a folder, two notes) and a git repository with the branches feature-x and main;
// the workspace on a fake terminal in it; a request asked and waited for; a list's texts.
#pragma once

#include "core/input/completion/completion_engine.h"
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "fake_pty.h"
#include "real_shell.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace sorrel::testing {

using namespace Qt::StringLiterals;

// The first answer of a helper waits for the user's start-up files (bash-completion).
constexpr int kAnswerMs = 20000;

inline ShellKind kindOf(const QString &shell)
{
    return shellKindOf(shell);
}

// A home from /etc/skel, and a work folder with a file name with spaces, a folder and a
// git repository with the branches feature-x and main.
struct Home
{
    QTemporaryDir home;
    QString work;
    QString repo;

    Home()
    {
        for (const QString &name : QDir(u"/etc/skel"_s).entryList(QDir::Files | QDir::Hidden))
            QFile::copy(u"/etc/skel/"_s + name, home.filePath(name));
        work = home.filePath(u"work"_s);
        QDir(work).mkpath(u"a folder"_s);
        for (const QString &name : {u"my file.txt"_s, u"notes-1"_s, u"notes-2"_s}) {
            QFile file(work + u"/"_s + name);
            if (file.open(QIODevice::WriteOnly))
                file.close();
        }
        // An alias of the user's own, in each shell's start-up file.
        QDir(home.path()).mkpath(u".config/fish"_s);
        for (const auto &[file, line] :
             {std::pair{u".bashrc"_s, "alias gst='git status'\n"},
              std::pair{u".zshrc"_s, "alias gst='git status'\n"},
              std::pair{u".config/fish/config.fish"_s, "alias gst 'git status'\n"}}) {
            QFile rc(home.filePath(file));
            if (rc.open(QIODevice::Append))
                rc.write(line);
        }
        repo = home.filePath(u"repo"_s);
        QDir().mkpath(repo);
        git({u"init"_s, u"-q"_s, u"-b"_s, u"main"_s});
        git({u"-c"_s, u"user.name=t"_s, u"-c"_s, u"user.email=t@t"_s, u"commit"_s, u"-q"_s,
             u"--allow-empty"_s, u"-m"_s, u"first"_s});
        git({u"branch"_s, u"feature-x"_s});
    }

    void git(const QStringList &arguments) const
    {
        QProcess process;
        process.setWorkingDirectory(repo);
        process.start(u"git"_s, arguments);
        process.waitForFinished();
    }

    CompletionContext context(const QString &shell, const QString &directory) const
    {
        CompletionContext c;
        c.shell = kindOf(shell);
        c.program = QStandardPaths::findExecutable(shell);
        c.environment = QProcessEnvironment::systemEnvironment();
        c.environment.insert(u"HOME"_s, home.path());
        c.environment.insert(u"LANG"_s, u"C.UTF-8"_s);
        c.environment.remove(u"ZDOTDIR"_s);
        c.environment.remove(u"BASH_ENV"_s);
        c.directory = directory;
        return c;
    }
};

// The workspace with one instance launched as `shell` in the home, on a fake terminal:
// its completion helper is real, its shell is not.
struct CompletionWorkspace
{
    Home home; // outlives the state and its helper
    FakePtyLauncher launcher;
    ManualFrameScheduler frames;
    SorrelTerminalState state{launcher, frames};

    CompletionWorkspace(const QString &shell, ShellIntegrationFiles &files)
    {
        state.setLaunchPolicy([this, shell, &files] {
            ShellLaunch launch = integratedLaunch(shell, home.home.path(), files);
            // As in Home::context: the helper's bash reads no file the test runner names.
            launch.options.environment.remove(u"BASH_ENV"_s);
            return launch;
        });
        state.initState();
        frames.drawFrame();
    }
};

// A row for each shell, by name.
inline void addShellRows()
{
    QTest::addColumn<QString>("shell");
    for (const QString &shell : {u"bash"_s, u"zsh"_s, u"fish"_s})
        QTest::newRow(qPrintable(shell)) << shell;
}

// Asks once and waits for the answer.
inline CompletionList ask(CompletionEngine &engine, const CompletionContext &context,
                          const QString &line)
{
    QSignalSpy spy(&engine, &CompletionEngine::completed);
    const quint64 id = engine.complete(context, line, int(line.size()));
    if (!spy.wait(kAnswerMs))
        return {};
    const auto list = spy.takeFirst().at(0).value<CompletionList>();
    return list.id == id ? list : CompletionList();
}

inline QStringList textsOf(const CompletionList &list)
{
    QStringList out;
    for (const CompletionCandidate &c : list.candidates)
        out.append(c.text);
    return out;
}

inline const CompletionCandidate *find(const CompletionList &list, const QString &text)
{
    for (const CompletionCandidate &c : list.candidates) {
        if (c.text == text)
            return &c;
    }
    return nullptr;
}

} // namespace sorrel::testing
