/*
 * Turns journal records into single JSON lines and back, and keeps the journal file consistent
 * while several processes write to it. An append builds every line first, then takes the file's
 * exclusive lock, reopening if a prune swapped the file. Under the lock it cuts any torn tail,
 * writes once and flushes, truncating back on failure. Reading splits the file into lines, skips
 * or resynchronises torn ones, and lets each withdrawn copy cancel the latest live copy with the
 * same job, path and hashes. rewrite holds the same lock while it reads, changes and renames a new
 * file into place.
 */
#include "history/Journal.h"

#include "history/BackupStore.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pw {

namespace {

bool isUtf8(const QByteArray& bytes) {
    // Stateless: the buffer is judged on its own, and an invalid or truncated sequence sets
    // hasError.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

void putBytes(QJsonObject& object, const QString& key, const QByteArray& bytes) {
    // The plain string is always written. Bytes that are not UTF-8, which fromUtf8 alters, are
    // also stored exactly under key_base64.
    object[key] = QString::fromUtf8(bytes);
    if (!isUtf8(bytes)) object[key + "_base64"] = QString::fromLatin1(bytes.toBase64());
}

QByteArray getBytes(const QJsonObject& object, const QString& key) {
    // The exact base64 copy wins when present, since the plain string may hold replacement
    // characters.
    const QJsonValue exact = object[key + "_base64"];
    if (exact.isString()) return QByteArray::fromBase64(exact.toString().toLatin1());
    return object[key].toString().toUtf8();
}

// The journal opened for appending (fd, when open already, is tried first) and locked, and
// still the one at its path (a prune may have replaced it between the open and the lock).
int openLocked(const QByteArray& path, int fd = -1) {
    // Each time flock, a stat, or the inode and device check fails, the fd is closed and the path
    // reopened, the kept-open fd included; after 10 misses errno is set to EAGAIN.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (fd < 0) fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        struct stat open {
        }, named{};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &open) == 0 &&
            ::stat(path.constData(), &named) == 0 && open.st_ino == named.st_ino &&
            open.st_dev == named.st_dev)
            return fd;
        ::close(fd);
        fd = -1;
    }
    errno = EAGAIN;
    return -1;
}

// Cuts the torn last line a crash left at the end of the journal open as fd, under its lock:
// the journal ends with a line break or is empty. The errno of a failure, 0 on success.
int dropTornTail(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    char last = '\n';
    if (st.st_size == 0) return 0;
    if (::pread(fd, &last, 1, st.st_size - 1) != 1) return errno ? errno : EIO;
    if (last == '\n') return 0;
    // Searches backwards 64 KiB at a time for the last line break and truncates just after it. For
    // a 102400-byte file whose last newline is at offset 90000, the first block (from 36864) finds
    // it and the file is cut to 90001 bytes. With no line break anywhere, the file is truncated to
    // 0.
    constexpr off_t Block = 64 * 1024;
    QByteArray block;
    for (off_t end = st.st_size; end > 0;) {
        const off_t from = std::max<off_t>(0, end - Block);
        block.resize(qsizetype(end - from));
        if (::pread(fd, block.data(), size_t(block.size()), from) != block.size())
            return errno ? errno : EIO;
        if (const qsizetype lineBreak = block.lastIndexOf('\n'); lineBreak >= 0)
            return ::ftruncate(fd, from + lineBreak + 1) == 0 ? 0 : errno;
        end = from;
    }
    return ::ftruncate(fd, 0) == 0 ? 0 : errno;
}

// A line that is not a record may be a torn line with a whole record glued to its end by a
// writer that did not repair the tear: the record is taken from the last opening brace that
// starts one.
std::optional<JournalRecord> resynchronise(const QByteArray& line) {
    // Tries at most the last 4 opening-brace positions. A position of 0 stops the search, since
    // that is the whole line, already found unparsable.
    constexpr int Attempts = 4;
    qsizetype from = line.size();
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        from = line.lastIndexOf("{\"", from - 1);
        if (from <= 0) return std::nullopt;
        if (auto record = parseJournalLine(line.mid(from))) return record;
    }
    return std::nullopt;
}

QByteArray withdrawalKey(const JournalRecord& r) {
    // A withdrawn copy is matched to its record by job, path and both hashes only; time and the
    // other fields are not compared.
    return r.job + '\0' + r.path + '\0' + r.sha256 + '\0' + r.newSha256;
}

} // namespace

QByteArray journalLine(const JournalRecord& r) {
    QJsonObject o;
    // Written in UTC with milliseconds; parseJournalLine rejects a line whose time does not parse.
    o["time"] = r.time.toUTC().toString(Qt::ISODateWithMs);
    o["job"] = QString::fromUtf8(r.job);
    o["origin"] = QString::fromUtf8(r.origin);
    putBytes(o, "folder", r.folder);
    putBytes(o, "root", r.root);
    o["root_device"] = qint64(r.rootDevice); // the bits kept, whatever the sign
    o["root_inode"] = qint64(r.rootInode);
    putBytes(o, "path", r.path);
    o["sha256"] = QString::fromLatin1(r.sha256);
    o["size"] = r.size;
    o["mode"] = qint64(r.mode);
    o["uid"] = qint64(r.uid);
    o["gid"] = qint64(r.gid);
    o["mtime"] = r.mtimeSec;
    o["mtime_nsec"] = r.mtimeNsec;
    o["new_sha256"] = QString::fromLatin1(r.newSha256);
    o["new_size"] = r.newSize;
    // removed_base64 is written only when some entry is not UTF-8, and then for every entry, so
    // its indexes line up with removed.
    QJsonArray removed, exact;
    bool allUtf8 = true;
    for (const QByteArray& text : r.removed) {
        const QByteArray kept = text.left(JournalRecord::RemovedCap);
        removed.append(QString::fromUtf8(kept));
        exact.append(QString::fromLatin1(kept.toBase64()));
        allUtf8 = allUtf8 && isUtf8(kept);
    }
    o["removed"] = removed;
    if (!allUtf8) o["removed_base64"] = exact;
    o["removed_bytes"] = r.removedBytes;
    // restores and withdrawn are omitted when empty or false; parsing reads their absence as those
    // defaults.
    if (!r.restores.isEmpty()) o["restores"] = QString::fromUtf8(r.restores);
    if (r.withdrawn) o["withdrawn"] = true;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<JournalRecord> parseJournalLine(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    // A line counts as a record only as a JSON object with a valid time, a job, a path and two
    // 64-character hashes.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    JournalRecord r;
    r.time = QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs);
    r.job = o["job"].toString().toUtf8();
    r.path = getBytes(o, "path");
    r.sha256 = o["sha256"].toString().toLatin1();
    r.newSha256 = o["new_sha256"].toString().toLatin1();
    if (!r.time.isValid() || r.job.isEmpty() || r.path.isEmpty() || r.sha256.size() != 64 ||
        r.newSha256.size() != 64)
        return std::nullopt;
    r.origin = o["origin"].toString().toUtf8();
    r.folder = getBytes(o, "folder");
    r.root = getBytes(o, "root");
    r.rootDevice = quint64(o["root_device"].toInteger());
    r.rootInode = quint64(o["root_inode"].toInteger());
    r.size = o["size"].toInteger();
    r.mode = quint32(o["mode"].toInteger());
    r.uid = quint32(o["uid"].toInteger());
    r.gid = quint32(o["gid"].toInteger());
    r.mtimeSec = o["mtime"].toInteger();
    r.mtimeNsec = o["mtime_nsec"].toInteger();
    r.newSize = o["new_size"].toInteger();
    const QJsonArray exact = o["removed_base64"].toArray();
    const QJsonArray removed = o["removed"].toArray();
    // Each removed entry takes its base64 copy when the exact array has one at that index,
    // otherwise its UTF-8 text.
    for (qsizetype i = 0; i < removed.size(); ++i)
        r.removed.append(i < exact.size() ? QByteArray::fromBase64(exact[i].toString().toLatin1())
                                          : removed[i].toString().toUtf8());
    r.removedBytes = o["removed_bytes"].toInteger();
    r.restores = o["restores"].toString().toUtf8();
    r.withdrawn = o["withdrawn"].toBool();
    return r;
}

Journal::~Journal() {
    if (m_appendFd >= 0) ::close(m_appendFd);
}

int Journal::append(const QList<JournalRecord>& records) const {
    // An empty list neither opens nor locks the journal.
    if (records.isEmpty()) return 0;
    QByteArray lines;
    for (const JournalRecord& record : records)
        lines += journalLine(record) + '\n';
    // Folders are made only before the first open; later appends reuse the kept fd.
    if (m_appendFd < 0)
        if (const int error = makeFolders(m_folder)) return error;
    m_appendFd = openLocked(path(), m_appendFd);
    if (m_appendFd < 0) return errno;
    // One write under the lock: readers and other writers never see two records mixed. What a
    // failed write left is cut off again, so the next record starts a line of its own.
    struct stat st {};
    // st is taken after the torn tail is cut, so a failed write truncates back to the last whole
    // line. The errno of the first failure is returned, EIO when errno is 0.
    int error = dropTornTail(m_appendFd);
    if (!error && ::fstat(m_appendFd, &st) != 0) error = errno;
    if (!error && (!writeAll(m_appendFd, lines) || ::fdatasync(m_appendFd) != 0)) {
        error = errno ? errno : EIO;
        if (::ftruncate(m_appendFd, st.st_size) == 0) ::fdatasync(m_appendFd);
    }
    ::flock(m_appendFd, LOCK_UN);
    return error;
}

// Taken by value, so each copy is marked withdrawn without changing the caller's list.
int Journal::withdraw(QList<JournalRecord> records) const {
    for (JournalRecord& record : records)
        record.withdrawn = true;
    return append(records);
}

JournalContents parseJournal(const QByteArray& bytes) {
    JournalContents contents;
    // written maps each withdrawal key to the indexes of its live copies, oldest first. A
    // withdrawn line voids the newest live copy, so a record written twice and withdrawn once
    // keeps one copy; a withdrawn line with no live copy is dropped.
    QHash<QByteArray, QList<qsizetype>> written; // where each record's copies are
    QList<bool> voided;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        std::optional<JournalRecord> record = parseJournalLine(line);
        if (!record) {
            // Counted even when the glued record is then recovered.
            ++contents.skipped;
            if (!(record = resynchronise(line))) continue;
        }
        QList<qsizetype>& copies = written[withdrawalKey(*record)];
        if (record->withdrawn) {
            if (!copies.isEmpty()) voided[copies.takeLast()] = true;
            continue;
        }
        copies.append(contents.records.size());
        contents.records.append(std::move(*record));
        voided.append(false);
    }
    // Removing from the end keeps the indexes still to visit valid.
    for (qsizetype i = contents.records.size() - 1; i >= 0; --i)
        if (voided[i]) contents.records.removeAt(i);
    return contents;
}

JournalContents Journal::read() const {
    QFile file(QFile::decodeName(path()));
    // A journal that cannot be opened, missing or not, reads as empty.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return parseJournal(file.readAll());
}

int Journal::rewrite(const Change& change) const {
    // read() opens the file again without locking, so this lock does not block it. Appends wait
    // until the lock is closed, then find that the path names the new file and reopen it.
    const int lock = openLocked(path());
    if (lock < 0) return errno;
    const std::optional<QList<JournalRecord>> changed = change(read().records);
    if (!changed) {
        ::close(lock);
        return 0;
    }
    // The temporary lies beside the journal, so the rename stays on one file system.
    QByteArray temp = path() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        QByteArray all;
        for (const JournalRecord& record : *changed)
            all += journalLine(record) + '\n';
        if (!writeAll(fd, all) || ::fsync(fd) != 0) error = errno ? errno : EIO;
        ::close(fd);
        // Renamed only after fsync, so the new journal is whole under its name; on any failure the
        // temporary is removed and the old journal stays.
        if (!error && ::rename(temp.constData(), path().constData()) != 0) error = errno;
        if (error) ::unlink(temp.constData());
    }
    ::close(lock);
    // The folder is flushed so that the rename itself survives a crash.
    if (!error) syncFolder(m_folder);
    return error;
}

} // namespace pw
