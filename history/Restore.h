#pragma once

#include "history/Journal.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

#include <atomic>
#include <memory>

namespace pw {

class HistoryJob;

struct RestoreOptions {
    QByteArrayList paths; // only these files (full paths); all of the job's when empty
    bool dryRun = false;
    bool force = false; // also files whose bytes are no longer the ones the job wrote
    // Once set, no further file is taken: the files taken so far are put back and reported.
    const std::atomic<bool>* stop = nullptr;
};

enum class RestoreOutcome {
    Restored,    // its original bytes are back (a dry run: would be)
    Unchanged,   // it already holds its original bytes
    NotRestored, // left as it is; see reason
};

struct RestoreReport {
    QByteArray path;
    RestoreOutcome outcome = RestoreOutcome::Unchanged;
    QByteArray reasonWord;    // NotRestored: a few words ("symbolic link", "owner changed", ...)
    QByteArray reason;        // and the whole reason
    QByteArrayList leftovers; // what became of a crash's temporary files in its folder
};

// Puts back the original bytes of a job's rewrites, newest first (so a file rewritten several
// times gets its first original), each through the same atomic rewrite as cleaning, with the
// original mode, owner and modification time; only where the file still holds the bytes the job
// wrote, unless forced. Each file is opened beneath the very folder it was cleaned beneath: a
// root that now leads to another folder (swapped for a link or another folder since) is refused,
// and nothing below it is reached through a link. A file whose owner is no longer the one its
// original had is refused too, forced or not: its bytes and name would go to a user who never had
// them. A link, a folder or a missing file is left alone and reported; so is a file whose backup
// is missing or damaged. The first write in a folder sweeps a crash's temporary files there (see
// sweepLeftovers), and a restore that writes sweeps the store's stale ones. With history, the
// restore is a job of its own: the bytes it replaces are kept first and every restore is
// journaled.
QList<RestoreReport> restoreJob(const QByteArray& storeFolder,
                                const QList<JournalRecord>& jobRecords,
                                const RestoreOptions& options,
                                const std::shared_ptr<HistoryJob>& history);

} // namespace pw
