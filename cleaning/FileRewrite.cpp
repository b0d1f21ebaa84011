#include "cleaning/FileRewrite.h"

#include "platform/FlushTogether.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pw {

namespace {

std::atomic<void (*)(const QByteArray&)> beforeReplaceHook{nullptr};
std::atomic<void (*)(const QByteArray&)> replaceWindowHook{nullptr};

RewriteResult failure(FileProblem problem, int errnum = 0) {
    return {problem, errnum};
}

RewriteResult ioFailure(int errnum) {
    return failure(errnum == EACCES || errnum == EPERM || errnum == EROFS ? FileProblem::NoAccess
                                                                          : FileProblem::Io,
                   errnum);
}

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameFileUnchanged(const struct stat& a, const struct stat& b) {
    return sameInode(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && S_ISREG(b.st_mode);
}

// A chmod or chown since the read: the new file, given the mode and owner read, would undo it.
bool sameOwnerAndMode(const struct stat& a, const struct stat& b) {
    return a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

// The change time also moves on a chmod, a chown and a link or unlink of another name.
bool unchangedWithStatus(const struct stat& a, const struct stat& b) {
    return sameFileUnchanged(a, b) && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the file open as fd was written, or given another mode or owner, since `then` was
// taken of it; not by its change time, which a rename moves.
bool changedSince(const struct stat& then, int fd) {
    struct stat now {};
    return ::fstat(fd, &now) != 0 || !sameFileUnchanged(then, now) || !sameOwnerAndMode(then, now);
}

// Whether the open file holds exactly bytes, read again through fd: this settles what time stamps
// too coarse to show a write cannot.
bool holdsExactly(int fd, const QByteArray& bytes) {
    constexpr qsizetype MaxBlock = 256 * 1024;
    QByteArray block(qMin(bytes.size() + 1, MaxBlock), Qt::Uninitialized);
    qsizetype at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), std::size_t(block.size()), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 && at == bytes.size();
        if (at + n > bytes.size() || std::memcmp(block.constData(), bytes.constData() + at, n) != 0)
            return false;
        at += n;
    }
}

// A broken lease is signalled with SIGIO, whose default action ends the process; a break is asked
// for with F_GETLEASE instead, so the signal is ignored unless the program handles it.
void ignoreLeaseBreakSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGIO, &ignore, nullptr);
    });
}

// While a lease is held, the kernel holds back another process's open of the file for writing,
// and its truncate (with a write lease, any open), until the lease is let go, and F_GETLEASE
// tells that one is waiting. Busy: another process has the file open in a way the lease
// excludes. Unavailable: a file system without leases, or a file of another owner without
// CAP_LEASE; what the checks of the file's status and bytes find is then all there is.
enum class Lease { Held, Busy, Unavailable };

Lease takeLease(int fd, int kind) {
    ignoreLeaseBreakSignal();
    if (::fcntl(fd, F_SETLEASE, kind) == 0) return Lease::Held;
    return errno == EAGAIN ? Lease::Busy : Lease::Unavailable;
}

bool writerWaits(int fd) {
    return ::fcntl(fd, F_GETLEASE) == F_UNLCK;
}

// The file's own descriptor, held while it is replaced; closing it lets go of its lease and
// flock. Non-blocking, so that another program's lease on it is a refusal, not a wait.
struct HeldFile {
    int fd = -1;
    bool leased = false;

    HeldFile(const FolderBeneath& folder, int access)
        : fd(::openat(folder.fd(), folder.name().constData(),
                      access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
    ~HeldFile() {
        if (fd < 0) return;
        letGo();
        ::close(fd);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    Lease lease(int kind) {
        const Lease taken = takeLease(fd, kind);
        leased = taken == Lease::Held;
        return taken;
    }
    // Explicitly, not by the close: a process forked meanwhile shares the descriptor, and would
    // keep the lease past it.
    void letGo() {
        if (leased) ::fcntl(fd, F_SETLEASE, F_UNLCK);
        leased = false;
    }
};

// Gone, now a link, or held by another program's lease: it is no longer ours to replace.
bool goneOrTaken(int errnum) {
    return errnum == ENOENT || errnum == ELOOP || errnum == EWOULDBLOCK;
}

// Whether another process has the file open for writing now: a read lease is refused then.
bool openForWriting(const FolderBeneath& folder) {
    HeldFile probe(folder, O_RDONLY);
    return probe.fd < 0 || probe.lease(F_RDLCK) == Lease::Busy;
}

// A new, exclusively created file in the folder whose name no web mask matches, locked for as
// long as it is open. prefix follows ".pagewarden-" (a copy names the file it belongs to).
int createTemporary(const FolderBeneath& folder, QByteArray& tempName,
                    const QByteArray& prefix = {}) {
    static constexpr char Letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray random(6, 'X');
        for (char& c : random)
            c = Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
        tempName = ".pagewarden-" + prefix + random + ".tmp";
        const int fd = ::openat(folder.fd(), tempName.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            return fd;
        }
        if (errno != EEXIST) return fd;
    }
    return -1;
}

QByteArray pathIn(const FolderBeneath& folder, const QByteArray& name) {
    return folder.folderPath() + (folder.folderPath().endsWith('/') ? "" : "/") + name;
}

void inReplaceWindow(const FolderBeneath& folder) {
    if (auto hook = replaceWindowHook.load()) hook(pathIn(folder, folder.name()));
}

KeptAttributes attributesOf(const struct stat& st) {
    return {st.st_mode & 07777, st.st_uid, st.st_gid, st.st_mtim};
}

// Owner first: changing it can clear the set-id bits that the mode then restores. The
// modification time is set when asked, after the last write.
bool keepOwnerAndMode(int fd, const KeptAttributes& wanted, bool setTime) {
    struct stat created {};
    if (::fstat(fd, &created) != 0) return false;
    if ((created.st_uid != wanted.uid || created.st_gid != wanted.gid) &&
        ::fchown(fd, wanted.uid, wanted.gid) != 0)
        return false;
    if (::fchmod(fd, wanted.mode & 07777) != 0) return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, wanted.mtime};
    return !setTime || ::futimens(fd, times) == 0;
}

// The rewrite of the file held open as fd, once its status and bytes are seen as read.
RewriteResult rewriteHeld(int fd, const FolderBeneath& folder, const struct stat& read,
                          const QByteArray& before, const QByteArray& after,
                          const std::optional<KeptAttributes>& give, bool& oldBytesLost) {
    struct stat now {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &now) != 0 ||
        !unchangedWithStatus(read, now) || now.st_nlink == 0 || !holdsExactly(fd, before))
        return failure(FileProblem::Changed);
    inReplaceWindow(folder);
    if (!writeAllAt(fd, after, 0) || ::ftruncate(fd, after.size()) != 0 || ::fsync(fd) != 0) {
        const RewriteResult result = ioFailure(errno);
        // Put the old bytes back; if even that fails the flushed copy keeps them.
        oldBytesLost =
            !writeAllAt(fd, before, 0) || ::ftruncate(fd, before.size()) != 0 || ::fsync(fd) != 0;
        return result;
    }
    if (give && !keepOwnerAndMode(fd, *give, true))
        return failure(FileProblem::OwnerNotKept, errno);
    return {};
}

// The rewrite itself, once the copy of the old bytes is flushed, under a write lease: it holds
// back every other open until the new bytes are flushed, so a writer's bytes land after them,
// never under them, and no reader sees the file half rewritten. The lease is refused while
// another process has the file open: a writer keeps the file, readers are waited for a moment
// (a writer's append between the last check and the rewrite would be cut off by it). Where
// leases are unavailable, the checks right before the write are all there is.
RewriteResult writeInPlace(const FolderBeneath& folder, const struct stat& read,
                           const QByteArray& before, const QByteArray& after,
                           const std::optional<KeptAttributes>& give, bool& oldBytesLost) {
    constexpr int ReaderWaits = 5; // 31 ms in all
    for (int attempt = 0;; ++attempt) {
        if (openForWriting(folder)) return failure(FileProblem::Changed);
        HeldFile file(folder, O_RDWR);
        if (file.fd < 0)
            return goneOrTaken(errno) ? failure(FileProblem::Changed) : ioFailure(errno);
        if (file.lease(F_WRLCK) != Lease::Busy)
            return rewriteHeld(file.fd, folder, read, before, after, give, oldBytesLost);
        if (attempt == ReaderWaits) return failure(FileProblem::Changed);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
    }
}

RewriteResult rewriteInPlace(const FolderBeneath& folder, const struct stat& read,
                             const QByteArray& before, const QByteArray& after,
                             const std::optional<KeptAttributes>& give) {
    QByteArray copyName;
    const int copy =
        createTemporary(folder, copyName, 'i' + QByteArray::number(qulonglong(read.st_ino)) + '-');
    if (copy < 0) return ioFailure(errno);
    const bool copied = writeAllAt(copy, before, 0) && ::fsync(copy) == 0;
    if (!copied) {
        const int copyErrno = errno;
        ::unlinkat(folder.fd(), copyName.constData(), 0);
        ::close(copy);
        return ioFailure(copyErrno);
    }
    bool oldBytesLost = false;
    const RewriteResult result = writeInPlace(folder, read, before, after, give, oldBytesLost);
    if (!oldBytesLost) ::unlinkat(folder.fd(), copyName.constData(), 0);
    ::close(copy);
    return result;
}

} // namespace

struct RewriteGroup::Rewrite {
    FolderBeneath folder;
    struct stat read {};
    QByteArray before; // the original bytes, for every step before the replacement
    QByteArray after;  // kept only for a file rewritten in place
    QByteArray tempName;
    int fd = -1; // open, so locked, until the temporary is renamed or removed
    bool inPlace = false;
    std::optional<KeptAttributes> give;
    RewriteResult result;

    void discardTemporary() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!tempName.isEmpty()) ::unlinkat(folder.fd(), tempName.constData(), 0);
        tempName.clear();
    }

    RewriteResult replace();
    RewriteResult renameOver();
    bool exchange() const;
    bool tempNameHolds(const struct stat& file) const;
    void removeTempName();
};

// The file read is held open, its bytes checked under a lease, and the temporary then exchanged
// with it rather than renamed over it: an exchange needs both names, so a file deleted meanwhile
// is never brought back, and the file read stays under the temporary's name until it is known
// that nobody wrote to it. A writer that opened it before the exchange (its open waited on the
// lease) or wrote to it since gets it back in its place, and the file is left as changed.
RewriteResult RewriteGroup::Rewrite::replace() {
    HeldFile old(folder, O_RDONLY);
    if (old.fd < 0) return goneOrTaken(errno) ? failure(FileProblem::Changed) : ioFailure(errno);
    struct stat checked {};
    // A writer that has the file open, or holds its flock, may write at any moment: it wins.
    const Lease lease = old.lease(F_RDLCK);
    if (lease == Lease::Busy || ::flock(old.fd, LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(old.fd, &checked) != 0 || !sameFileUnchanged(read, checked) ||
        !sameOwnerAndMode(read, checked) || checked.st_nlink == 0 || !holdsExactly(old.fd, before))
        return failure(FileProblem::Changed);
    inReplaceWindow(folder);
    if (!exchange()) {
        if (errno == ENOENT) return failure(FileProblem::Changed);
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return ioFailure(errno);
        return renameOver();
    }
    const bool intact = tempNameHolds(read) && !(lease == Lease::Held && writerWaits(old.fd));
    old.letGo();
    if (intact && !changedSince(checked, old.fd)) {
        removeTempName();
        return {};
    }
    // Back as it was: the temporary's name holds the new bytes again, removed with it.
    if (!exchange()) {
        const int error = errno;
        // Its name deleted since the exchange: its owner wanted it gone. Otherwise the
        // temporary's name keeps the file read, a writer's bytes and all.
        if (error == ENOENT && tempNameHolds(read))
            removeTempName();
        else
            tempName.clear();
        return error == ENOENT ? failure(FileProblem::Changed) : ioFailure(error);
    }
    return failure(FileProblem::Changed);
}

// Where names cannot be exchanged: renamed over the file, once its name is seen to hold it.
RewriteResult RewriteGroup::Rewrite::renameOver() {
    struct stat now {};
    if (::fstatat(folder.fd(), folder.name().constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFileUnchanged(read, now))
        return failure(FileProblem::Changed);
    if (::renameat(folder.fd(), tempName.constData(), folder.fd(), folder.name().constData()) != 0)
        return ioFailure(errno);
    tempName.clear();
    return {};
}

bool RewriteGroup::Rewrite::exchange() const {
    return ::renameat2(folder.fd(), tempName.constData(), folder.fd(), folder.name().constData(),
                       RENAME_EXCHANGE) == 0;
}

bool RewriteGroup::Rewrite::tempNameHolds(const struct stat& file) const {
    struct stat now {};
    return ::fstatat(folder.fd(), tempName.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameInode(now, file);
}

void RewriteGroup::Rewrite::removeTempName() {
    ::unlinkat(folder.fd(), tempName.constData(), 0);
    tempName.clear();
}

RewriteGroup::RewriteGroup() = default;

RewriteGroup::~RewriteGroup() {
    for (Rewrite& rewrite : m_rewrites)
        rewrite.discardTemporary();
}

qsizetype RewriteGroup::add(FolderBeneath folder, const struct stat& read, const QByteArray& before,
                            const QByteArray& after, const std::optional<KeptAttributes>& give) {
    Rewrite& rewrite = m_rewrites.emplace_back();
    rewrite.folder = std::move(folder);
    rewrite.read = read;
    rewrite.give = give;
    rewrite.before = before;
    m_bytes += before.size();
    if (read.st_nlink > 1) {
        rewrite.inPlace = true;
        rewrite.after = after;
        m_bytes += after.size();
        return size() - 1;
    }
    rewrite.fd = createTemporary(rewrite.folder, rewrite.tempName);
    if (rewrite.fd < 0) {
        rewrite.tempName.clear();
        rewrite.result = ioFailure(errno);
    } else if (!writeAllAt(rewrite.fd, after, 0)) {
        rewrite.result = ioFailure(errno);
    } else if (!keepOwnerAndMode(rewrite.fd, give.value_or(attributesOf(read)), give.has_value())) {
        rewrite.result = failure(FileProblem::OwnerNotKept, errno);
    }
    if (!rewrite.result.ok()) rewrite.discardTemporary();
    return size() - 1;
}

qsizetype RewriteGroup::size() const {
    return qsizetype(m_rewrites.size());
}

QList<int> RewriteGroup::flushAll(const QByteArrayList& flushAlong) {
    QList<int> fds;
    std::vector<Rewrite*> flushed;
    // Asked once per file system in the group: its files hold it mounted meanwhile.
    std::map<dev_t, bool> inMemory;
    for (Rewrite& rewrite : m_rewrites) {
        if (rewrite.inPlace || !rewrite.result.ok()) continue;
        const auto [known, added] = inMemory.try_emplace(rewrite.read.st_dev, false);
        if (added) known->second = inMemoryOnly(rewrite.fd);
        if (known->second) continue;
        fds.append(rewrite.fd);
        flushed.push_back(&rewrite);
    }
    const QList<int> errors = flushTogether(fds, flushAlong);
    for (qsizetype i = 0; i < fds.size(); ++i) {
        if (!errors[i]) continue;
        flushed[std::size_t(i)]->result = ioFailure(errors[i]);
        flushed[std::size_t(i)]->discardTemporary();
    }
    return errors.mid(fds.size());
}

void RewriteGroup::stopRefused(const QList<int>& flushedAlong, const BeforeReplace& beforeReplace) {
    if (!beforeReplace) return;
    QList<RewriteResult> wanted = results();
    beforeReplace(flushedAlong, wanted);
    for (std::size_t i = 0; i < m_rewrites.size(); ++i) {
        Rewrite& rewrite = m_rewrites[i];
        if (!rewrite.result.ok() || wanted[qsizetype(i)].ok()) continue;
        rewrite.result = wanted[qsizetype(i)];
        rewrite.discardTemporary();
    }
}

void RewriteGroup::replaceAll() {
    for (Rewrite& rewrite : m_rewrites) {
        if (!rewrite.result.ok()) continue;
        if (rewrite.inPlace) {
            rewrite.result = rewriteInPlace(rewrite.folder, rewrite.read, rewrite.before,
                                            rewrite.after, rewrite.give);
            continue;
        }
        rewrite.result = rewrite.replace();
        rewrite.discardTemporary();
    }
}

QList<RewriteResult> RewriteGroup::results() const {
    QList<RewriteResult> results;
    results.reserve(size());
    for (const Rewrite& rewrite : m_rewrites)
        results.append(rewrite.result);
    return results;
}

QList<RewriteResult> RewriteGroup::commit(const QByteArrayList& flushAlong,
                                          const BeforeReplace& beforeReplace) {
    const QList<int> flushedAlong = flushAll(flushAlong);
    stopRefused(flushedAlong, beforeReplace);
    if (auto hook = beforeReplaceHook.load())
        for (const Rewrite& rewrite : m_rewrites)
            if (!rewrite.inPlace && rewrite.result.ok())
                hook(pathIn(rewrite.folder, rewrite.tempName));
    replaceAll();
    // Each result says whether its file now holds the new bytes.
    QList<RewriteResult> done = results();
    m_rewrites.clear();
    m_bytes = 0;
    return done;
}

RewriteResult rewriteFile(FolderBeneath folder, const struct stat& read, const QByteArray& before,
                          const QByteArray& after, const std::optional<KeptAttributes>& give) {
    RewriteGroup group;
    group.add(std::move(folder), read, before, after, give);
    return group.commit().first();
}

void setBeforeReplaceHook(void (*hook)(const QByteArray& tempPath)) {
    beforeReplaceHook = hook;
}

void setReplaceWindowHook(void (*hook)(const QByteArray& path)) {
    replaceWindowHook = hook;
}

} // namespace pw
