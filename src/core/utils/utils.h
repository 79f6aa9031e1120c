// Finding the shell to start: a PowerShell executable from its usual install places.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <optional>

namespace sorrel {

// The first candidate path at which a file exists, read afresh on every call.
std::optional<QString> getShellPath();

// The same search over a given environment and existence test (for tests).
std::optional<QString> getShellPath(const QProcessEnvironment &environment,
                                    const std::function<bool(const QString &)> &fileExists);

} // namespace sorrel
