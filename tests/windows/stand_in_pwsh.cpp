// Stands in for PowerShell in the app's Windows run (run_app_wine.sh): a small console
// shell with PowerShell's prompt. It appends how it was started to the file named by
// SORREL_PWSH_RECORD, then reads lines from its console: "exit" ends it, "cd <dir>"
// changes its directory, anything else runs through cmd.exe.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring currentDirectory()
{
    wchar_t buffer[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, buffer);
    return buffer;
}

void record(int argc, wchar_t **argv)
{
    const wchar_t *path = _wgetenv(L"SORREL_PWSH_RECORD");
    FILE *file = path ? _wfopen(path, L"a") : nullptr;
    if (!file)
        return;
    std::fwprintf(file, L"[start %lu]\n", GetCurrentProcessId());
    for (int i = 0; i < argc; ++i)
        std::fwprintf(file, L"arg: %ls\n", argv[i]);
    std::fwprintf(file, L"dir: %ls\n", currentDirectory().c_str());
    std::fclose(file);
}

std::wstring trimmed(std::wstring line)
{
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r' || line.back() == L' '))
        line.pop_back();
    return line;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    record(argc, argv);
    wchar_t buffer[4096];
    for (;;) {
        std::wprintf(L"PS %ls> ", currentDirectory().c_str());
        std::fflush(stdout);
        if (!std::fgetws(buffer, 4096, stdin))
            return 0;
        const std::wstring line = trimmed(buffer);
        if (line == L"exit")
            return 0;
        if (line.rfind(L"cd ", 0) == 0) {
            if (!SetCurrentDirectoryW(line.substr(3).c_str()))
                std::wprintf(L"cd: no such directory: %ls\n", line.substr(3).c_str());
        } else if (!line.empty()) {
            std::fflush(stdout);
            _wsystem(line.c_str());
        }
    }
}
