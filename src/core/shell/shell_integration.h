// The shell integration scripts on disk: written from the program's resources into a
// private directory when this object is made, removed with it. Whoever owns it (the app,
// or the workspace) hands scripts() to the launch builder for each new instance.
#pragma once

#include "core/shell/shell_launch.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace sorrel {

class ShellIntegrationFiles
{
public:
    // The directory is made (mode 0700) under $XDG_RUNTIME_DIR when it is set, else under
    // the system's temporary directory.
    explicit ShellIntegrationFiles(
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~ShellIntegrationFiles();
    ShellIntegrationFiles(const ShellIntegrationFiles &) = delete;
    ShellIntegrationFiles &operator=(const ShellIntegrationFiles &) = delete;

    // Absent when the scripts could not be written: shells then run without integration.
    std::optional<ShellScripts> scripts() const;
    QString directory() const;
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_error;
};

} // namespace sorrel
