/*
 * Derives per-job views from journal records in write order. summarizeJobs groups records by job
 * id, taking start, origin and folder from each job's first record and counting files and removed
 * bytes. lastUnrestoredJob matches restore records against the rewrites they undid to find the
 * newest job with a file not yet put back, and recordsOfJob filters one job's records.
 */
#include "history/JobList.h"

#include "history/HistoryJob.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace pw {

QList<JobSummary> summarizeJobs(const QList<JournalRecord>& records) {
    QList<JobSummary> jobs;
    // index maps a job id to its position in jobs, so each record finds its summary with one
    // lookup and summaries keep first-appearance order until the sort.
    QHash<QByteArray, qsizetype> index;
    for (const JournalRecord& r : records) {
        auto found = index.constFind(r.job);
        if (found == index.constEnd()) {
            found = index.insert(r.job, jobs.size());
            jobs.append({r.job, r.time, r.origin, r.folder, 0, 0});
        }
        JobSummary& job = jobs[*found];
        ++job.files;
        job.removedBytes += r.removedBytes;
    }
    // Jobs of several processes interleave in the journal: order by start, newest first.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const JobSummary& a, const JobSummary& b) { return a.start > b.start; });
    return jobs;
}

std::optional<JobSummary> lastUnrestoredJob(const QList<JournalRecord>& records) {
    QSet<QByteArray> putBack; // job and path of every file a restore put back
    for (const JournalRecord& r : records)
        if (!r.restores.isEmpty()) putBack.insert(r.restores + '\0' + r.path);
    QSet<QByteArray> unrestored;
    for (const JournalRecord& r : records)
        if (r.restores.isEmpty() && !putBack.contains(r.job + '\0' + r.path))
            unrestored.insert(r.job);
    // summarizeJobs returns newest first, so the first match is the newest; jobs whose origin is a
    // restore are skipped by origin.
    for (const JobSummary& job : summarizeJobs(records))
        if (job.origin != origin::Restore && unrestored.contains(job.id)) return job;
    return std::nullopt;
}

QList<JournalRecord> recordsOfJob(const QList<JournalRecord>& records, const QByteArray& job) {
    QList<JournalRecord> out;
    for (const JournalRecord& r : records)
        if (r.job == job) out.append(r);
    return out;
}

} // namespace pw
