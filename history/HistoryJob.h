#pragma once

#include "history/BackupBatch.h"
#include "history/BackupStore.h"
#include "history/Journal.h"
#include "platform/BeneathRoot.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace pw {

// What started a job, as the journal names it.
namespace origin {
inline const QByteArray WindowBatch = "window batch";
inline const QByteArray WindowMonitoring = "window monitoring";
inline const QByteArray Clean = "clean";
inline const QByteArray Watch = "watch";
inline const QByteArray Restore = "restore";
} // namespace origin

// The history of one job: each rewrite's original kept in the store, then its journal record
// written, before the file is replaced (see BackupBatch and commitBackedUp). Used by one thread at
// a time.
class HistoryJob {
public:
    // In the store at historyFolder().
    HistoryJob(QByteArray origin, QByteArray folder);
    HistoryJob(QByteArray storeFolder, QByteArray origin, QByteArray folder);

    const QByteArray& id() const { return m_id; }
    const QByteArray& storeFolder() const { return m_storeFolder; }

    // After a replace that did not happen: the stored original becomes a copy of its own, so the
    // file it was a second name of can be written again without touching it.
    void keepOriginalApart(const QByteArray& before, const QByteArray& sha);

    // The journal record of a rewrite from before (the original, hashed to sha) to new bytes,
    // of a file opened beneath root (with the folder it led to, which a restore checks).
    JournalRecord rewriteRecord(const RootFolder& root, const QByteArray& path,
                                const struct stat& before, const QByteArray& sha,
                                const QByteArray& newSha, qint64 newSize,
                                const QList<QByteArray>& removed) const;
    // Before the replaces: their records, in one write. The errno of a failure, 0 on success.
    int record(const QList<JournalRecord>& records);
    // After the replaces: the records of those that did not happen after all.
    int withdraw(const QList<JournalRecord>& records);
    // A restore job names the job whose rewrites it undoes in each of its records.
    void setRestoredJob(QByteArray job) { m_restoredJob = std::move(job); }

private:
    QByteArray m_storeFolder;
    QByteArray m_origin;
    QByteArray m_folder;
    QByteArray m_id;
    QByteArray m_restoredJob;
    BackupStore m_store;
    Journal m_journal;
};

// What a journaled commit did with each rewrite of its group.
struct JournaledCommit {
    QList<RewriteResult> results;
    QSet<qsizetype> unrecorded; // kept in the store, but not done: the record could not be written
    // Whether the original of rewrite i is in the store: one not done must then be kept apart.
    bool originalKept(qsizetype i) const {
        return results[i].problem != FileProblem::NoBackup || unrecorded.contains(i);
    }
};

// Commits group with the originals staged in backup (see commitBackedUp), each rewrite's record,
// made by recordOf(i), in the journal before any file is replaced: a rewrite whose record cannot
// be written is not done (FileProblem::NoBackup), and the record of one that did not happen after
// all is withdrawn. Without history, the group and its backups alone.
JournaledCommit commitJournaled(RewriteGroup& group, std::optional<BackupBatch>& backup,
                                const QByteArrayList& shas, HistoryJob* history,
                                const std::function<JournalRecord(qsizetype i)>& recordOf);

// A new job id: the UTC start time, the process and a counter, e.g. "20261211-120304-4711-1".
QByteArray newJobId();

} // namespace pw
