// How a command block reads to assistive technology: its status in words, the line that
// describes it, and the short announcement of a finished command. Plain functions of the
// block, so that what is spoken is easy to check.
#pragma once

#include <QString>
#include <optional>

namespace sorrel {
class CommandBlock;
}

namespace sorrel::ui {

// "running", "succeeded", "failed with status 2", or "finished" where the shell did not
// say how it ended.
QString spokenStatus(std::optional<int> exitStatus, bool running);

// The block's name: its command, or "output at the prompt" for what no command printed.
QString spokenName(const CommandBlock &block);

// Status, duration where known, and directory: "succeeded, 85 ms, in /home/ann".
QString spokenDescription(const CommandBlock &block, bool running, const QString &directory);

// The last line of an output that holds anything but blanks, trimmed, at most `limit`
// characters (cut with an ellipsis).
QString lastShownLine(const QString &output, int limit = 160);

// What is announced once a command has finished: "ls -l succeeded: total 4", or just the
// status when the output was empty.
QString completionAnnouncement(const CommandBlock &block, const QString &shownOutput);

} // namespace sorrel::ui
