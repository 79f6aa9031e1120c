// A workspace over an in-memory integrated shell, driven by scripts in which marks are
// written short: {A} {B} {C} {D<status>} {7:<path>}, and {ESC}.
#pragma once

#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "fake_pty.h"

#include <QStringList>

namespace sorrel::testing {

using namespace Qt::StringLiterals;

inline const QString kNonce = u"00c0ffee00c0ffee"_s;

// Expands {A} {B} {C} {D<status>} {7:<path>} into this instance's marks, and {ESC}.
inline QString expand(QString script)
{
    const QString tag = u";sorrel="_s + kNonce + u'\a';
    QString out;
    for (qsizetype i = 0; i < script.size();) {
        if (script[i] != u'{') {
            out += script[i++];
            continue;
        }
        const qsizetype end = script.indexOf(u'}', i);
        const QString mark = script.sliced(i + 1, end - i - 1);
        i = end + 1;
        if (mark == u"ESC"_s)
            out += u'\x1b';
        else if (mark.startsWith(u"7:"_s))
            out += u"\x1b]7;file://host"_s + mark.sliced(2) + tag;
        else if (mark.startsWith(u'D'))
            out += u"\x1b]133;D;"_s + mark.sliced(1) + tag;
        else
            out += u"\x1b]133;"_s + mark + tag;
    }
    return out;
}

// One line per block: command|output|status|directory ("-" when absent).
inline QStringList describe(const SorrelTerminalInstance &instance)
{
    QStringList out;
    for (const CommandBlock &b : instance.blocks) {
        QString output = b.isComplete() ? b.output() : u"<running>"_s;
        output.replace(u'\n', u"\\n"_s);
        out << b.command() + u'|' + output + u'|' +
                   (b.exitStatus() ? QString::number(*b.exitStatus()) : u"-"_s) + u'|' +
                   b.directory().value_or(u"-"_s);
    }
    return out;
}

struct Fixture
{
    FakePtyLauncher launcher;
    ManualFrameScheduler frames;
    SorrelTerminalState state{launcher, frames};

    Fixture()
    {
        state.setLaunchPolicy([] {
            ShellLaunch launch;
            launch.kind = ShellKind::Bash;
            launch.nonce = kNonce;
            return launch;
        });
        state.initState();
        frames.drawFrame();
    }
    SorrelTerminalInstance &active() { return *state.activeInstance(); }

    // Steps: "> text" submits text; "EXIT" ends the shell; anything else is printed,
    // whole or one character at a time.
    void run(const QStringList &steps, bool bytewise)
    {
        for (const QString &step : steps) {
            if (step.startsWith(u"> "_s)) {
                state._sendCommandToActive(step.sliced(2));
            } else if (step == u"EXIT"_s) {
                launcher.last()->finish();
            } else {
                const QByteArray bytes = expand(step).toUtf8();
                if (!bytewise)
                    launcher.last()->print(bytes);
                for (qsizetype i = 0; bytewise && i < bytes.size(); ++i)
                    launcher.last()->print(bytes.sliced(i, 1));
            }
        }
    }
};

inline const QString kPrompt = u"{7:/home/u}{A}{ESC}]0;u@vm: ~\a{ESC}[01;32mu@vm{ESC}[00m:~$ {B}"_s;

} // namespace sorrel::testing
