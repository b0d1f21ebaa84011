#include "history/Prune.h"

#include "history/BackupStore.h"
#include "history/JobList.h"
#include "history/Journal.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <unistd.h>

namespace pw {

namespace {

constexpr qint64 YoungObjectSeconds = 3600;

struct StoredObject {
    QString path;
    QByteArray sha;
    qint64 size;
    QDateTime modified;
};

QList<StoredObject> storedObjects(const BackupStore& store) {
    QList<StoredObject> objects;
    QDirIterator it(QFile::decodeName(store.objectsFolder()), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (info.isSymLink()) continue;
        objects.append({info.filePath(), QFile::encodeName(info.fileName()), info.size(),
                        info.lastModified()});
    }
    return objects;
}

// The jobs to drop from records, newest first in jobs, so the rest fits the limits.
QSet<QByteArray> droppedJobs(const QList<JournalRecord>& records,
                             const QHash<QByteArray, qint64>& objectSize,
                             const PruneLimits& limits) {
    QSet<QByteArray> dropped;
    const QList<JobSummary> jobs = summarizeJobs(records); // newest first
    if (limits.olderThan)
        for (const JobSummary& job : jobs)
            if (job.start < *limits.olderThan) dropped.insert(job.id);
    if (!limits.maxBytes) return dropped;
    // The store's size as the kept jobs need it: their backups and their records.
    qint64 size = 0;
    QHash<QByteArray, int> uses;
    for (const JournalRecord& r : records)
        if (!dropped.contains(r.job)) {
            size += journalLine(r).size() + 1;
            if (uses[r.sha256]++ == 0) size += objectSize.value(r.sha256);
        }
    for (auto job = jobs.crbegin(); job != jobs.crend() && size > *limits.maxBytes; ++job) {
        if (dropped.contains(job->id)) continue;
        dropped.insert(job->id);
        for (const JournalRecord& r : records)
            if (r.job == job->id) {
                size -= journalLine(r).size() + 1;
                if (--uses[r.sha256] == 0) size -= objectSize.value(r.sha256);
            }
    }
    return dropped;
}

} // namespace

PruneResult pruneHistory(const QByteArray& folder, const PruneLimits& limits) {
    // No job is between keeping an original and writing its record while this is held, so the
    // journal names every object in use.
    const StoreLock lock(folder, StoreLock::Exclusive);
    PruneResult result;
    const Journal journal(folder);
    const BackupStore store(folder);
    const QList<StoredObject> objects = storedObjects(store);
    QHash<QByteArray, qint64> objectSize;
    for (const StoredObject& o : objects)
        objectSize.insert(o.sha, o.size);

    QSet<QByteArray> needed;
    const auto prune =
        [&](const QList<JournalRecord>& records) -> std::optional<QList<JournalRecord>> {
        const QSet<QByteArray> dropped = droppedJobs(records, objectSize, limits);
        QList<JournalRecord> kept = records;
        kept.removeIf([&](const JournalRecord& r) { return dropped.contains(r.job); });
        for (const JournalRecord& r : kept)
            needed.insert(r.sha256);
        result.jobsRemoved = int(dropped.size());
        if (dropped.isEmpty()) return std::nullopt;
        return kept;
    };
    if ((result.error = journal.rewrite(prune))) {
        result.jobsRemoved = 0;
        return result;
    }

    // A process of an older version keeps its backups without the lock: young objects stay.
    const QDateTime youngest = QDateTime::currentDateTimeUtc().addSecs(-YoungObjectSeconds);
    for (const StoredObject& o : objects) {
        if (needed.contains(o.sha)) continue;
        if (o.modified > youngest) {
            ++result.youngKept;
            continue;
        }
        if (QFile::remove(o.path)) {
            ++result.objectsRemoved;
            result.bytesFreed += o.size;
        }
    }
    return result;
}

} // namespace pw
