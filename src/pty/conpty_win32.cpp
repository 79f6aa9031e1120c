#include "conpty_win32.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace sorrel::conpty {
namespace {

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

void closeHandle(HANDLE &handle)
{
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

std::wstring_view entryName(const std::wstring &entry)
{
    // Names may begin with '=' (the per-drive directories), so look for it after that.
    const size_t eq = entry.find(L'=', 1);
    return std::wstring_view(entry).substr(0, eq == std::wstring::npos ? entry.size() : eq);
}

int compareNames(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) -
           CSTR_EQUAL;
}

} // namespace

std::wstring quoteArgument(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == argument.size()) {
            // Doubled, so the closing quote stays a quote.
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted += argument[i];
    }
    quoted += L'"';
    return quoted;
}

std::wstring buildCommandLine(const std::vector<std::wstring> &argv)
{
    std::wstring line;
    for (const std::wstring &argument : argv) {
        if (!line.empty())
            line += L' ';
        line += quoteArgument(argument);
    }
    return line;
}

std::vector<wchar_t> buildEnvironmentBlock(const std::vector<std::wstring> &environment)
{
    std::vector<std::wstring> entries;
    for (const std::wstring &entry : environment) {
        if (entry.find(L'=', 1) != std::wstring::npos)
            entries.push_back(entry);
    }
    const auto has = [&entries](std::wstring_view name) {
        return std::any_of(entries.begin(), entries.end(), [name](const std::wstring &e) {
            return compareNames(entryName(e), name) == 0;
        });
    };
    // Defaults only: a value the caller gives, in whatever case, wins.
    if (!has(L"TERM"))
        entries.push_back(L"TERM=xterm-256color");
    if (!has(L"LANG"))
        entries.push_back(L"LANG=en_US.UTF-8");

    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return compareNames(entryName(a), entryName(b)) < 0;
    });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const auto &a, const auto &b) {
                                  return compareNames(entryName(a), entryName(b)) == 0;
                              }),
                  entries.end());

    std::vector<wchar_t> block;
    for (const std::wstring &entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    if (block.empty())
        block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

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
    HPCON console = nullptr;
    HANDLE process = nullptr;
    HANDLE inputWrite = nullptr; // our end of the console's input pipe
    HANDLE outputRead = nullptr; // our end of the console's output pipe
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    HANDLE watcher = nullptr;
    HANDLE stopEvent = nullptr; // manual reset: shutdown was asked for
    HANDLE workEvent = nullptr; // manual reset: the writer has bytes or must stop
    HANDLE closedEvent = nullptr;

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
        closeHandle(outputRead);
        closeConsole();
        closeHandle(inputWrite);
        closeHandle(process);
        closeHandle(reader);
        closeHandle(writer);
        closeHandle(watcher);
        closeHandle(stopEvent);
        closeHandle(workEvent);
        if (closedEvent)
            SetEvent(closedEvent);
        closeHandle(closedEvent);
    }

    void closeConsole()
    {
        HPCON pc;
        {
            Locker l(lock);
            pc = std::exchange(console, nullptr);
        }
        if (pc)
            ConsoleApi::get().close(pc);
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
        while (ReadFile(outputRead, buffer.data(), ReadChunkSize, &n, nullptr) && n > 0) {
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
            WaitForSingleObject(workEvent, INFINITE);
            std::string bytes;
            {
                Locker l(lock);
                if (stopping || writeFailed)
                    return;
                for (const std::string &chunk : queue)
                    bytes += chunk;
                queue.clear();
                ResetEvent(workEvent);
            }
            size_t done = 0;
            while (done < bytes.size()) {
                DWORD n = 0;
                const DWORD size = DWORD(std::min<size_t>(bytes.size() - done, ReadChunkSize));
                if (!WriteFile(inputWrite, bytes.data() + done, size, &n, nullptr)) {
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
        const HANDLE handles[] = {process, stopEvent};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0)
            return; // shutdown closes the console
        WaitForSingleObject(stopEvent, FlushDelayMs);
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
        WaitForSingleObject(watcher, INFINITE);
        closeConsole();
        bool allEnded = true;
        for (HANDLE thread : {reader, writer}) {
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

HANDLE startThread(const std::shared_ptr<Session::Private> &d, Job job)
{
    auto *start = new ThreadStart{d, job};
    HANDLE thread = CreateThread(nullptr, 0, runThread, start, 0, nullptr);
    if (!thread)
        delete start;
    return thread;
}

} // namespace

Session::Session(std::unique_ptr<Private> d) : d(std::move(d)) {}

Session::~Session()
{
    shutdown();
    closeHandle(m_closedEvent);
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

    auto d = std::make_unique<Private>();
    d->callbacks = std::move(callbacks);
    HANDLE inputRead = nullptr;
    HANDLE outputWrite = nullptr;
    const auto fail = [&](DWORD code) {
        *error = errorText(code);
        closeHandle(inputRead);
        closeHandle(outputWrite);
        return nullptr;
    };
    if (!CreatePipe(&inputRead, &d->inputWrite, nullptr, 0) ||
        !CreatePipe(&d->outputRead, &outputWrite, nullptr, 0))
        return fail(GetLastError());

    const COORD size = {std::max<short>(1, spec.columns), std::max<short>(1, spec.rows)};
    const HRESULT hr = api.create(size, inputRead, outputWrite, 0, &d->console);
    // The console holds its own copies; ours must go, or the output pipe never breaks.
    closeHandle(inputRead);
    closeHandle(outputWrite);
    if (FAILED(hr)) {
        d->console = nullptr;
        return fail(HRESULT_CODE(hr));
    }

    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<char> attributeStorage(attributeSize);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize))
        return fail(GetLastError());
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, d->console,
                                   sizeof(HPCON), nullptr, nullptr)) {
        const DWORD code = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        return fail(code);
    }

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    // Standard handles left empty: Windows gives the shell the pseudo console's, never
    // ours. Wine leaves them empty instead, and there the console's come without the flag.
    if (!runningOnWine())
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = attributes;

    std::wstring commandLine = buildCommandLine(spec.argv);
    std::vector<wchar_t> environment = buildEnvironmentBlock(spec.environment);
    PROCESS_INFORMATION info = {};
    // No application name: a bare program name is searched the way Windows always does.
    const BOOL created = CreateProcessW(
        nullptr, commandLine.data(), nullptr, nullptr, FALSE,
        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, environment.data(),
        spec.workingDirectory.empty() ? nullptr : spec.workingDirectory.c_str(),
        &startup.StartupInfo, &info);
    const DWORD createError = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!created)
        return fail(createError);
    CloseHandle(info.hThread);
    d->process = info.hProcess;

    d->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->workEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (closed && !DuplicateHandle(GetCurrentProcess(), closed, GetCurrentProcess(),
                                   &d->closedEvent, 0, FALSE, DUPLICATE_SAME_ACCESS))
        d->closedEvent = nullptr;

    std::shared_ptr<Session> session(new Session(std::move(d)));
    session->m_processId = info.dwProcessId;
    session->m_closedEvent = closed;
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
        SetEvent(d->workEvent);
    }
    return true;
}

bool Session::resize(short columns, short rows)
{
    Locker l(d->lock);
    if (!d->console)
        return false;
    const COORD size = {std::max<short>(1, columns), std::max<short>(1, rows)};
    return SUCCEEDED(ConsoleApi::get().resize(d->console, size));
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
        TerminateProcess(d->process, 1);
    if (d->stopEvent)
        SetEvent(d->stopEvent);
    if (d->workEvent)
        SetEvent(d->workEvent);
    HANDLE helper = startThread(d, &Private::finish);
    if (helper)
        CloseHandle(helper);
    else
        d->finish(); // no thread to spare: end it here rather than leak it
}

bool Session::waitUntilClosed(DWORD milliseconds)
{
    return m_closedEvent && WaitForSingleObject(m_closedEvent, milliseconds) == WAIT_OBJECT_0;
}

} // namespace sorrel::conpty
