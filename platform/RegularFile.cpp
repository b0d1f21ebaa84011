/*
 * Opens files by name within an open folder descriptor and reads them whole, turning away folders,
 * links and special files from their status before any open. openAt looks with fstatat, opens with
 * O_NOFOLLOW and O_NONBLOCK, then compares the opened descriptor's device and inode with that
 * first look. Any failed step goes through fail(), which records a FileProblem and errno and
 * closes the descriptor, so a RegularFile that is not open always carries its reason. readAll
 * reads to the end under a size bound, the write helpers loop through short and interrupted
 * writes, and describe turns a problem into message text.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace pw {

QByteArray describe(FileProblem problem, int errnum) {
    switch (problem) {
    case FileProblem::None:
        return "no problem";
    case FileProblem::Missing:
        return "no such file";
    case FileProblem::Folder:
        return "is a folder";
    case FileProblem::SymbolicLink:
        return "is a symbolic link (left unchanged)";
    case FileProblem::Special:
        return "is not a regular file (FIFO, socket or device)";
    case FileProblem::ReadOnly:
        return "is read-only";
    case FileProblem::NoAccess:
        return "permission denied";
    case FileProblem::TooLarge:
        return "too large to clean (over 1 GiB)";
    case FileProblem::Changed:
        return "changed by another program while being cleaned (left as it is)";
    case FileProblem::NotBeneath:
        return "not beneath the tree: a symbolic link or a changed folder on its path (left "
               "unchanged)";
    case FileProblem::OwnerNotKept:
        return "its owner could not be kept (left unchanged)";
    case FileProblem::NoBackup:
        // The system's text is added only for a nonzero errnum, as zero marks a problem found by a
        // check rather than by a failed call.
        return "its backup could not be written (left unchanged)" +
               (errnum ? QByteArray(": ") + std::strerror(errnum) : QByteArray());
    case FileProblem::Io:
        return errnum ? QByteArray(std::strerror(errnum)) : QByteArray("input/output error");
    }
    return "unknown problem";
}

// Assigning to file closes any descriptor it held before, and bytes is cleared first so a failed
// open leaves it empty.
bool openAndRead(int folderFd, const QByteArray& name, RegularFile& file, QByteArray& bytes) {
    file = RegularFile::open(folderFd, name);
    bytes.clear();
    return file.isOpen() && file.readAll(bytes);
}

QByteArrayList namesInFolder(int folderFd) {
    QByteArrayList names;
    // Reopening "." gives fdopendir a descriptor of its own, because closedir closes the one it
    // was given; the caller's folderFd stays open.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // fdopendir failed, so it did not take fd over and it must be closed here.
        if (fd >= 0) ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir))
        names.append(e->d_name);
    ::closedir(dir);
    return names;
}

FileProblem classify(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return FileProblem::None;
    if (S_ISDIR(st.st_mode)) return FileProblem::Folder;
    if (S_ISLNK(st.st_mode)) return FileProblem::SymbolicLink;
    return FileProblem::Special;
}

// ELOOP is what an O_NOFOLLOW open returns when the name is a symbolic link; ENOTDIR, a path part
// that is not a folder, counts as missing.
static FileProblem problemOf(int errnum) {
    switch (errnum) {
    case ENOENT:
    case ENOTDIR:
        return FileProblem::Missing;
    case EACCES:
    case EPERM:
        return FileProblem::NoAccess;
    case ELOOP:
        return FileProblem::SymbolicLink;
    default:
        return FileProblem::Io;
    }
}

RegularFile RegularFile::open(int folderFd, const QByteArray& name) {
    return openAt(folderFd, name, false);
}

RegularFile RegularFile::openFollowingLinks(int folderFd, const QByteArray& name) {
    return openAt(folderFd, name, true);
}

RegularFile RegularFile::openAt(int folderFd, const QByteArray& name, bool followLinks) {
    RegularFile file;
    struct stat before {};
    // Without AT_SYMLINK_NOFOLLOW the status is the link's target's, which is how
    // openFollowingLinks turns away a link to a FIFO or a folder before opening it.
    if (::fstatat(folderFd, name.constData(), &before, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) !=
        0) {
        file.fail(problemOf(errno), errno);
        return file;
    }
    if (FileProblem p = classify(before); p != FileProblem::None) {
        file.fail(p, 0);
        return file;
    }
    file.m_fd = ::openat(folderFd, name.constData(),
                         O_RDONLY | (followLinks ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC);
    if (file.m_fd < 0) {
        file.fail(problemOf(errno), errno);
        return file;
    }
    if (::fstat(file.m_fd, &file.m_status) != 0) {
        file.fail(FileProblem::Io, errno);
        return file;
    }
    // Swapped for something else between the two looks.
    if (file.m_status.st_ino != before.st_ino || file.m_status.st_dev != before.st_dev ||
        !S_ISREG(file.m_status.st_mode))
        file.fail(FileProblem::Changed, 0);
    return file;
}

// The moved-from object is left with descriptor -1, so its destructor closes nothing.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_problem(other.m_problem)
    , m_errno(other.m_errno)
    , m_status(other.m_status) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        // The self-assignment guard stops this close from shutting the descriptor about to be
        // taken over.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_problem = other.m_problem;
        m_errno = other.m_errno;
        m_status = other.m_status;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (m_fd >= 0) ::close(m_fd);
}

void RegularFile::fail(FileProblem problem, int errnum) {
    m_problem = problem;
    m_errno = errnum;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool RegularFile::readAll(QByteArray& out) {
    return readAll(out, MaxSize);
}

bool RegularFile::readAll(QByteArray& out, qint64 maxSize) {
    if (m_status.st_size > maxSize) {
        fail(FileProblem::TooLarge, 0);
        return false;
    }
    // Sized from fstat, but read to the end: the file may have grown since.
    out.resize(qsizetype(m_status.st_size) + 1);
    qsizetype used = 0;
    for (;;) {
        if (used == out.size()) {
            // The bound is checked again each time the buffer fills, so a file that grows past
            // maxSize after fstat is still TooLarge.
            if (used > maxSize) {
                fail(FileProblem::TooLarge, 0);
                return false;
            }
            // A size of 0 from fstat gives a 1-byte buffer, then 4098 bytes, then 8200, and so on.
            out.resize(used * 2 + 4096);
        }
        const ssize_t n = ::read(m_fd, out.data() + used, size_t(out.size() - used));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(FileProblem::Io, errno);
            return false;
        }
        if (n == 0) break;
        used += n;
        // The size fstat gave, short of the room asked for: the end, without a read to see it.
        // Had the file grown since, its size no longer matches the status every rewrite checks.
        if (used == m_status.st_size && used < out.size()) break;
    }
    out.resize(used);
    return true;
}

namespace {

template <typename Write>
bool writeThrough(const QByteArray& bytes, Write write) {
    const char* p = bytes.constData();
    qsizetype done = 0;
    while (done < bytes.size()) {
        // The count already written is passed along so a positional write can aim at offset plus
        // done.
        const ssize_t n = write(p + done, size_t(bytes.size() - done), done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool writeAll(int fd, const QByteArray& bytes) {
    return writeThrough(bytes,
                        [fd](const char* p, size_t n, qsizetype) { return ::write(fd, p, n); });
}

bool writeAllAt(int fd, const QByteArray& bytes, off_t offset) {
    return writeThrough(bytes, [fd, offset](const char* p, size_t n, qsizetype done) {
        return ::pwrite(fd, p, n, offset + done);
    });
}

} // namespace pw
