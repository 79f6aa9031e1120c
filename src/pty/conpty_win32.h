// A shell on a Windows pseudo console (ConPTY), in plain Win32 and free of Qt so it can be
// built with any Windows compiler and run on its own (the Wine check does). The Qt backend
// in pty_windows.cpp turns its callbacks into signals on the UI thread.
#pragma once

#include "pty/unique_handle_win32.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

namespace sorrel::conpty {

struct LaunchSpec
{
    std::vector<std::wstring> argv;        // argv[0] names the program; a bare name is searched
    std::vector<std::wstring> environment; // "NAME=value" entries, the whole environment
    std::wstring workingDirectory;         // empty: the launcher's own
    short columns = 80;
    short rows = 24;
};

// Called from the session's own threads, which hold a lock meanwhile: a callback must not
// call into the session. None is called once shutdown() has returned.
struct Callbacks
{
    std::function<void(std::string chunk)> output; // up to 64 KiB, in order
    std::function<void()> ended;                   // the process is gone and its output drained
};

// The text of a Win32 error code, without the trailing line break.
std::wstring errorText(DWORD error);

class Session
{
public:
    // Starts the program on a new pseudo console. On failure returns null and sets *error
    // to the platform's text (the pseudo console calls are looked up at run time, so a
    // Windows without them fails here rather than at load time).
    static std::shared_ptr<Session> start(const LaunchSpec &spec, Callbacks callbacks,
                                          std::wstring *error);

    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    DWORD processId() const { return m_processId; }

    // Queues bytes for the writer thread; never blocks. False once the session is ending.
    bool write(std::string bytes);

    bool resize(short columns, short rows);

    // Ends the session without blocking the caller: terminates the process, then closes the
    // pseudo console and every handle from a helper thread while the output is drained.
    // Safe to call more than once; no callback runs after it returns.
    void shutdown();

    // Waits until a shutdown has released every thread and handle (tests use it).
    bool waitUntilClosed(DWORD milliseconds);

    struct Private; // shared with the session's threads; defined in the .cpp

private:
    explicit Session(std::unique_ptr<Private> d);
    std::shared_ptr<Private> d;
    DWORD m_processId = 0;
    win32::UniqueHandle m_closedEvent; // set once the threads and handles are all released
};

} // namespace sorrel::conpty
