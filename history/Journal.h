#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

namespace pw {

// One rewrite of one file: what it was, what it became, and what was taken out.
struct JournalRecord {
    QDateTime time; // UTC
    QByteArray job;
    QByteArray origin; // what started the job: "window batch", "window monitoring", "clean", ...
    QByteArray folder; // the job's folder (a search's paths, the watched folder)
    QByteArray root;   // the folder the file was opened beneath
    // Which folder root led to then; both 0 in records from before roots were identified.
    quint64 rootDevice = 0;
    quint64 rootInode = 0;
    QByteArray path;
    QByteArray sha256; // of the bytes before the rewrite, kept in the backup store
    qint64 size = 0;
    quint32 mode = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    QByteArray newSha256;
    qint64 newSize = 0;
    QList<QByteArray> removed; // each removed text, the first RemovedCap bytes of it
    qint64 removedBytes = 0;   // the whole length of the removed texts
    QByteArray restores;       // a restore's record: the job whose rewrite it undid
    // Written after a record whose rewrite did not happen after all (the file changed meanwhile):
    // the record it repeats is void.
    bool withdrawn = false;

    static constexpr qsizetype RemovedCap = 4096;
};

// A record as one JSON line (no line break). Byte texts that are not UTF-8 are also given
// exactly, base64-encoded, under "<key>_base64".
QByteArray journalLine(const JournalRecord& record);
// A line read back; none for a torn or foreign line.
std::optional<JournalRecord> parseJournalLine(const QByteArray& line);

struct JournalContents {
    QList<JournalRecord> records; // in the order written, the withdrawn ones left out
    int skipped = 0;              // lines that were torn or not records
};

// Every record read from the bytes of a journal, a torn line skipped: its next line break, or
// the last record glued to it, resynchronises. A withdrawn record takes its earlier copy out.
JournalContents parseJournal(const QByteArray& bytes);

// The journal of JSON lines, folder/journal.jsonl. Several processes append to it at once:
// each append is one write() under an exclusive lock, flushed before the call returns. An append
// that fails, or finds the torn line of a crash at the end, truncates the journal back to its
// last whole line, so a record is never glued to a torn one.
class Journal {
public:
    explicit Journal(QByteArray folder)
        : m_folder(std::move(folder)) {}
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    QByteArray path() const { return m_folder + "/journal.jsonl"; }

    // The errno of a failure, 0 when the records are on disk.
    int append(const QList<JournalRecord>& records) const;
    // Every readable record; a missing journal is empty.
    JournalContents read() const;
    // Appends a withdrawn copy of each record.
    int withdraw(QList<JournalRecord> records) const;
    // Replaces the journal by what change makes of its records (pruning), read, changed and
    // written atomically under the lock, so that no append is lost meanwhile. A change that gives
    // none leaves the journal as it is.
    using Change =
        std::function<std::optional<QList<JournalRecord>>(const QList<JournalRecord>& records)>;
    int rewrite(const Change& change) const;

private:
    QByteArray m_folder;
    // Kept open between appends: a job appends again and again.
    mutable int m_appendFd = -1;
};

} // namespace pw
