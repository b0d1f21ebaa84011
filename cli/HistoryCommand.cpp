// The way back: history, restore and prune over the backup store and journal.
#include "cli/CommandParser.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "history/HistoryJob.h"
#include "history/HistoryLocation.h"
#include "history/JobList.h"
#include "history/Prune.h"
#include "history/Restore.h"
#include "platform/RegularFile.h"
#include "search/TargetSearch.h"

#include <algorithm>
#include <cstdio>

namespace pw::cli {

namespace {

// The journal's records, with a word on stderr for the lines that could not be read.
QList<JournalRecord> readJournal(const QByteArray& folder) {
    // Lines the journal could not parse are counted, not fatal: the readable records still come
    // back, and the count is reported against the journal's path.
    const Journal journal(folder);
    JournalContents contents = journal.read();
    if (contents.skipped > 0)
        Output::error(journal.path(), QByteArray::number(contents.skipped) +
                                          " lines could not be read (torn or not records), "
                                          "skipped");
    return std::move(contents.records);
}

QByteArray localTime(const QDateTime& time) {
    // Local time to the second, for the text output; the JSON output uses the ISO form with
    // milliseconds instead.
    return time.toLocalTime().toString("yyyy-MM-dd HH:mm:ss").toLatin1();
}

void printJobs(const Output& out, const QList<JobSummary>& jobs) {
    // Text mode prints one tab-separated line per job, with the folder last; JSON mode prints one
    // object per job with the same fields.
    for (const JobSummary& job : jobs) {
        if (out.json()) {
            out.line(JsonLine()
                         .add("job", job.id)
                         .add("start", job.start.toString(Qt::ISODateWithMs).toUtf8())
                         .add("origin", job.origin)
                         .add("folder", job.folder)
                         .add("files", qint64(job.files))
                         .add("removed_bytes", job.removedBytes));
            continue;
        }
        out.line(job.id + '\t' + localTime(job.start) + '\t' + job.origin + '\t' +
                 QByteArray::number(job.files) + " files\t" + QByteArray::number(job.removedBytes) +
                 " bytes removed\t" + job.folder);
    }
}

void printRecords(const Output& out, const QList<JournalRecord>& records) {
    for (const JournalRecord& r : records) {
        if (out.json()) {
            out.line(JsonLine()
                         .add("job", r.job)
                         .add("time", r.time.toString(Qt::ISODateWithMs).toUtf8())
                         .add("path", r.path)
                         .add("sha256", r.sha256)
                         .add("size", r.size)
                         .add("new_sha256", r.newSha256)
                         .add("new_size", r.newSize)
                         .add("mode", qint64(r.mode))
                         .add("uid", qint64(r.uid))
                         .add("gid", qint64(r.gid))
                         .add("mtime", r.mtimeSec)
                         .add("removed", r.removed));
            continue;
        }
        // In text mode each record is one line with its sizes before and after, followed by one
        // tab-indented line per removed element, passed through escapedLine.
        out.line(localTime(r.time) + '\t' + r.path + '\t' + QByteArray::number(r.size) + " -> " +
                 QByteArray::number(r.newSize) + " bytes");
        for (const QByteArray& text : r.removed)
            out.line('\t' + escapedLine(text));
    }
}

const char* restoreWord(const RestoreReport& report, bool dryRun) {
    // Only Restored gains a would- form in a dry run; Unchanged keeps its word, and NotRestored or
    // any unlisted value reads skipped.
    switch (report.outcome) {
    case RestoreOutcome::Restored:
        return dryRun ? "would-restore" : "restored";
    case RestoreOutcome::Unchanged:
        return "unchanged";
    case RestoreOutcome::NotRestored:
        return "skipped";
    }
    return "skipped";
}

} // namespace

int runHistory(const Invocation& invocation) {
    CommandParser parser(invocation);
    parser.addOutputOptions();
    parser.addPositional("JOB", "Show the files of this job and what was removed.", "[JOB]");
    if (auto status = parser.parse()) return *status;
    const QList<QByteArray> args = parser.positional();
    // One optional JOB: none lists the jobs, one lists that job's records.
    if (args.size() > 1) return parser.usageError("give at most one JOB");
    const Output out(parser.json(), parser.quiet());
    const QList<JournalRecord> records = readJournal(historyFolder());
    if (args.isEmpty()) {
        printJobs(out, summarizeJobs(records));
        return ExitSuccess;
    }
    const QList<JournalRecord> job = recordsOfJob(records, args.first());
    if (job.isEmpty()) {
        Output::error(args.first(), "no such job in the history");
        // An unknown job ends with ExitNothing here, while restore treats the same case as a usage
        // error.
        return ExitNothing;
    }
    printRecords(out, job);
    return ExitSuccess;
}

int runRestore(const Invocation& invocation) {
    CommandParser parser(invocation);
    parser.addOption({"last", "Restore the newest cleaning job not restored yet."});
    parser.addOption({"dry-run", "Change nothing; print what would be restored."});
    parser.addOption({"force", "Also restore files changed since the job rewrote them."});
    parser.addBackupOption();
    parser.addOutputOptions();
    // The first positional is the JOB unless --last is given, in which case every positional is a
    // PATH.
    parser.addPositional("JOB", "The job to undo (see 'history'), unless --last.", "JOB | --last");
    parser.addPositional("PATH", "Only these files of the job.", "[PATH...]");
    if (auto status = parser.parse()) return *status;
    QList<QByteArray> args = parser.positional();
    const bool last = parser.isSet("last");
    if (!last && args.isEmpty()) return parser.usageError("give a JOB or --last");
    // Passing true makes SIGHUP stop a restore just like SIGINT and SIGTERM; if the handlers
    // cannot be installed, the run is refused before the journal is read.
    if (!catchInterrupts(true)) {
        Output::error("restore", "cannot catch SIGINT, SIGTERM and SIGHUP");
        return ExitUsage;
    }
    // A second signal ends the process at once: it must not cut a line in half.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const QByteArray folder = historyFolder();
    const QList<JournalRecord> records = readJournal(folder);
    QByteArray jobId;
    if (last) {
        // When no unrestored job is found, the message tells an empty history apart from one whose
        // jobs are all restored; both end with ExitUsage.
        const std::optional<JobSummary> job = lastUnrestoredJob(records);
        if (!job) {
            Output::error(folder, records.isEmpty() ? "the history holds no job"
                                                    : "every job of the history is restored: "
                                                      "nothing left to restore");
            return ExitUsage;
        }
        jobId = job->id;
    } else {
        // takeFirst removes the JOB, so args keeps only the PATHs.
        jobId = args.takeFirst();
    }
    const QList<JournalRecord> job = recordsOfJob(records, jobId);
    if (job.isEmpty()) {
        Output::error(jobId, "no such job in the history");
        return ExitUsage;
    }

    RestoreOptions options;
    options.dryRun = parser.isSet("dry-run");
    options.force = parser.isSet("force");
    int status = ExitSuccess;
    // Each PATH is expanded and must equal a record path of the job exactly; an unmatched one is
    // reported and makes the final status ExitNothing, but the others still go ahead.
    for (const QByteArray& path : args) {
        const QByteArray full = ExpandPath(path);
        const bool inJob = std::any_of(job.begin(), job.end(),
                                       [&](const JournalRecord& r) { return r.path == full; });
        if (!inJob) {
            Output::error(path, "not rewritten by job " + jobId);
            status = ExitNothing;
            continue;
        }
        options.paths.append(full);
    }
    // When PATHs were given and none belongs to the job, nothing is restored; with no PATH at all,
    // options.paths stays empty and the call goes ahead.
    if (!args.isEmpty() && options.paths.isEmpty()) return status;

    std::shared_ptr<HistoryJob> history;
    // A dry run or --no-backup writes no history job; otherwise the restore is recorded as a new
    // job with origin Restore and the folder of the job's first record, linked to the job it
    // undoes.
    if (!options.dryRun && !parser.isSet("no-backup"))
        history = std::make_shared<HistoryJob>(folder, origin::Restore, job.first().folder);
    if (history) history->setRestoredJob(jobId);
    const Output out(parser.json(), parser.quiet());
    // From here on, a signal asks for a stop instead of ending the process, and restoreJob sees
    // the same flag through options.stop.
    jobStarted();
    options.stop = &interruptRequested();
    const QList<RestoreReport> reports = restoreJob(folder, job, options, history);
    for (const RestoreReport& report : reports) {
        // Each leftover is split at its first ": " into the name and the message of an error line.
        for (const QByteArray& leftover : report.leftovers)
            Output::error(leftover.left(leftover.indexOf(": ")),
                          leftover.mid(leftover.indexOf(": ") + 2));
        // A skipped file is reported on stderr and sets the status to ExitNothing, and it is still
        // listed on stdout with its reason word.
        const bool skipped = report.outcome == RestoreOutcome::NotRestored;
        if (skipped) {
            Output::error(report.path, report.reason);
            status = ExitNothing;
        }
        if (out.json()) {
            JsonLine json;
            json.add("path", report.path).add("status", restoreWord(report, options.dryRun));
            if (skipped) json.add("reason", report.reasonWord).add("error", report.reason);
            out.line(json);
        } else {
            // Text lines are status, tab and path, plus a tab and the reason word when the file
            // was skipped.
            QByteArray line = restoreWord(report, options.dryRun) + ('\t' + report.path);
            if (skipped) line += '\t' + report.reasonWord;
            out.line(line);
        }
    }
    // After a stop, the reports cover only the files handled before it; the count of those
    // restored goes into the message.
    if (interruptRequested()) {
        const auto restored = std::count_if(reports.cbegin(), reports.cend(), [](const auto& r) {
            return r.outcome == RestoreOutcome::Restored;
        });
        // stdout is flushed first, so the result lines come before the stop message when both
        // reach one terminal.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "pagewarden-cli: stopped by %s after %lld files (%lld restored); the rest of "
                     "job %s was left as it was\n",
                     interruptName(), static_cast<long long>(reports.size()),
                     static_cast<long long>(restored), jobId.constData());
        // The exit status is 128 plus the stopping signal, and it overrides any ExitNothing
        // gathered above.
        return interruptedStatus();
    }
    return status;
}

int runPrune(const Invocation& invocation) {
    CommandParser parser(invocation);
    parser.addOption({"older-than", "Remove the jobs started more than DAYS days ago.", "DAYS"});
    parser.addOption({"max-size",
                      "Then remove the oldest jobs until the history takes at most MB "
                      "megabytes.",
                      "MB"});
    parser.addOutputOptions();
    if (auto status = parser.parse()) return *status;
    if (!parser.positional().isEmpty()) return parser.usageError("prune takes no PATH");
    PruneLimits limits;
    bool ok = true;
    if (parser.isSet("older-than")) {
        // Days may be fractional: 1.5 becomes 129,600,000 ms subtracted from the current UTC time.
        // A negative or unparsable number is a usage error.
        const double days = parser.value("older-than").toDouble(&ok);
        if (!ok || days < 0) return parser.usageError("--older-than wants a number of days");
        limits.olderThan = QDateTime::currentDateTimeUtc().addMSecs(-qint64(days * 86400000.0));
    }
    if (parser.isSet("max-size")) {
        const double mb = parser.value("max-size").toDouble(&ok);
        if (!ok || mb < 0) return parser.usageError("--max-size wants a number of megabytes");
        // Megabytes count 1024 × 1024 bytes and are truncated, so 2.5 gives 2,621,440.
        limits.maxBytes = qint64(mb * 1024 * 1024);
    }
    // At least one limit must be given; both may be.
    if (!limits.olderThan && !limits.maxBytes)
        return parser.usageError("give --older-than DAYS or --max-size MB");

    const QByteArray folder = historyFolder();
    const PruneResult result = pruneHistory(folder, limits);
    if (result.error) {
        // A pruning error is described as an I/O problem of the journal file and ends with
        // ExitNothing.
        Output::error(Journal(folder).path(), describe(FileProblem::Io, result.error));
        return ExitNothing;
    }
    const Output out(parser.json(), parser.quiet());
    // The text form states that backups younger than an hour are kept; youngKept is the count of
    // those.
    if (out.json())
        out.line(JsonLine()
                     .add("jobs_removed", qint64(result.jobsRemoved))
                     .add("backups_removed", qint64(result.objectsRemoved))
                     .add("bytes_freed", result.bytesFreed)
                     .add("young_backups_kept", qint64(result.youngKept)));
    else
        out.line("removed " + QByteArray::number(result.jobsRemoved) + " jobs and " +
                 QByteArray::number(result.objectsRemoved) + " backups (" +
                 QByteArray::number(result.bytesFreed) +
                 " bytes); backups younger than an hour "
                 "are kept (" +
                 QByteArray::number(result.youngKept) + " now)");
    return ExitSuccess;
}

} // namespace pw::cli
