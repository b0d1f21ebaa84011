/*
 * Opens the folder that holds a file beneath a root folder so that nothing below the root is
 * reached through a symbolic link and nothing outside it is reached at all. It uses openat2 with
 * RESOLVE_BENEATH and no-link flags, and falls back to opening one component at a time with
 * O_NOFOLLOW. FolderBeneath::open splits the path into the folder below the root and the file
 * name, then opens that folder from a root descriptor. reopen and OpenRoots::reopen first compare
 * the opened root with its recorded device and inode. OpenRoots keeps root descriptors by path
 * until forget(). Two process-wide flags choose the method: haveOpenat2 is cleared at the first
 * ENOSYS, and componentWalkOnly is set only by tests.
 */
#include "platform/BeneathRoot.h"

#include <QByteArrayList>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace pw {

namespace {

std::atomic<bool> componentWalkOnly{false};
// Cleared at the first ENOSYS: the kernel predates openat2 (Linux 5.6).
std::atomic<bool> haveOpenat2{true};

// O_PATH gives a descriptor used only as a lookup base and for fstat, and O_DIRECTORY makes a
// non-folder fail with ENOTDIR.
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Every way of being led off the tree (ELOOP, EXDEV, ENOTDIR) becomes NotBeneath, and any errno
// not listed becomes Io.
FileProblem problemOf(int errnum) {
    switch (errnum) {
    case ENOENT:
        return FileProblem::Missing;
    case EACCES:
    case EPERM:
        return FileProblem::NoAccess;
    case ELOOP:   // a symbolic link on the way
    case EXDEV:   // a ".." or a magic link out of the root
    case ENOTDIR: // a folder on the way is now something else
        return FileProblem::NotBeneath;
    default:
        return FileProblem::Io;
    }
}

// A lone "/" is kept: "/a//" gives "/a", while "/" stays "/".
QByteArray withoutTrailingSlashes(QByteArray folder) {
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return folder;
}

// The part of path below root, or nothing when path does not lie beneath it.
std::optional<QByteArray> relativeTo(const QByteArray& root, const QByteArray& path) {
    // For example, root "/srv" and path "/srv/a/b" give "a/b"; "/srv2/x" gives nothing because the
    // byte after the root is not '/', and "/srv" itself gives nothing.
    if (root.isEmpty()) return std::nullopt;
    if (root == "/") return path.startsWith('/') ? std::optional(path.mid(1)) : std::nullopt;
    // The current folder holds every relative path that does not climb out of it.
    if (root == "." && !path.startsWith('/') && !path.startsWith("./")) return path;
    if (!path.startsWith(root) || path.size() <= root.size() || path[root.size()] != '/')
        return std::nullopt;
    return path.mid(root.size() + 1);
}

int openat2Beneath(int rootFd, const QByteArray& relative) {
    open_how how{};
    how.flags = FolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // This makes at most 17 calls, retrying on EAGAIN or EINTR, then returns -1 with errno from
    // the last call.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof how);
        // EAGAIN: a rename or mount raced with the lookup; the kernel asks for a retry.
        if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || attempt == 16) return int(fd);
    }
}

// The same guarantee without openat2: one folder at a time, none of them a link.
int walkBeneath(int rootFd, const QByteArray& relative) {
    // The root is duplicated so that the loop can close every descriptor it holds without closing
    // the caller's rootFd; a failed dup returns -1 on the first part.
    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    for (const QByteArray& part : relative.split('/')) {
        if (fd < 0) return -1;
        // Empty parts from "a//b" and "." parts are skipped, so "a/./b" opens a then b.
        if (part.isEmpty() || part == ".") continue;
        // Any ".." is refused with EXDEV, the errno openat2 gives, so problemOf reports NotBeneath
        // either way.
        if (part == "..") {
            ::close(fd);
            errno = EXDEV;
            return -1;
        }
        // Because of O_NOFOLLOW, a link at this component makes the open fail rather than be
        // followed, and that errno maps to NotBeneath.
        const int next = ::openat(fd, part.constData(), FolderFlags | O_NOFOLLOW);
        // errno is saved around close so that the caller sees why openat failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

// The root itself is opened as named, so links in or at it are followed.
int openRoot(const QByteArray& root) {
    return ::open(withoutTrailingSlashes(root).constData(), FolderFlags);
}

int openFolderBeneath(int rootFd, const QByteArray& relative) {
    // When the file lies directly in the root, the caller still gets a descriptor of its own to
    // close.
    if (relative.isEmpty()) return ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (!componentWalkOnly && haveOpenat2) {
        const int fd = openat2Beneath(rootFd, relative);
        // Only ENOSYS falls through to the walk; any other failure, such as ELOOP or EXDEV, is
        // returned as the answer.
        if (fd >= 0 || errno != ENOSYS) return fd;
        haveOpenat2 = false;
    }
    return walkBeneath(rootFd, relative);
}

// The root by a path on which no component may be a symbolic link.
int openRootWithoutLinks(const QByteArray& root) {
    const QByteArray path = withoutTrailingSlashes(root);
    const bool absolute = path.startsWith('/');
    // The walk starts from "/" or the current folder, so a link anywhere on the root's own path
    // fails with NotBeneath.
    const int start = ::open(absolute ? "/" : ".", FolderFlags);
    if (start < 0) return -1;
    const int fd = openFolderBeneath(start, absolute ? path.mid(1) : path);
    const int saved = errno;
    ::close(start);
    errno = saved;
    return fd;
}

// Device and inode stay 0 when the root did not open or fstat failed, so identified() is false
// then.
RootFolder identify(int rootFd, const QByteArray& path) {
    RootFolder root{path};
    struct stat st {};
    if (rootFd >= 0 && ::fstat(rootFd, &st) == 0) {
        root.device = st.st_dev;
        root.inode = st.st_ino;
    }
    return root;
}

} // namespace

// For example, root "/srv/" and path "/srv/a/b.txt" give name "b.txt", below "a" and folderPath
// "/srv/a"; path "/srv/b.txt" gives folderPath "/srv".
FolderBeneath FolderBeneath::open(int rootFd, int rootErrno, const RootFolder& root,
                                  const QByteArray& path) {
    FolderBeneath folder;
    folder.m_root = root;
    const QByteArray top = withoutTrailingSlashes(root.path);
    // "folder/" names the folder itself.
    const std::optional<QByteArray> relative = relativeTo(top, withoutTrailingSlashes(path));
    const qsizetype slash = relative ? relative->lastIndexOf('/') : -1;
    folder.m_name = relative ? relative->mid(slash + 1) : QByteArray();
    // The name is empty when the path lies outside the root or is the root itself; these and "."
    // or ".." fail with errno 0.
    if (folder.m_name.isEmpty() || folder.m_name == "." || folder.m_name == "..") {
        folder.fail(FileProblem::NotBeneath, 0);
        return folder;
    }
    const QByteArray below = slash < 0 ? QByteArray() : relative->left(slash);
    folder.m_folderPath = below.isEmpty() ? top : (top == "/" ? top : top + '/') + below;

    // ENOTDIR from the root's own open means the root is not a folder, so it counts as NotBeneath.
    if (rootFd < 0) {
        folder.fail(rootErrno == ENOTDIR ? FileProblem::NotBeneath : problemOf(rootErrno),
                    rootErrno);
        return folder;
    }
    folder.m_fd = openFolderBeneath(rootFd, below);
    if (folder.m_fd < 0) folder.fail(problemOf(errno), errno);
    return folder;
}

FolderBeneath FolderBeneath::open(const QByteArray& root, const QByteArray& path) {
    const int rootFd = openRoot(root);
    const int rootErrno = errno;
    FolderBeneath folder = open(rootFd, rootErrno, identify(rootFd, root), path);
    if (rootFd >= 0) ::close(rootFd);
    return folder;
}

FolderBeneath FolderBeneath::reopen(const RootFolder& recorded, const QByteArray& path) {
    const int rootFd =
        recorded.identified() ? openRoot(recorded.path) : openRootWithoutLinks(recorded.path);
    const int rootErrno = errno;
    FolderBeneath folder =
        openRecorded(rootFd, rootErrno, identify(rootFd, recorded.path), recorded, path);
    if (rootFd >= 0) ::close(rootFd);
    return folder;
}

// A root that does not open while identified is not counted as replaced: open reports that failure
// as it is.
FolderBeneath FolderBeneath::openRecorded(int rootFd, int rootErrno, const RootFolder& found,
                                          const RootFolder& recorded, const QByteArray& path) {
    // Without an identity, a link or a non-folder on the way is all that can tell a swap.
    const bool replaced =
        recorded.identified()
            ? rootFd >= 0 && (found.device != recorded.device || found.inode != recorded.inode)
            : rootFd < 0 && problemOf(rootErrno) == FileProblem::NotBeneath;
    if (!replaced) return open(rootFd, rootErrno, found, path);
    FolderBeneath folder;
    folder.m_root = found;
    folder.m_rootReplaced = true;
    folder.fail(FileProblem::NotBeneath, 0);
    return folder;
}

// The descriptors kept in m_open are closed only by forget(); FolderBeneath::open never closes
// rootFd.
FolderBeneath OpenRoots::open(const QByteArray& root, const QByteArray& path) {
    auto it = m_open.find(root);
    if (it == m_open.end()) {
        const int fd = openRoot(root);
        const int rootErrno = errno;
        if (fd < 0)
            return FolderBeneath::open(fd, rootErrno, {root}, path); // tried again next time
        it = m_open.insert(root, {fd, identify(fd, root)});
    }
    return FolderBeneath::open(it->fd, 0, it->root, path);
}

FolderBeneath OpenRoots::reopen(const RootFolder& root, const QByteArray& path) {
    // Roots that are not identified are never cached: each record walks the root's path without
    // links.
    if (!root.identified()) return FolderBeneath::reopen(root, path);
    auto it = m_open.find(root.path);
    if (it == m_open.end()) {
        const int fd = openRoot(root.path);
        const int rootErrno = errno;
        // With no identity passed, this failure never sets rootReplaced.
        if (fd < 0) return FolderBeneath::open(fd, rootErrno, {root.path}, path);
        it = m_open.insert(root.path, {fd, identify(fd, root.path)});
    }
    // A cached root is compared with each record's own device and inode, so records naming the
    // same path with different identities are judged separately.
    return FolderBeneath::openRecorded(it->fd, 0, it->root, root, path);
}

void OpenRoots::forget() {
    for (const Open& open : std::as_const(m_open))
        ::close(open.fd);
    m_open.clear();
}

FolderBeneath::FolderBeneath(FolderBeneath&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_root(std::move(other.m_root))
    , m_rootReplaced(other.m_rootReplaced)
    , m_problem(other.m_problem)
    , m_errno(other.m_errno)
    , m_name(std::move(other.m_name))
    , m_folderPath(std::move(other.m_folderPath)) {}

// The self-assignment check keeps the descriptor from being closed and then taken.
FolderBeneath& FolderBeneath::operator=(FolderBeneath&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_root = std::move(other.m_root);
        m_rootReplaced = other.m_rootReplaced;
        m_problem = other.m_problem;
        m_errno = other.m_errno;
        m_name = std::move(other.m_name);
        m_folderPath = std::move(other.m_folderPath);
    }
    return *this;
}

FolderBeneath::~FolderBeneath() {
    if (m_fd >= 0) ::close(m_fd);
}

// Closing here keeps isOpen() false whenever a problem is set.
void FolderBeneath::fail(FileProblem problem, int errnum) {
    m_problem = problem;
    m_errno = errnum;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void setComponentWalkForTests(bool on) {
    componentWalkOnly = on;
}

} // namespace pw
