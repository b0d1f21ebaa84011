/*
 * Walks a folder tree with opendir and readdir, classifying each entry by fstatat on the open
 * folder without following links. Each subfolder is walked in turn before the rest of its parent's
 * entries.
 */
#include "watch/TreeScan.h"

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>

namespace pw {

void ForEachFileIn(const QByteArray& folder, int depth,
                   const std::function<void(const QByteArray& path, const struct stat&)>& found) {
    DIR* dir = ::opendir(folder.constData());
    // A folder that cannot be opened yields nothing, with no error reported.
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        // An entry that vanished or cannot be examined between readdir and fstatat is skipped.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const QByteArray path = folder + e->d_name;
        if (S_ISDIR(st.st_mode)) {
            // Depth -1 goes to -2, -3 and so on and never reaches 0, so every level is walked.
            // Depth 0 enters no subfolder.
            if (depth != 0) ForEachFileIn(path + '/', depth - 1, found);
        } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
            found(path, st);
        }
    }
    ::closedir(dir);
}

bool IsNonEmptyFile(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool ChangedSince(const struct stat& status, const timespec& since) {
    // Whole seconds only, taking the later of the status and content times. With since.tv_sec 100,
    // a time of 99 counts as changed and 98 does not.
    return std::max(status.st_ctim.tv_sec, status.st_mtim.tv_sec) >= since.tv_sec - 1;
}

} // namespace pw
