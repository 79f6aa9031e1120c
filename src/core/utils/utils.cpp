/*
 * Builds an ordered list of places where PowerShell may be installed and returns the first that
 * passes an existence test; the overload without arguments supplies the real environment and file
 * system.
 */
#include "core/utils/utils.h"

#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace sorrel {

std::optional<QString> getShellPath(const QProcessEnvironment &environment,
                                    const std::function<bool(const QString &)> &fileExists)
{
    QStringList candidates;
    const auto add = [&candidates](const QString &path) {
        if (!candidates.contains(path)) // keeps the order of first occurrence
            candidates.append(path);
    };
    if (environment.contains(u"LOCALAPPDATA"_s))
        add(environment.value(u"LOCALAPPDATA"_s) + u"\\Microsoft\\WindowsApps\\pwsh.exe"_s);
    // With USERPROFILE C:\Users\me and LOCALAPPDATA C:\Users\me\AppData\Local, both variables give
    // the same path, which add keeps once.
    if (environment.contains(u"USERPROFILE"_s))
        add(environment.value(u"USERPROFILE"_s) +
            u"\\AppData\\Local\\Microsoft\\WindowsApps\\pwsh.exe"_s);
    // Order is preference: the two paths below are tested only when this one fails its test.
    add(u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"_s);
    add(u"C:\\Program Files\\PowerShell\\7\\pwsh.exe"_s);
    add(u"C:\\Program Files\\PowerShell\\7-preview\\pwsh.exe"_s);

    for (const QString &path : candidates) {
        try {
            if (fileExists(path))
                return path;
        } catch (...) {
            // A failing test counts as "not here"; the next candidate is tried.
        }
    }
    return std::nullopt;
}

std::optional<QString> getShellPath()
{
    // A directory at a candidate path does not count, since isFile is false for it.
    return getShellPath(QProcessEnvironment::systemEnvironment(),
                        [](const QString &path) { return QFileInfo(path).isFile(); });
}

} // namespace sorrel
