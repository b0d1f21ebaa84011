/*
 * Keeps backup originals as content-addressed objects at objects/<first two hex digits>/<sha>,
 * where sha is the lower-case hex SHA-256 of the bytes. Writes go through BackupBatch, even the
 * single-object keep, while fetch reads an object back and checks its size and its hash.
 * sweepTemporaries removes the temporary copies that dead processes left behind, and StoreLock
 * holds an flock on store.lock, shared by batches that fill the store. A failure injected by tests
 * is exposed to BackupBatch::keep through backupFailureForTests.
 */
#include "history/BackupStore.h"

#include "history/BackupBatch.h"
#include "platform/BeneathRoot.h"
#include "platform/RegularFile.h"

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pw {

namespace {

// The errno tests inject, 0 for none; atomic because any thread may read it.
std::atomic<int> injectedFailure{0};

// What BackupBatch names a copy until it is on disk.
const QByteArray TemporaryPrefix = ".object-";

// Only the digits and the lower-case letters a to f pass, so "3F" is rejected.
bool lowerHex(const QByteArray& text) {
    return std::all_of(text.cbegin(), text.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// 64 hex digits, the length of a 32-byte digest.
bool validSha(const QByteArray& sha) {
    return sha.size() == 64 && lowerHex(sha);
}

// A temporary copy left by a dead process: a regular file not written since before,
// that no one holds locked, and still the file under its name when it goes.
bool removeStale(int folderFd, const QByteArray& name, time_t before) {
    // O_NOFOLLOW refuses a symbolic link under the name, and O_NONBLOCK keeps the open from
    // waiting on a FIFO.
    const int fd =
        ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat held {
    }, named{};
    // The checks run in order: a regular file, last written before the cutoff, whose lock is taken
    // without waiting, and whose name still refers to the opened inode; a file put under the name
    // in between is kept.
    const bool stale = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                       held.st_mtim.tv_sec < before && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                       named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    // The lock taken above is released by the close, after the unlink.
    const bool removed = stale && ::unlinkat(folderFd, name.constData(), 0) == 0;
    ::close(fd);
    return removed;
}

} // namespace

QByteArray sha256Hex(const QByteArray& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
             digest);
    // 32 digest bytes become 64 lower-case hex characters, the form validSha accepts.
    return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex();
}

int makeFolders(const QByteArray& folder) {
    struct stat st {};
    // An existing path that is not a folder gives ENOTDIR.
    if (::stat(folder.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const qsizetype slash = folder.lastIndexOf('/');
    // Parents are made first, so "/a/b" makes "/a" and then "/a/b"; a slash at index 0 stops the
    // recursion at the root.
    if (slash > 0)
        if (const int error = makeFolders(folder.left(slash))) return error;
    // EEXIST is accepted, because another process may create the folder between the stat and the
    // mkdir.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

void syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Open and fsync errors are not reported to the caller.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

QByteArray BackupStore::objectPath(const QByteArray& sha) const {
    // For example, sha "3fa9…" maps to objects/3f/3fa9….
    return objectsFolder() + '/' + sha.left(2) + '/' + sha;
}

bool BackupStore::contains(const QByteArray& sha) const {
    struct stat st {};
    // A symbolic link or a folder under the object's name does not count as stored.
    return validSha(sha) && ::lstat(objectPath(sha).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool BackupStore::separate(const struct stat& file, const QByteArray& bytes,
                           const QByteArray& sha) const {
    struct stat object {};
    // True only when the file is a second name of its own object (same device and inode, at least
    // two links) and a separate copy was then stored, which replaces the shared object.
    if (file.st_nlink < 2 || !validSha(sha) || ::lstat(objectPath(sha).constData(), &object) != 0 ||
        object.st_dev != file.st_dev || object.st_ino != file.st_ino)
        return false;
    return keep(bytes, sha) == 0;
}

int BackupStore::keep(const QByteArray& bytes, const QByteArray& sha) const {
    // A batch of one: the object is staged and flushed at once, and the answer is that hash's
    // errno, or 0.
    BackupBatch batch(m_folder);
    if (const int error = batch.keep(bytes, sha)) return error;
    return batch.flush().value(sha, 0);
}

ObjectRead BackupStore::fetch(const QByteArray& sha, qint64 size) const {
    if (!validSha(sha)) return {std::nullopt, "its backup's name in the journal is not a SHA-256"};
    const FolderBeneath folder = FolderBeneath::open(objectsFolder(), objectPath(sha));
    RegularFile file =
        folder.isOpen() ? RegularFile::open(folder.fd(), folder.name()) : RegularFile();
    const FileProblem problem = folder.isOpen() ? file.problem() : folder.problem();
    if (problem == FileProblem::Missing)
        return {std::nullopt, "its backup is missing from the store"};
    if (!file.isOpen())
        return {std::nullopt,
                "its backup in the store cannot be used: " +
                    describe(problem, folder.isOpen() ? file.error() : folder.error())};
    const auto damaged = [](const QByteArray& why) {
        return ObjectRead{std::nullopt, "its backup in the store is damaged: " + why};
    };
    // A negative size means none was recorded, so the size check is skipped and the read is capped
    // at RegularFile::MaxSize.
    if (size >= 0 && file.status().st_size != size)
        return damaged(QByteArray::number(qint64(file.status().st_size)) + " bytes, not the " +
                       QByteArray::number(size) + " recorded");
    QByteArray bytes;
    if (!file.readAll(bytes, size >= 0 ? size : RegularFile::MaxSize))
        return {std::nullopt, "its backup in the store cannot be read: " +
                                  describe(file.problem(), file.error())};
    if (size >= 0 && bytes.size() != size) return damaged("it changed size while being read");
    // The last check: bytes of the right size can still be damaged.
    if (sha256Hex(bytes) != sha) return damaged("its bytes do not match their SHA-256");
    return {std::move(bytes), {}};
}

QByteArrayList BackupStore::sweepTemporaries(std::chrono::seconds olderThan) const {
    QByteArrayList removed;
    const int objects = ::open(objectsFolder().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (objects < 0) return removed;
    // Files last written before now minus olderThan count as stale.
    const time_t before = ::time(nullptr) - time_t(olderThan.count());
    for (const QByteArray& sub : namesInFolder(objects)) {
        // Only two-character lower-case hex subfolders are searched, the shape objectPath makes.
        if (sub.size() != 2 || !lowerHex(sub)) continue;
        const int folder =
            ::openat(objects, sub.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        for (const QByteArray& name : namesInFolder(folder))
            if (name.startsWith(TemporaryPrefix) && removeStale(folder, name, before))
                removed.append(objectsFolder() + '/' + sub + '/' + name);
        ::close(folder);
    }
    ::close(objects);
    return removed;
}

StoreLock::StoreLock(const QByteArray& storeFolder, Mode mode) {
    // If the folder or the lock file cannot be made, the constructor returns without locking.
    if (makeFolders(storeFolder) != 0) return;
    const QByteArray path = storeFolder + "/store.lock";
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    // Waits until the lock is granted, retrying only when a signal interrupts the wait; any other
    // error leaves the store unlocked.
    while (::flock(m_fd, mode == Shared ? LOCK_SH : LOCK_EX) != 0 && errno == EINTR) {
    }
}

StoreLock::~StoreLock() {
    // Closing the descriptor releases the flock.
    if (m_fd >= 0) ::close(m_fd);
}

void setBackupFailureForTests(int errnum) {
    injectedFailure = errnum;
}

int backupFailureForTests() {
    return injectedFailure.load();
}

} // namespace pw
