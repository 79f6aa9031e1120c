// Checks the Qt-free ConPTY session on Windows or under Wine: command-line quoting, the
// environment block, a cmd.exe round trip through the pseudo console, and that ending a
// session, by exit or by shutdown, releases everything without hanging and leaves no handle
// open, nor does a failed start.

#include "pty/command_line_win32.h"
#include "pty/conpty_win32.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

using namespace sorrel::conpty;

namespace {

constexpr DWORD OutputTimeoutMs = 60000; // a fresh Wine prefix starts slowly
constexpr DWORD CloseTimeoutMs = 20000;

int failures = 0;
FILE *report = stdout; // a file when one is named: under Wine stdout is the console's

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(report, format, args);
    va_end(args);
    std::fflush(report);
}

void check(bool ok, const char *what)
{
    say("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

// Collects a session's output from its threads.
struct Collector
{
    SRWLOCK lock = SRWLOCK_INIT;
    std::string output;
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int endCount = 0;

    Callbacks callbacks()
    {
        return {[this](std::string chunk) {
                    AcquireSRWLockExclusive(&lock);
                    output += chunk;
                    ReleaseSRWLockExclusive(&lock);
                },
                [this] {
                    ++endCount;
                    SetEvent(ended);
                }};
    }

    // The text with escape sequences taken out, as a person would read it.
    std::string text()
    {
        AcquireSRWLockExclusive(&lock);
        const std::string raw = output;
        ReleaseSRWLockExclusive(&lock);
        std::string plain;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\x1b') {
                plain += raw[i];
                continue;
            }
            if (i + 1 < raw.size() && raw[i + 1] == '[') { // CSI: up to a final byte
                i += 2;
                while (i < raw.size() && (raw[i] < 0x40 || raw[i] > 0x7e))
                    ++i;
            } else if (i + 1 < raw.size() && raw[i + 1] == ']') { // OSC: up to BEL or ST
                while (i < raw.size() && raw[i] != '\a' &&
                       !(raw[i] == '\\' && raw[i - 1] == '\x1b'))
                    ++i;
            } else {
                ++i;
            }
        }
        return plain;
    }

    bool waitFor(const std::string &needle, DWORD timeoutMs)
    {
        for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
            if (text().find(needle) != std::string::npos)
                return true;
            Sleep(50);
        }
        return false;
    }
};

std::vector<std::wstring> currentEnvironment()
{
    std::vector<std::wstring> entries;
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *p = block; p && *p; p += wcslen(p) + 1)
        entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
    return entries;
}

// The handles this process holds; 0 where the system does not tell. Wine does not
// count them for GetProcessHandleCount, but lists them in the system's handle table.
DWORD handleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count)
        return count;
    struct Entry
    {
        USHORT processId;
        USHORT backTraceIndex;
        UCHAR objectType;
        UCHAR attributes;
        USHORT value;
        void *object;
        ULONG access;
    };
    using QueryFn = LONG(WINAPI *)(int, void *, ULONG, ULONG *);
    const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr int SystemHandleInformation = 16;
    std::vector<char> buffer(1 << 20);
    ULONG size = 0;
    if (!query || query(SystemHandleInformation, buffer.data(), ULONG(buffer.size()), &size) < 0)
        return 0;
    const ULONG entries = *reinterpret_cast<ULONG *>(buffer.data());
    const auto *entry = reinterpret_cast<const Entry *>(buffer.data() + sizeof(void *));
    const USHORT self = USHORT(GetCurrentProcessId());
    count = 0;
    for (ULONG i = 0; i < entries; ++i)
        count += entry[i].processId == self;
    return count;
}

// Every way a session ends must give back each handle it took. The helper thread that
// signals the end closes its own handle to that signal just after, so allow it a moment.
void checkNoHandleLeft(DWORD before, const char *what)
{
    DWORD after = handleCount();
    for (int waited = 0; after > before && waited < 2000; waited += 50) {
        Sleep(50);
        after = handleCount();
    }
    if (!before || !after) {
        say("skipped: %s (handles are not counted here)\n", what);
        return;
    }
    check(after == before, what);
    if (after != before)
        say("  handles before: %lu, after: %lu\n", before, after);
}

void checkQuoting()
{
    struct Case
    {
        std::vector<std::wstring> argv;
        std::wstring expected;
    };
    const Case cases[] = {
        {{L"pwsh", L"-NoLogo", L"-ExecutionPolicy", L"Bypass"},
         L"pwsh -NoLogo -ExecutionPolicy Bypass"},
        {{L"C:\\Program Files\\PowerShell\\7\\pwsh.exe", L""},
         L"\"C:\\Program Files\\PowerShell\\7\\pwsh.exe\" \"\""},
        {{L"a", L"say \"hi\""}, L"a \"say \\\"hi\\\"\""},
        {{L"a", L"C:\\dir with space\\"}, L"a \"C:\\dir with space\\\\\""},
        {{L"a", L"x\\\\\"y"}, L"a \"x\\\\\\\\\\\"y\""},
        {{L"a", L"C:\\plain\\path\\"}, L"a C:\\plain\\path\\"},
        {{L"a", L"tab\there"}, L"a \"tab\there\""},
    };
    bool ok = true;
    for (const Case &c : cases) {
        if (buildCommandLine(c.argv) != c.expected) {
            say("  got: %ls\n  expected: %ls\n", buildCommandLine(c.argv).c_str(),
                c.expected.c_str());
            ok = false;
        }
    }
    check(ok, "command lines follow the MSVC quoting rules");
}

void checkEnvironmentBlock()
{
    const std::vector<wchar_t> block = buildEnvironmentBlock(
        {L"Path=C:\\bin", L"term=dumb", L"ALPHA=1", L"=C:=C:\\work", L"PATH=duplicate", L"Lang=C"});
    std::vector<std::wstring> entries;
    for (const wchar_t *p = block.data(); *p; p += wcslen(p) + 1)
        entries.emplace_back(p);
    const std::vector<std::wstring> expected = {L"=C:=C:\\work", L"ALPHA=1", L"Lang=C",
                                                L"Path=C:\\bin", L"term=dumb"};
    check(entries == expected && block.size() >= 2 && block[block.size() - 2] == L'\0' &&
              block.back() == L'\0',
          "environment block: sorted, TERM and LANG merged by name in any case");

    const std::vector<wchar_t> defaults = buildEnvironmentBlock({L"ZED=1"});
    const std::wstring expectedDefaults = std::wstring(L"LANG=en_US.UTF-8") + L'\0' +
                                          L"TERM=xterm-256color" + L'\0' + L"ZED=1" + L'\0' + L'\0';
    check(std::wstring(defaults.begin(), defaults.end()) == expectedDefaults,
          "environment block: TERM and LANG defaulted when missing");
}

void checkLaunchFailures()
{
    std::wstring error;
    Collector collector;
    auto missing = Session::start({{L"no-such-program-here.exe"}, currentEnvironment(), {}},
                                  collector.callbacks(), &error);
    check(!missing && !error.empty(), "a missing program fails with the system's text");
    say("  error: %ls\n", error.c_str());

    error.clear();
    auto badDirectory =
        Session::start({{L"cmd.exe"}, currentEnvironment(), L"C:\\no\\such\\directory\\here"},
                       collector.callbacks(), &error);
    check(!badDirectory && !error.empty(), "a missing working directory fails");
    say("  error: %ls\n", error.c_str());

    // Each failure happens after the pipes and the console exist.
    const DWORD before = handleCount();
    for (int i = 0; i < 3; ++i) {
        Session::start({{L"no-such-program-here.exe"}, currentEnvironment(), {}},
                       collector.callbacks(), &error);
        Session::start({{L"cmd.exe"}, currentEnvironment(), L"C:\\no\\such\\directory\\here"},
                       collector.callbacks(), &error);
    }
    checkNoHandleLeft(before, "failed starts leave no handle behind");
}

void checkRoundTripAndExit()
{
    Collector collector;
    std::wstring error;
    const DWORD before = handleCount();
    auto session =
        Session::start({{L"cmd.exe"}, currentEnvironment(), {}}, collector.callbacks(), &error);
    check(session != nullptr, "cmd.exe starts on a pseudo console");
    if (!session) {
        say("  error: %ls\n", error.c_str());
        return;
    }
    check(session->processId() != 0, "the shell has a process id");

    // The caret keeps the echoed command line from matching the command's output.
    check(session->write("echo hello-^conpty\r"), "a command is queued");
    const bool echoed = collector.waitFor("hello-conpty", OutputTimeoutMs);
    check(echoed, "the command's output comes back through the pseudo console");
    if (!echoed)
        say("  output so far: %s\n", collector.text().c_str());

    session->write("exit\r");
    check(WaitForSingleObject(collector.ended, OutputTimeoutMs) == WAIT_OBJECT_0,
          "the shell's exit is reported");
    session->shutdown();
    check(session->waitUntilClosed(CloseTimeoutMs), "an ended session releases everything");
    check(collector.endCount == 1, "the end is reported once");
    check(!session->write("echo late\r"), "writes fail once the session has ended");
    session.reset();
    checkNoHandleLeft(before, "a session that ended leaves no handle behind");
}

void checkShutdownWhileRunning()
{
    Collector collector;
    std::wstring error;
    const DWORD before = handleCount();
    auto session =
        Session::start({{L"cmd.exe"}, currentEnvironment(), {}}, collector.callbacks(), &error);
    check(session != nullptr, "a second cmd.exe starts");
    if (!session)
        return;
    const DWORD pid = session->processId();
    collector.waitFor(">", OutputTimeoutMs); // the prompt: the console is up and rendering
    // Output keeps flowing while it is shut down: ending must not wait for it to stop.
    session->write("dir /s C:\\windows\r");
    Sleep(200);
    session->shutdown();
    const size_t seen = collector.text().size();
    check(session->waitUntilClosed(CloseTimeoutMs), "shutdown releases everything in time");
    check(collector.endCount == 0, "no end is reported after shutdown");
    check(collector.text().size() == seen, "no output is delivered after shutdown");

    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    check(!process || WaitForSingleObject(process, CloseTimeoutMs) == WAIT_OBJECT_0,
          "the shell process has ended");
    if (process)
        CloseHandle(process);
    session.reset();
    checkNoHandleLeft(before, "a session shut down leaves no handle behind");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && !(report = std::fopen(argv[1], "w")))
        return 2;
    // The app has its desktop before any console, as every GUI program does; this check
    // has no window. Under Wine the first program that needs the desktop starts its
    // process and hands it its own standard error: if that program is a pseudo console's
    // host, the desktop process holds the console's output pipe open for good, and a
    // session's end never shows.
    if (!GetDesktopWindow())
        say("no desktop window: error %lu\n", GetLastError());
    checkQuoting();
    checkEnvironmentBlock();
    checkLaunchFailures();
    checkRoundTripAndExit();
    checkShutdownWhileRunning();
    say("%s\n", failures ? "conpty check FAILED" : "conpty check passed");
    if (report != stdout)
        std::fclose(report);
    return failures ? 1 : 0;
}
