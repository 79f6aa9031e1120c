// The launch builder's inputs for the launch tests: scripts at fixed paths, a known nonce
// and the files it is handed over and shared in, an environment from "NAME=value" lines.
#pragma once

#include "core/shell/shell_integration.h"
#include "core/shell/shell_launch.h"

#include <QProcessEnvironment>
#include <QStringList>

namespace sorrel::testing {

using namespace Qt::StringLiterals;

inline const ShellScripts Scripts{u"/run/s/bash/sorrel.bash"_s, u"/run/s/zsh"_s,
                                  u"/run/s/fish/sorrel.fish"_s, u"/run/s"_s};
inline const QString Nonce = u"0123456789abcdef"_s;
inline const QString NonceFile = u"/run/s/nonce-abcdef"_s;
inline const QString NestFile = u"/run/s/instance-abcdef"_s;

inline QProcessEnvironment environmentOf(const QStringList &entries)
{
    QProcessEnvironment env;
    for (const QString &entry : entries) {
        const qsizetype eq = entry.indexOf(u'=');
        env.insert(entry.first(eq), entry.sliced(eq + 1));
    }
    return env;
}

// Only this nonce is shared: a launch that asks for another gets no instance file.
inline ShellLaunchInputs inputsWith(const QStringList &environment, bool pwshOnPath = false)
{
    ShellLaunchInputs inputs;
    inputs.environment = environmentOf(environment);
    inputs.isOnPath = [pwshOnPath](const QString &name) { return pwshOnPath && name == u"pwsh"; };
    inputs.scripts = Scripts;
    inputs.nonce = Nonce;
    inputs.handOverNonce = [](const QString &) { return NonceFile; };
    inputs.shareNonce = [](const QString &nonce) { return nonce == Nonce ? NestFile : QString(); };
    return inputs;
}

// Whether any variable's value holds `secret`.
inline bool environmentHolds(const QProcessEnvironment &env, const QString &secret)
{
    const QStringList entries = env.toStringList();
    return std::any_of(entries.cbegin(), entries.cend(),
                       [&](const QString &entry) { return entry.contains(secret); });
}

} // namespace sorrel::testing
