#include "pty/conpty_win32.h"

#include "pty/command_line_win32.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace sorrel::conpty {
namespace {

using win32::UniqueHandle;

constexpr DWORD ReadChunkSize = 64 * 1024;
constexpr DWORD FlushDelayMs = 100;    // lets the console render the last output after an exit
constexpr DWORD DrainTimeoutMs = 5000; // then pending I/O is cancelled

using CreatePseudoConsoleFn = HRESULT(WINAPI *)(COORD, HANDLE, HANDLE, DWORD, HPCON *);
using ResizePseudoConsoleFn = HRESULT(WINAPI *)(HPCON, COORD);
using ClosePseudoConsoleFn = void(WINAPI *)(HPCON);

// Looked up at run time: Windows before 10 1809 has no pseudo console, and the program
// must still load there and report it.
struct ConsoleApi
{
    CreatePseudoConsoleFn create = nullptr;
    ResizePseudoConsoleFn resize = nullptr;
    ClosePseudoConsoleFn close = nullptr;

    static const ConsoleApi &get()
    {
        static const ConsoleApi api = [] {
            ConsoleApi a;
            if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
                a.create = reinterpret_cast<CreatePseudoConsoleFn>(
                    reinterpret_cast<void *>(GetProcAddress(kernel, "CreatePseudoConsole")));
                a.resize = reinterpret_cast<ResizePseudoConsoleFn>(
                    reinterpret_cast<void *>(GetProcAddress(kernel, "ResizePseudoConsole")));
                a.close = reinterpret_cast<ClosePseudoConsoleFn>(
                    reinterpret_cast<void *>(GetProcAddress(kernel, "ClosePseudoConsole")));
            }
            return a;
        }();
        return api;
    }

    bool available() const { return create && resize && close; }
};

class Locker
{
public:
    explicit Locker(SRWLOCK &lock) : m_lock(lock) { AcquireSRWLockExclusive(&m_lock); }
    ~Locker() { ReleaseSRWLockExclusive(&m_lock); }
    Locker(const Locker &) = delete;
    Locker &operator=(const Locker &) = delete;

private:
    SRWLOCK &m_lock;
};

bool runningOnWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A pseudo console, closed through the API looked up at run time.
class UniquePseudoConsole
{
public:
    UniquePseudoConsole() = default;
    explicit UniquePseudoConsole(HPCON console) : m_console(console) {}
    ~UniquePseudoConsole() { reset(); }

    UniquePseudoConsole(UniquePseudoConsole &&other) noexcept
        : m_console(std::exchange(other.m_console, nullptr))
    {}
    UniquePseudoConsole &operator=(UniquePseudoConsole &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_console = std::exchange(other.m_console, nullptr);
        }
        return *this;
    }
    UniquePseudoConsole(const UniquePseudoConsole &) = delete;
    UniquePseudoConsole &operator=(const UniquePseudoConsole &) = delete;

    HPCON get() const { return m_console; }
    explicit operator bool() const { return m_console != nullptr; }

    void reset()
    {
        if (HPCON console = std::exchange(m_console, nullptr))
            ConsoleApi::get().close(console);
    }

private:
    HPCON m_console = nullptr;
};

// The attribute list that hands the pseudo console to CreateProcessW, deleted with its
// storage.
class ConsoleAttributeList
{
public:
    ConsoleAttributeList() = default;
    ~ConsoleAttributeList()
    {
        if (m_list)
            DeleteProcThreadAttributeList(m_list);
    }
    ConsoleAttributeList(const ConsoleAttributeList &) = delete;
    ConsoleAttributeList &operator=(const ConsoleAttributeList &) = delete;

    // False, with the reason in GetLastError(), when the list cannot be made.
    bool init(HPCON console)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return false;
        m_list = list;
        return UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                         sizeof(HPCON), nullptr, nullptr);
    }

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    std::vector<char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

} // namespace

std::wstring errorText(DWORD error)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        text = L"error " + std::to_wstring(error);
    return text;
}

// Shared by the session and its threads; the last one to let go closes every handle.
struct Session::Private
{
    Callbacks callbacks;
    UniquePseudoConsole console; // under the lock
    UniqueHandle process;
    UniqueHandle inputWrite; // our end of the console's input pipe
    UniqueHandle outputRead; // our end of the console's output pipe
    UniqueHandle reader;
    UniqueHandle writer;
    UniqueHandle watcher;
    UniqueHandle stopEvent; // manual reset: shutdown was asked for
    UniqueHandle workEvent; // manual reset: the writer has bytes or must stop
    UniqueHandle closedEvent;

    SRWLOCK lock = SRWLOCK_INIT;
    std::deque<std::string> queue;
    bool stopping = false; // no more callbacks, no more writes
    bool writeFailed = false;
    bool outputEnded = false;
    bool processEnded = false;
    bool endReported = false;

    ~Private()
    {
        // Reached after start() failed, or once every thread has let go.
        releaseHandles();
    }

    // Only once no thread uses them. With nobody reading, a console that is still open
    // could block its close on pending output: our end of that pipe goes first.
    void releaseHandles()
    {
        outputRead.reset();
        closeConsole();
        inputWrite.reset();
        process.reset();
        reader.reset();
        writer.reset();
        watcher.reset();
        stopEvent.reset();
        workEvent.reset();
        if (closedEvent)
            SetEvent(closedEvent.get());
        closedEvent.reset();
    }

    // Closed outside the lock: closing may wait until the reader has drained the output.
    void closeConsole()
    {
        UniquePseudoConsole closing;
        {
            Locker l(lock);
            closing = std::move(console);
        }
    }

    void reportEndIfDone() // under the lock
    {
        if (outputEnded && processEnded && !endReported && !stopping) {
            endReported = true;
            if (callbacks.ended)
                callbacks.ended();
        }
    }

    void readOutput()
    {
        std::string buffer(ReadChunkSize, '\0');
        DWORD n = 0;
        while (ReadFile(outputRead.get(), buffer.data(), ReadChunkSize, &n, nullptr) && n > 0) {
            Locker l(lock);
            if (!stopping && callbacks.output)
                callbacks.output(buffer.substr(0, n));
        }
        Locker l(lock);
        outputEnded = true;
        reportEndIfDone();
    }

    void writeInput()
    {
        for (;;) {
            WaitForSingleObject(workEvent.get(), INFINITE);
            std::string bytes;
            {
                Locker l(lock);
                if (stopping || writeFailed)
                    return;
                for (const std::string &chunk : queue)
                    bytes += chunk;
                queue.clear();
                ResetEvent(workEvent.get());
            }
            size_t done = 0;
            while (done < bytes.size()) {
                DWORD n = 0;
                const DWORD size = DWORD(std::min<size_t>(bytes.size() - done, ReadChunkSize));
                if (!WriteFile(inputWrite.get(), bytes.data() + done, size, &n, nullptr)) {
                    Locker l(lock);
                    writeFailed = true;
                    queue.clear();
                    return;
                }
                done += n;
            }
        }
    }

    void watchProcess()
    {
        const HANDLE handles[] = {process.get(), stopEvent.get()};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0)
            return; // shutdown closes the console
        WaitForSingleObject(stopEvent.get(), FlushDelayMs);
        // The output pipe breaks only once the console is gone. Closing it may wait until
        // its output is drained, which the reader thread goes on doing meanwhile.
        closeConsole();
        Locker l(lock);
        processEnded = true;
        reportEndIfDone();
    }

    // Runs on a helper thread after shutdown(): nothing here may block the caller.
    void finish()
    {
        WaitForSingleObject(watcher.get(), INFINITE);
        closeConsole();
        bool allEnded = true;
        for (HANDLE thread : {reader.get(), writer.get()}) {
            if (thread && WaitForSingleObject(thread, DrainTimeoutMs) == WAIT_TIMEOUT) {
                CancelSynchronousIo(thread);
                allEnded = WaitForSingleObject(thread, DrainTimeoutMs) == WAIT_OBJECT_0 && allEnded;
            }
        }
        // A thread still stuck keeps its handles, and the shared state, until it lets go.
        if (allEnded)
            releaseHandles();
    }
};

namespace {

using Job = void (Session::Private::*)();

struct ThreadStart
{
    std::shared_ptr<Session::Private> d;
    Job job;
};

DWORD WINAPI runThread(void *param)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(param));
    ((*start->d).*(start->job))();
    return 0;
}

UniqueHandle startThread(const std::shared_ptr<Session::Private> &d, Job job)
{
    auto start = std::make_unique<ThreadStart>(ThreadStart{d, job});
    UniqueHandle thread(CreateThread(nullptr, 0, runThread, start.get(), 0, nullptr));
    if (thread)
        start.release(); // the thread owns it now
    return thread;
}

} // namespace

Session::Session(std::unique_ptr<Private> d) : d(std::move(d)) {}

Session::~Session()
{
    shutdown();
}

std::shared_ptr<Session> Session::start(const LaunchSpec &spec, Callbacks callbacks,
                                        std::wstring *error)
{
    const ConsoleApi &api = ConsoleApi::get();
    if (!api.available()) {
        *error = L"this version of Windows has no pseudo console (Windows 10 1809 or later "
                 L"is needed)";
        return nullptr;
    }
    const auto fail = [error](DWORD code) {
        *error = errorText(code);
        return nullptr;
    };

    auto d = std::make_unique<Private>();
    d->callbacks = std::move(callbacks);
    {
        // The console holds its own copies of its ends of the pipes; ours go at the end of
        // this block, or the output pipe would never break.
        UniqueHandle inputRead;
        UniqueHandle outputWrite;
        if (!CreatePipe(inputRead.put(), d->inputWrite.put(), nullptr, 0) ||
            !CreatePipe(d->outputRead.put(), outputWrite.put(), nullptr, 0))
            return fail(GetLastError());
        const COORD size = {std::max<short>(1, spec.columns), std::max<short>(1, spec.rows)};
        HPCON console = nullptr;
        const HRESULT hr = api.create(size, inputRead.get(), outputWrite.get(), 0, &console);
        if (FAILED(hr))
            return fail(HRESULT_CODE(hr));
        d->console = UniquePseudoConsole(console);
    }

    ConsoleAttributeList attributes;
    if (!attributes.init(d->console.get()))
        return fail(GetLastError());

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    // Standard handles left empty: Windows gives the shell the pseudo console's, never
    // ours. Wine leaves them empty instead, and there the console's come without the flag.
    if (!runningOnWine())
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = attributes.get();

    std::wstring commandLine = buildCommandLine(spec.argv);
    std::vector<wchar_t> environment = buildEnvironmentBlock(spec.environment);
    PROCESS_INFORMATION info = {};
    // No application name: a bare program name is searched the way Windows always does.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                        environment.data(),
                        spec.workingDirectory.empty() ? nullptr : spec.workingDirectory.c_str(),
                        &startup.StartupInfo, &info))
        return fail(GetLastError());
    const UniqueHandle mainThread(info.hThread); // not needed: only closed
    d->process.reset(info.hProcess);

    d->stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    d->workEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // One event, two handles: the threads' shared state and the session each close theirs.
    UniqueHandle closed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (closed && !DuplicateHandle(GetCurrentProcess(), closed.get(), GetCurrentProcess(),
                                   d->closedEvent.put(), 0, FALSE, DUPLICATE_SAME_ACCESS))
        d->closedEvent.release(); // left unset by the failed call

    std::shared_ptr<Session> session(new Session(std::move(d)));
    session->m_processId = info.dwProcessId;
    session->m_closedEvent = std::move(closed);
    Private &p = *session->d;
    if (p.stopEvent && p.workEvent && p.closedEvent) {
        p.reader = startThread(session->d, &Private::readOutput);
        p.writer = startThread(session->d, &Private::writeInput);
        p.watcher = startThread(session->d, &Private::watchProcess);
    }
    if (!p.reader || !p.writer || !p.watcher) {
        const DWORD code = GetLastError();
        session->shutdown();
        *error = errorText(code ? code : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return session;
}

bool Session::write(std::string bytes)
{
    Locker l(d->lock);
    if (d->stopping || d->writeFailed || d->outputEnded)
        return false;
    if (!bytes.empty()) {
        d->queue.push_back(std::move(bytes));
        SetEvent(d->workEvent.get());
    }
    return true;
}

bool Session::resize(short columns, short rows)
{
    Locker l(d->lock);
    if (!d->console)
        return false;
    const COORD size = {std::max<short>(1, columns), std::max<short>(1, rows)};
    return SUCCEEDED(ConsoleApi::get().resize(d->console.get(), size));
}

void Session::shutdown()
{
    {
        Locker l(d->lock);
        if (d->stopping)
            return;
        d->stopping = true;
        d->queue.clear();
    }
    if (d->process)
        TerminateProcess(d->process.get(), 1);
    if (d->stopEvent)
        SetEvent(d->stopEvent.get());
    if (d->workEvent)
        SetEvent(d->workEvent.get());
    if (!startThread(d, &Private::finish))
        d->finish(); // no thread to spare: end it here rather than leak it
}

bool Session::waitUntilClosed(DWORD milliseconds)
{
    return m_closedEvent && WaitForSingleObject(m_closedEvent.get(), milliseconds) == WAIT_OBJECT_0;
}

} // namespace sorrel::conpty
