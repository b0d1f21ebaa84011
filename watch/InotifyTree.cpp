#include "watch/InotifyTree.h"

#include "watch/TreeScan.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pw {

namespace {

constexpr int MoveWaitMs = 10; // for the second half of a move

quint32 inotifyMask(quint32 filters) {
    // Names are always followed, to keep the table of folders and what is known of files right.
    quint32 mask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (filters & ContentFilters) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (filters & StatusFilters) mask |= IN_ATTRIB;
    if (filters & NotifyFlag::LastAccess) mask |= IN_ACCESS;
    return mask;
}

struct FolderEntry {
    QByteArray name;
    bool isDir; // a symbolic link is never a folder here
};

QList<FolderEntry> listFolder(const QByteArray& path) {
    QList<FolderEntry> entries;
    DIR* dir = ::opendir(path.constData());
    if (!dir) return entries;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
        }
        entries.append({QByteArray(e->d_name), isDir});
    }
    ::closedir(dir);
    return entries;
}

std::optional<struct stat> nonEmptyFile(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return st;
    return std::nullopt;
}

// As the watched folder's own watch does, a symbolic link to a folder is followed.
bool isFolder(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder holding path (which ends in "/"), and path's own name in it.
std::pair<QByteArray, QByteArray> parentAndName(const QByteArray& path) {
    const QByteArray bare = path.chopped(1);
    const qsizetype slash = bare.lastIndexOf('/');
    return {slash <= 0 ? QByteArray("/") : bare.left(slash), bare.mid(slash + 1)};
}

} // namespace

TInotifyTree::TInotifyTree(int fd, QByteArray folder, quint32 filterWord, bool subtree)
    : m_fd(fd)
    , m_folder(std::move(folder))
    , m_filters(filterWord)
    , m_subtree(subtree) {
    ::clock_gettime(CLOCK_REALTIME, &m_readSince);
}

TInotifyTree::~TInotifyTree() {
    ::close(m_fd);
}

std::unique_ptr<TInotifyTree> TInotifyTree::Open(const QByteArray& folder, quint32 filterWord,
                                                 bool subtree, QList<TWatchNotice>& notices) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        notices.append(MakeWatchNotice(error == EMFILE ? wnInstanceLimit : wnWatchFailed, folder,
                                       std::strerror(error)));
        return nullptr;
    }
    std::unique_ptr<TInotifyTree> tree(new TInotifyTree(fd, folder, filterWord, subtree));
    TChangeBatch batch;
    tree->addTree({}, Report::Nothing, batch);
    notices += batch.Notices;
    if (tree->m_table.descriptors().isEmpty())
        return nullptr; // the folder itself could not be watched
    return tree;
}

int TInotifyTree::addWatch(const QByteArray& relative, TChangeBatch& batch) {
    // The watched folder's own watch also says when the folder leaves its path.
    const quint32 mask = inotifyMask(m_filters) |
                         (relative.isEmpty() ? IN_MOVE_SELF | IN_DELETE_SELF : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(m_fd, (m_folder + relative).constData(), mask);
    if (wd >= 0) {
        m_table.insert(wd, relative);
        if (relative.isEmpty()) m_rootWd = wd;
        return wd;
    }
    const int error = errno;
    // A folder that is missing, or already gone again, has nothing to report.
    if (error != ENOENT && error != ENOTDIR)
        notice(batch, error == ENOSPC ? wnWatchLimit : wnWatchFailed, m_folder + relative, error);
    return -1;
}

void TInotifyTree::addTree(const QByteArray& relative, Report report, TChangeBatch& batch) {
    if (!relative.isEmpty() && m_store.containsPath(m_folder + relative)) return;
    // The watch comes first: whatever appears after it is an event, whatever before, a listing.
    const int wd = addWatch(relative, batch);
    if (wd < 0 || !m_subtree) return;
    for (const FolderEntry& entry : listFolder(m_folder + relative)) {
        const QByteArray child = relative + entry.name;
        if (entry.isDir) {
            if (report == Report::NewEntries && reportsNames(true)) add(batch, caAdded, child);
            addTree(child + '/', report, batch);
        } else if (report != Report::Nothing) {
            reportNewFile(child, report, batch);
        }
    }
}

void TInotifyTree::reportNewFile(const QByteArray& relative, Report report, TChangeBatch& batch) {
    if (report == Report::NewEntries && reportsNames(false)) add(batch, caAdded, relative);
    if (!reportsWrites()) return;
    const auto file = nonEmptyFile(m_folder + relative);
    if (file && (report != Report::ChangedSince || ChangedSince(*file, m_readSince)))
        add(batch, caModified, relative);
}

void TInotifyTree::ReadChanges(TChangeBatch& batch) {
    alignas(inotify_event) char buffer[64 * 1024];
    bool queueEmpty = false;
    while (!queueEmpty && batch.Records.size() < MaxBatchRecords) {
        timespec before{};
        ::clock_gettime(CLOCK_REALTIME, &before);
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) m_readSince = before; // the queue was empty then
        if (n <= 0) {
            queueEmpty = !(m_moveFrom && awaitMore());
            continue;
        }
        for (const char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            handle(*event, batch);
            p += sizeof(inotify_event) + event->len;
        }
    }
    // A move's first half that ends the queue, with nothing after it: the entry left the tree.
    if (m_moveFrom && (queueEmpty || !awaitMore())) resolvePendingMove(batch);
}

bool TInotifyTree::awaitMore() const {
    pollfd pfd{m_fd, POLLIN, 0};
    return ::poll(&pfd, 1, MoveWaitMs) > 0;
}

void TInotifyTree::handle(const inotify_event& event, TChangeBatch& batch) {
    if (event.mask & IN_Q_OVERFLOW) {
        overflowed(batch);
        return;
    }
    if (event.wd == m_parentWd) {
        parentChanged(event, batch);
        return;
    }
    const bool completesMove =
        (event.mask & IN_MOVED_TO) && m_moveFrom && m_moveFrom->cookie == event.cookie;
    if (!completesMove) resolvePendingMove(batch);
    if (event.wd == m_rootWd && (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED))) {
        rootLost(batch);
        return;
    }
    if (event.mask & IN_IGNORED) {
        m_table.forget(event.wd);
        return;
    }
    const QByteArray* folder = m_table.folder(event.wd);
    if (!folder || event.len == 0) return; // a watch already dropped, or the watched folder itself
    const QByteArray name(event.name, qsizetype(::strnlen(event.name, event.len)));
    const Entry entry{event.wd, name, *folder + name, (event.mask & IN_ISDIR) != 0};

    if (event.mask & IN_MOVED_FROM) {
        m_moveFrom = MoveFrom{event.cookie, entry};
    } else if (completesMove) {
        const Entry from = m_moveFrom->entry;
        m_moveFrom.reset();
        renamed(from, entry, batch);
    } else if (event.mask & IN_MOVED_TO) {
        movedIn(entry, batch);
    } else {
        if (event.mask & IN_CREATE) created(entry, batch);
        if (event.mask & IN_DELETE) deleted(entry, batch);
        if (event.mask & IN_MODIFY) m_createdUnwritten.take(entry.key());
        if (event.mask & IN_CLOSE_WRITE) writeCompleted(entry, batch);
        if ((event.mask & IN_ATTRIB) && (m_filters & StatusFilters)) statusChanged(entry, batch);
        if ((event.mask & IN_ACCESS) && (m_filters & NotifyFlag::LastAccess))
            add(batch, caModified, entry.relative);
    }
}

void TInotifyTree::created(const Entry& entry, TChangeBatch& batch) {
    if (reportsNames(entry.isDir)) add(batch, caAdded, entry.relative);
    if (entry.isDir) {
        if (m_subtree) addTree(entry.relative + '/', Report::NewEntries, batch);
    } else if (reportsWrites()) {
        m_createdUnwritten.insert(entry.key());
    }
}

void TInotifyTree::deleted(const Entry& entry, TChangeBatch& batch) {
    if (reportsNames(entry.isDir)) add(batch, caRemoved, entry.relative);
    m_createdUnwritten.take(entry.key());
}

void TInotifyTree::writeCompleted(const Entry& entry, TChangeBatch& batch) {
    if (entry.isDir || m_createdUnwritten.take(entry.key()))
        return; // created and closed without a write: an empty new file
    add(batch, caModified, entry.relative);
}

void TInotifyTree::statusChanged(const Entry& entry, TChangeBatch& batch) {
    // The times touch sets on the empty file it has just made are part of making it.
    if (!m_createdUnwritten.contains(entry.key())) add(batch, caModified, entry.relative);
}

void TInotifyTree::renamed(const Entry& from, const Entry& to, TChangeBatch& batch) {
    if (reportsNames(to.isDir)) {
        add(batch, caRenamedOldName, from.relative);
        add(batch, caRenamedNewName, to.relative);
    }
    if (to.isDir) {
        m_table.rename(from.relative + '/', to.relative + '/');
        // Files reported under the old name and not cleaned yet are found under the new one.
        if (m_subtree && movedFolderReport() == Report::Writes)
            ForEachFileIn(m_folder + to.relative + '/', -1,
                          [&](const QByteArray& path, const struct stat&) {
                              add(batch, caModified, path.sliced(m_folder.size()));
                          });
        return;
    }
    if (m_createdUnwritten.take(from.key())) m_createdUnwritten.insert(to.key());
    if (movesAreWrites() && IsNonEmptyFile(m_folder + to.relative))
        add(batch, caModified, to.relative);
}

void TInotifyTree::movedIn(const Entry& to, TChangeBatch& batch) {
    if (reportsNames(to.isDir)) add(batch, caAdded, to.relative);
    if (to.isDir) {
        if (m_subtree) addTree(to.relative + '/', movedFolderReport(), batch);
        return;
    }
    if (movesAreWrites() && IsNonEmptyFile(m_folder + to.relative))
        add(batch, caModified, to.relative);
}

void TInotifyTree::movedOut(const Entry& from, TChangeBatch& batch) {
    if (reportsNames(from.isDir)) add(batch, caRemoved, from.relative);
    if (from.isDir) {
        for (int wd : m_table.takeTree(from.relative + '/'))
            ::inotify_rm_watch(m_fd, wd);
        return;
    }
    m_createdUnwritten.take(from.key());
}

void TInotifyTree::resolvePendingMove(TChangeBatch& batch) {
    if (!m_moveFrom) return;
    const Entry from = m_moveFrom->entry;
    m_moveFrom.reset();
    movedOut(from, batch);
}

void TInotifyTree::overflowed(TChangeBatch& batch) {
    batch.Notices.append(
        MakeWatchNotice(wnQueueOverflow, m_folder, "fs.inotify.max_queued_events"));
    m_moveFrom.reset(); // its second half may be among the lost events
    if (m_rootWd < 0) {
        adoptRootIfBack(batch); // awaited: its coming may be among the lost events
        return;
    }
    // Folders made, renamed or moved away meanwhile: watch the tree as it is now, and report
    // what was written since the queue was last read empty.
    const QList<int> before = m_table.descriptors();
    m_table.clear();
    m_rootWd = -1;
    addTree({}, reportsWrites() ? Report::ChangedSince : Report::Nothing, batch);
    for (int wd : before)
        if (!m_table.contains(wd)) ::inotify_rm_watch(m_fd, wd);
    if (m_rootWd < 0) rootLost(batch);
}

void TInotifyTree::rootLost(TChangeBatch& batch) {
    batch.Notices.append(MakeWatchNotice(wnFolderGone, m_folder));
    // Whatever happens in the old folder now is no news about the folder at this path.
    for (int wd : m_table.descriptors())
        if (wd != m_rootWd) ::inotify_rm_watch(m_fd, wd);
    if (m_rootWd >= 0) ::inotify_rm_watch(m_fd, m_rootWd);
    m_table.clear();
    m_rootWd = -1;
    m_moveFrom.reset();
    m_createdUnwritten = TRecentNames(4096);
    if (m_folder != "/")
        m_parentWd = ::inotify_add_watch(m_fd, parentAndName(m_folder).first.constData(),
                                         IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
    adoptRootIfBack(batch); // it may be there again already
}

void TInotifyTree::parentChanged(const inotify_event& event, TChangeBatch& batch) {
    if (event.mask & IN_IGNORED) {
        m_parentWd = -1; // the parent went too: a new watch is needed to see the folder again
        return;
    }
    const QByteArray name(event.name, qsizetype(::strnlen(event.name, event.len)));
    if ((event.mask & IN_ISDIR) && name == parentAndName(m_folder).second) adoptRootIfBack(batch);
}

void TInotifyTree::adoptRootIfBack(TChangeBatch& batch) {
    if (m_rootWd >= 0 || !isFolder(m_folder)) return;
    addTree({}, movedFolderReport(), batch);
    if (m_rootWd < 0) return;
    if (m_parentWd >= 0) ::inotify_rm_watch(m_fd, std::exchange(m_parentWd, -1));
    batch.Notices.append(MakeWatchNotice(wnFolderBack, m_folder));
}

TInotifyTree::Report TInotifyTree::movedFolderReport() const {
    return movesAreWrites() ? Report::Writes : Report::Nothing;
}

bool TInotifyTree::reportsNames(bool isDir) const {
    return m_filters & (isDir ? NotifyFlag::DirName : NotifyFlag::FileName);
}

bool TInotifyTree::reportsWrites() const {
    return m_filters & ContentFilters;
}

bool TInotifyTree::movesAreWrites() const {
    return reportsWrites() && !(m_filters & NotifyFlag::FileName);
}

void TInotifyTree::add(TChangeBatch& batch, TChangeAction action,
                       const QByteArray& relative) const {
    // One change of a file seen twice in a row (a status change and the end of a write) is one.
    if (action == caModified && !batch.Records.isEmpty() &&
        batch.Records.last() == TChangeRecord{caModified, relative})
        return;
    batch.Records.append({action, relative});
}

void TInotifyTree::notice(TChangeBatch& batch, TWatchNoticeKind kind, const QByteArray& path,
                          int error) {
    const quint32 bit = 1u << kind; // a limit met once would be met again and again
    if (m_noticed & bit) return;
    m_noticed |= bit;
    batch.Notices.append(MakeWatchNotice(kind, path, error ? std::strerror(error) : ""));
}

} // namespace pw
