#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <chrono>
#include <optional>

#include <sys/stat.h>

namespace pw {

// The SHA-256 of bytes, as 64 lower-case hex digits.
QByteArray sha256Hex(const QByteArray& bytes);

// An object read back: its bytes, or why there are none.
struct ObjectRead {
    std::optional<QByteArray> bytes;
    QByteArray problem; // "its backup is missing from the store", ...
};

// Original bytes kept by their SHA-256 under folder/objects/xx/<hash>, so identical originals
// are stored once. An object that exists under its name is complete: a copy is written to a
// temporary file, flushed, then renamed into place and its folder flushed. Readable by the owner
// only, since the store holds copies of files such as configuration with passwords. Originals
// are kept by a BackupBatch; keep() is a batch of one.
class BackupStore {
public:
    explicit BackupStore(QByteArray folder)
        : m_folder(std::move(folder)) {}
    const QByteArray& folder() const { return m_folder; }

    // Stores bytes, whose hash is sha, flushed (nothing to write when the object exists). The
    // errno of the failure, 0 on success.
    int keep(const QByteArray& bytes, const QByteArray& sha) const;
    // The bytes of an object, opened as web files are (a regular file, never through a link,
    // never blocking on a FIFO or reading a device), of exactly size bytes when size is given
    // (the size recorded for the original: any other is damage, and no more is read), and
    // checked against their hash.
    ObjectRead fetch(const QByteArray& sha, qint64 size = -1) const;
    // The same, none when missing or damaged.
    std::optional<QByteArray> read(const QByteArray& sha) const { return fetch(sha).bytes; }
    bool contains(const QByteArray& sha) const;
    // A crash between keeping an original as a second name of its file and replacing the file
    // leaves the object sharing the file: the object gets a copy of its own (the file's bytes,
    // whose hash is sha), so the file is replaced, not rewritten in place under the store's name.
    // True when it did; the file's status has changed then.
    bool separate(const struct stat& file, const QByteArray& bytes, const QByteArray& sha) const;
    QByteArray objectPath(const QByteArray& sha) const;
    QByteArray objectsFolder() const { return m_folder + "/objects"; }

    // Removes the temporary copies (".object-*") that a process which died while storing left in
    // the object folders: those untouched for olderThan and locked by no one (a live batch has
    // its copies renamed into place within one commit). The paths removed.
    QByteArrayList sweepTemporaries(std::chrono::seconds olderThan = std::chrono::hours(1)) const;

private:
    QByteArray m_folder;
};

// Keeps prune from deleting an object that a job is about to refer to: a job holds the store's
// lock shared from keeping its first original until its records are in the journal, and prune
// holds it exclusively while it chooses and deletes objects. Blocks until granted; a store whose
// lock file cannot be made is used unlocked, as an older version would.
class StoreLock {
public:
    enum Mode { Shared, Exclusive };
    StoreLock(const QByteArray& storeFolder, Mode mode);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int m_fd = -1;
};

// Creates folder and its parents (mode 0700 for the ones made); the errno, 0 on success.
int makeFolders(const QByteArray& folder);
// Flushes a folder's entries (a rename or a new name in it) to disk.
void syncFolder(const QByteArray& folder);

// Tests only: makes every backup fail with errnum before writing (0 switches it off).
void setBackupFailureForTests(int errnum);
int backupFailureForTests();

} // namespace pw
