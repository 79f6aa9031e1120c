// What CreateProcessW is given besides the program: the command line, quoted from an
// argument list, and the environment block. Pure text work, apart from the system's
// case-insensitive name comparison, kept apart from the pseudo console that runs them.
#pragma once

#include <string>
#include <vector>

namespace sorrel::conpty {

// Quotes one argument so that the MSVC runtime's CommandLineToArgvW-style parsing gives it
// back unchanged.
std::wstring quoteArgument(const std::wstring &argument);
std::wstring buildCommandLine(const std::vector<std::wstring> &argv);

// The environment block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT: entries
// sorted by name without regard to case, TERM and LANG added only where no entry of that
// name exists in any case, each ended by a NUL and the whole by another.
std::vector<wchar_t> buildEnvironmentBlock(const std::vector<std::wstring> &environment);

} // namespace sorrel::conpty
