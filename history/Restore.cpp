#include "history/Restore.h"

#include "cleaning/FileRewrite.h"
#include "cleaning/LeftReason.h"
#include "cleaning/Leftovers.h"
#include "history/BackupBatch.h"
#include "history/BackupStore.h"
#include "history/HistoryJob.h"
#include "platform/BeneathRoot.h"

#include <QHash>
#include <QSet>

#include <optional>
#include <utility>

namespace pw {

namespace {

RestoreReport reported(const QByteArray& path, RestoreOutcome outcome) {
    RestoreReport report;
    report.path = path;
    report.outcome = outcome;
    return report;
}

RestoreReport notRestored(const QByteArray& path, const QByteArray& word,
                          const QByteArray& reason) {
    RestoreReport report = reported(path, RestoreOutcome::NotRestored);
    report.reasonWord = word;
    report.reason = reason;
    return report;
}

RestoreReport notRestored(const QByteArray& path, FileProblem problem, int errnum,
                          bool rewriting = false) {
    return notRestored(path, leftReasonWord(leftReason(problem, rewriting)),
                       describe(problem, errnum));
}

RestoreReport rootReplaced(const JournalRecord& r) {
    if (r.rootInode != 0)
        return notRestored(r.path, "folder replaced",
                           "its folder " + r.root +
                               " is no longer the folder it was cleaned in: it was swapped for a "
                               "symbolic link or another folder since (left unchanged)");
    return notRestored(r.path, "folder replaced",
                       "a symbolic link or a non-folder is now on the way to its folder " + r.root +
                           ", and its record, written before folders were identified, cannot "
                           "show that it leads to the folder it was cleaned in (left unchanged)");
}

// A file restored keeps the original's owner: one owned by someone else now would hand the
// original's bytes (and, rewritten in place, the file itself) to a user who never had them.
RestoreReport ownerChanged(const JournalRecord& r, uid_t now) {
    return notRestored(r.path, "owner changed",
                       "its owner is now uid " + QByteArray::number(now) + ", not uid " +
                           QByteArray::number(r.uid) +
                           " who owned it when it was cleaned (left unchanged; give it back to "
                           "that owner to restore it)");
}

// Restores a group of files at a time, flushed together as cleaning does (see RewriteGroup); a
// file met again (rewritten twice by the job) waits for the group before it to be on disk.
class Restorer {
public:
    Restorer(const QByteArray& storeFolder, const RestoreOptions& options,
             const std::shared_ptr<HistoryJob>& history, QList<RestoreReport>& reports)
        : m_store(storeFolder)
        , m_options(options)
        , m_history(history)
        , m_reports(reports) {}

    void restore(const JournalRecord& r) {
        if (m_inGroup.contains(r.path)) commit();
        FolderBeneath folder = m_roots.reopen({r.root, r.rootDevice, r.rootInode}, r.path);
        if (folder.rootReplaced()) return done(rootReplaced(r));
        if (!folder.isOpen()) return done(notRestored(r.path, folder.problem(), folder.error()));
        const QByteArrayList leftovers = sweep(folder);
        RegularFile file;
        QByteArray current;
        bool read = openAndRead(folder.fd(), folder.name(), file, current);
        if (read && !m_options.dryRun && file.status().st_nlink > 1 &&
            m_store.separate(file.status(), current, sha256Hex(current)))
            read = openAndRead(folder.fd(), folder.name(), file, current);
        if (!read) return done(notRestored(r.path, file.problem(), file.error()), leftovers);
        // A dry run changes nothing, so what an earlier step would have put back stands in.
        const QByteArray currentSha = m_simulated.value(r.path, sha256Hex(current));
        if (currentSha == r.sha256)
            return done(reported(r.path, RestoreOutcome::Unchanged), leftovers);
        if (file.status().st_uid != uid_t(r.uid))
            return done(ownerChanged(r, file.status().st_uid), leftovers);
        if (currentSha != r.newSha256 && !m_options.force)
            return done(notRestored(r.path, "changed since cleaned",
                                    "changed since it was cleaned (--force restores it anyway)"),
                        leftovers);
        const ObjectRead original = m_store.fetch(r.sha256, r.size);
        if (!original.bytes)
            return done(notRestored(r.path, "no usable backup", original.problem), leftovers);
        if (m_options.dryRun) {
            m_simulated.insert(r.path, r.sha256);
            return done(reported(r.path, RestoreOutcome::Restored));
        }

        // The hashes are known: the current bytes were hashed above, the original by the store.
        if (m_history) {
            if (!m_backup) m_backup.emplace(m_history->storeFolder());
            if (const int error = m_backup->keep(current, currentSha, replacedFile(folder, file)))
                return done(notRestored(r.path, FileProblem::NoBackup, error), leftovers);
        }
        KeptAttributes attributes;
        attributes.mode = mode_t(r.mode);
        attributes.uid = uid_t(r.uid);
        attributes.gid = gid_t(r.gid);
        attributes.mtime = {time_t(r.mtimeSec), long(r.mtimeNsec)};
        m_waiting.append({m_reports.size(), r, folder.root(), currentSha, current, file.status(),
                          original.bytes->size()});
        m_group.add(std::move(folder), file.status(), current, *original.bytes, attributes);
        m_inGroup.insert(r.path);
        done(reported(r.path, RestoreOutcome::Restored), leftovers);
        constexpr qsizetype MaxFiles = 256;
        if (m_group.size() >= MaxFiles) commit();
    }

    // The originals of the group put back, each flushed in one round with the bytes it replaces,
    // and their records written at once before any of them is put back.
    void commit() {
        m_roots.forget(); // each group checks its roots afresh
        if (m_group.size() == 0) return;
        QByteArrayList shas;
        for (const Waiting& w : m_waiting)
            shas.append(w.keptSha);
        const auto recordOf = [&](qsizetype i) {
            const Waiting& w = m_waiting[i];
            return m_history->rewriteRecord(w.root, w.record.path, w.status, w.keptSha,
                                            w.record.sha256, w.originalSize, {});
        };
        const JournaledCommit done =
            commitJournaled(m_group, m_backup, shas, m_history.get(), recordOf);
        for (qsizetype i = 0; i < done.results.size(); ++i) {
            const Waiting& w = m_waiting[i];
            const RewriteResult& result = done.results[i];
            if (result.ok()) continue;
            // The store's copy of a file that was not replaced must not share its bytes with it.
            if (m_history && done.originalKept(i))
                m_history->keepOriginalApart(w.current, w.keptSha);
            const QByteArrayList leftovers = m_reports[w.report].leftovers;
            m_reports[w.report] = notRestored(w.record.path, result.problem, result.errnum, true);
            m_reports[w.report].leftovers = leftovers;
        }
        m_waiting.clear();
        m_inGroup.clear();
        m_backup.reset();
    }

private:
    // A restore in the group, waiting for its commit.
    struct Waiting {
        qsizetype report;
        JournalRecord record;
        RootFolder root; // as opened for the restore
        QByteArray keptSha, current;
        struct stat status;
        qint64 originalSize;
    };

    void done(RestoreReport report, const QByteArrayList& leftovers = {}) {
        report.leftovers = leftovers;
        m_reports.append(std::move(report));
    }

    // A crash's temporary files in the folder, on the first write there (see sweepLeftovers).
    QByteArrayList sweep(const FolderBeneath& folder) {
        if (m_options.dryRun || m_swept.contains(folder.folderPath())) return {};
        m_swept.insert(folder.folderPath());
        const LeftoverSweep sweep =
            sweepLeftovers(folder.fd(), folder.folderPath(), m_store.folder());
        QByteArrayList said;
        for (const QByteArray& path : sweep.putBack)
            said.append(path + ": original bytes put back from a crash's copy");
        return said + sweep.kept;
    }

    BackupStore m_store;
    OpenRoots m_roots; // of the group being prepared, each checked against its records
    const RestoreOptions& m_options;
    std::shared_ptr<HistoryJob> m_history;
    QList<RestoreReport>& m_reports;
    QHash<QByteArray, QByteArray> m_simulated;
    RewriteGroup m_group;
    std::optional<BackupBatch> m_backup;
    QList<Waiting> m_waiting;
    QSet<QByteArray> m_inGroup;
    QSet<QByteArray> m_swept; // folders
};

} // namespace

QList<RestoreReport> restoreJob(const QByteArray& storeFolder,
                                const QList<JournalRecord>& jobRecords,
                                const RestoreOptions& options,
                                const std::shared_ptr<HistoryJob>& history) {
    QList<RestoreReport> reports;
    // A store left with the temporary copies of a process that died while storing.
    if (!options.dryRun) BackupStore(storeFolder).sweepTemporaries();
    Restorer restorer(storeFolder, options, history, reports);
    for (auto r = jobRecords.crbegin(); r != jobRecords.crend(); ++r) {
        if (options.stop && options.stop->load()) break;
        if (options.paths.isEmpty() || options.paths.contains(r->path)) restorer.restore(*r);
    }
    restorer.commit();
    return reports;
}

} // namespace pw
