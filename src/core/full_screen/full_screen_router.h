// One instance's full-screen programs: output goes to a program's screen while it runs,
// keys go to it raw, and the terminal takes the area's size, back to 24 x 80 once it ends.
// It reaches the workspace only through its InstanceHost.
#pragma once

#include "core/full_screen/full_screen.h"
#include "core/workspace/instance_host.h"

#include <QString>
#include <functional>
#include <memory>

namespace sorrel {

class SorrelTerminalInstance;

class FullScreenRouter
{
public:
    // Where output that is no screen's goes: the instance's blocks.
    using Sink = std::function<void(const QString &)>;

    FullScreenRouter(SorrelTerminalInstance &instance, InstanceHost &host);
    ~FullScreenRouter();
    FullScreenRouter(const FullScreenRouter &) = delete;
    FullScreenRouter &operator=(const FullScreenRouter &) = delete;

    // Output that may belong to a full-screen program: to its screen while one is open,
    // else to `toBlocks`. A switch to the alternate screen opens one, and so does the
    // running command's program taking the terminal out of line mode.
    void route(const QString &text, const Sink &toBlocks);
    // The session ends: its block keeps a line that says so.
    void close(const Sink &toBlocks);
    // The command ended or was replaced: its program's session ends, however that
    // program left (killed, say, with its screen still switched).
    void endWithCommand(const Sink &toBlocks);

    // The screen's answers to the program's queries, held back until the whole chunk has
    // been read: they are written only if its session is still open then, so that a
    // program that asked and left at once leaves no answer for the shell to read.
    void flushAnswers();

    // The open session, if any.
    FullScreenSession *session() const { return m_session.get(); }

    // The area that shows screens changed size: the open screen and the terminal take it.
    // False when no screen is open.
    bool resize(int rows, int columns);
    // Keys, paste and the wheel for the open screen's program; each false, and nothing
    // sent, when no screen is open.
    bool sendKey(TerminalKey key, KeyModifiers modifiers = {});
    bool sendText(const QString &text, KeyModifiers modifiers = {});
    bool paste(const QString &text);
    bool wheel(int row, int column, bool up, KeyModifiers modifiers = {});
    // Mouse buttons and moves, reported only as the program asked; false when nothing went.
    bool mouseButton(int row, int column, MouseButton button, bool pressed,
                     KeyModifiers modifiers = {});
    bool mouseMove(int row, int column, KeyModifiers modifiers = {});

private:
    bool programTakesKeys() const;
    void open(FullScreenSession::Trigger trigger);
    // Switches there and back that no screen needs (see joinScreenFlashes).
    void flash(const ScreenSwitchScanner::Piece &flash, const Sink &toBlocks);
    qsizetype sessionBlock() const;
    QString sessionProgram(qsizetype block) const;
    void retellScreenSize(const FullScreenSession *session, int checksLeft);
    void feed(const QString &text);
    bool type(const QByteArray &bytes);

    // Whether the blocks' last line is open, and a note of ours as the blocks take it.
    bool blocksLineOpen() const;
    QString asPrinted(QString note) const;

    SorrelTerminalInstance &m_instance;
    InstanceHost &m_host;
    std::unique_ptr<FullScreenSession> m_session;
    ScreenSwitchScanner m_switches;
    QByteArray m_answers; // the open session's, not yet written
};

} // namespace sorrel
