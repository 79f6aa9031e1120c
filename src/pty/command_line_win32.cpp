#include "pty/command_line_win32.h"

#include "pty/terminal_defaults.h"

#include <algorithm>
#include <string_view>
#include <windows.h>

namespace sorrel::conpty {
namespace {

std::wstring_view entryName(const std::wstring &entry)
{
    // Names may begin with '=' (the per-drive directories), so look for it after that.
    const size_t eq = entry.find(L'=', 1);
    return std::wstring_view(entry).substr(0, eq == std::wstring::npos ? entry.size() : eq);
}

// The defaults are ASCII, which widens character by character.
std::wstring widened(std::string_view ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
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
    for (const EnvironmentDefault &variable : kEnvironmentDefaults) {
        const std::wstring name = widened(variable.name);
        if (!has(name))
            entries.push_back(name + L'=' + widened(variable.value));
    }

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

} // namespace sorrel::conpty
