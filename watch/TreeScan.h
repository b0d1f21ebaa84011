#pragma once

#include <QByteArray>

#include <ctime>
#include <functional>

#include <sys/stat.h>

namespace pw {

// Calls found(path, status) for every non-empty regular file under folder (ending in "/"), down
// depth levels of folders (-1: all), symbolic links never followed. What a watcher reports when it
// cannot know from events which files changed: a folder moved in or renamed, a lost queue.
void ForEachFileIn(const QByteArray& folder, int depth,
                   const std::function<void(const QByteArray& path, const struct stat&)>& found);

// Whether path names a regular file that holds something, a symbolic link not followed: a file
// moved into place that is empty has nothing in place to report.
bool IsNonEmptyFile(const QByteArray& path);

// Whether a file's content or status may have changed at or after since: file times lag the
// clock by up to a tick, so a second is allowed for.
bool ChangedSince(const struct stat& status, const timespec& since);

} // namespace pw
