/*
 * Builds and writes the journal side of a job's rewrites. Each HistoryJob carries one job id,
 * origin and folder into every record it makes, keeps originals through its BackupStore, and
 * appends or withdraws records through its Journal. commitJournaled wraps commitBackedUp with a
 * callback that writes the records of the successful rewrites in one append. It then withdraws the
 * records of those recorded rewrites whose final result is not ok.
 */
#include "history/HistoryJob.h"

#include "history/HistoryLocation.h"
#include "search/TargetSearch.h"

#include <QDateTime>

#include <atomic>
#include <unistd.h>

namespace pw {

// The atomic counter is shared by every job of the process, so two jobs that one process starts in
// the same second still differ in their last part, which the seconds-resolution time alone would
// not ensure.
QByteArray newJobId() {
    static std::atomic<int> counter{0};
    return QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss").toLatin1() + '-' +
           QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(++counter);
}

HistoryJob::HistoryJob(QByteArray origin, QByteArray folder)
    : HistoryJob(historyFolder(), std::move(origin), std::move(folder)) {}

HistoryJob::HistoryJob(QByteArray storeFolder, QByteArray origin, QByteArray folder)
    : m_storeFolder(std::move(storeFolder))
    , m_origin(std::move(origin))
    , m_folder(std::move(folder))
    , m_id(newJobId())
    , m_store(m_storeFolder)
    , m_journal(m_storeFolder) {}

// The errno that keep() returns is dropped here; the caller gets no result.
void HistoryJob::keepOriginalApart(const QByteArray& before, const QByteArray& sha) {
    m_store.keep(before, sha);
}

JournalRecord HistoryJob::rewriteRecord(const RootFolder& root, const QByteArray& path,
                                        const struct stat& before, const QByteArray& sha,
                                        const QByteArray& newSha, qint64 newSize,
                                        const QList<QByteArray>& removed) const {
    JournalRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.job = m_id;
    r.origin = m_origin;
    r.folder = m_folder;
    // Restore runs from any folder: the journal names files by full path.
    r.root = ExpandPath(root.path);
    r.rootDevice = root.device;
    r.rootInode = root.inode;
    r.path = ExpandPath(path);
    r.sha256 = sha;
    // Size, permission bits (07777 keeps setuid, setgid, sticky and rwx but not the file type),
    // owner and mtime all come from before, the status of the original.
    r.size = before.st_size;
    r.mode = before.st_mode & 07777;
    r.uid = before.st_uid;
    r.gid = before.st_gid;
    r.mtimeSec = before.st_mtim.tv_sec;
    r.mtimeNsec = before.st_mtim.tv_nsec;
    r.newSha256 = newSha;
    r.newSize = newSize;
    r.restores = m_restoredJob;
    // Each removed text is capped at RemovedCap bytes in the record, while removedBytes sums the
    // full lengths: texts of 5000 and 10 bytes give entries of 4096 and 10 bytes and removedBytes
    // 5010.
    for (const QByteArray& text : removed) {
        r.removed.append(text.left(JournalRecord::RemovedCap));
        r.removedBytes += text.size();
    }
    return r;
}

int HistoryJob::record(const QList<JournalRecord>& records) {
    return m_journal.append(records);
}

int HistoryJob::withdraw(const QList<JournalRecord>& records) {
    return m_journal.withdraw(records);
}

JournaledCommit commitJournaled(RewriteGroup& group, std::optional<BackupBatch>& backup,
                                const QByteArrayList& shas, HistoryJob* history,
                                const std::function<JournalRecord(qsizetype i)>& recordOf) {
    JournaledCommit commit;
    QList<JournalRecord> records;
    QList<qsizetype> recorded;
    // Records only the ok rewrites, in one append. If that append fails, each of them becomes
    // NoBackup with the errno and is listed as unrecorded, and records and recorded are emptied,
    // so the withdrawal below finds none of them.
    const auto recordFirst = [&](QList<RewriteResult>& results) {
        for (qsizetype i = 0; i < results.size(); ++i)
            if (results[i].ok()) {
                records.append(recordOf(i));
                recorded.append(i);
            }
        if (records.isEmpty()) return;
        if (const int error = history->record(records)) {
            for (const qsizetype i : recorded)
                results[i] = {FileProblem::NoBackup, error};
            commit.unrecorded = QSet<qsizetype>(recorded.cbegin(), recorded.cend());
            records.clear();
            recorded.clear();
        }
    };
    // Without history no callback is passed, so recorded stays empty and history is never
    // dereferenced below.
    commit.results =
        commitBackedUp(group, backup, shas, history ? RecordFirst(recordFirst) : RecordFirst());
    // A recorded rewrite that did not happen after all (its file changed meanwhile) is void.
    QList<JournalRecord> undone;
    // records[r] is the record of rewrite recorded[r], since recordFirst appends to both lists
    // together.
    for (qsizetype r = 0; r < recorded.size(); ++r)
        if (!commit.results[recorded[r]].ok()) undone.append(records[r]);
    if (!undone.isEmpty()) history->withdraw(undone);
    return commit;
}

} // namespace pw
