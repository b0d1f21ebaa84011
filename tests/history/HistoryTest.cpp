/*
 * Tests the history kept while cleaning: a FileCleaner given a HistoryJob keeps each original in a
 * BackupStore and journals it before replacing the file, and a failed backup, a failed flush or a
 * replace that did not happen leaves the file, the journal and the store's links as they were.
 * Other tests check the store's de-duplication and checked reads, concurrent journal appends from
 * two processes, exact round trips of record lines, and the sweep of a crash's temporaries. Faults
 * come from process-wide hooks (setBackupFailureForTests, setFlushFaultForTests,
 * setBeforeReplaceHook), which each test sets, runs one call under, then resets to 0 or nullptr so
 * later tests run without them.
 */
#include "cleaning/FileCleaner.h"
#include "cleaning/FileRewrite.h"
#include "cleaning/Leftovers.h"
#include "common/Defaults.h"
#include "history/BackupStore.h"
#include "history/HistoryJob.h"
#include "history/JobList.h"
#include "history/Journal.h"
#include "history/Restore.h"
#include "platform/FlushTogether.h"
#include "tests/support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pw;
using namespace pw::test;

namespace {

// Sample page with CRLF lines and a script tag between "a" and "b"; the tests expect DefaultRule
// with DefaultKeyword to cut it down to "a\r\nb\r\n".
const QByteArray Infected = "a\r\n<script src=\"http://evilstats.example/x.js\"></script>\r\nb\r\n";

// Captures the text by value, so the returned source stays valid after the caller's argument is
// gone.
KeywordSource keyword(const QByteArray& text) {
    return [text] { return text; };
}

// ENOSPC is injected into the backup step; the report must carry that errno's message text, and
// neither the file nor the journal may change.
TEST(History, ABackupThatCannotBeWrittenLeavesTheFileAndTheJournalAlone) {
    TempTree tree;
    const QByteArray file = tree.write("a.html", Infected);
    FileCleaner cleaner;
    cleaner.setHistory(std::make_shared<HistoryJob>(tree.path("history"), "clean", tree.path()));
    setBackupFailureForTests(ENOSPC);
    const CleanReport report =
        cleaner.clean(CleanTarget::inOwnFolder(file), DefaultRule, keyword(DefaultKeyword));
    // Reset straight after the one call, so the fault cannot reach any other clean.
    setBackupFailureForTests(0);
    EXPECT_EQ(report.outcome, CleanOutcome::Failed);
    EXPECT_EQ(report.problem, FileProblem::NoBackup);
    EXPECT_TRUE(report.reason().contains("No space left on device")) << report.reason().constData();
    EXPECT_EQ(readFile(file), Infected);
    EXPECT_TRUE(Journal(tree.path("history")).read().records.isEmpty());
}

// A flush that fails, of the originals kept in the store or of the new bytes: no file of the
// group is replaced, nothing is journaled, and no temporary file stays behind.
TEST(History, AFlushThatFailsLeavesEveryFileOfTheGroupAsItWas) {
    // The fault is called with each path about to be flushed and returns the errno to fake, or 0
    // to let the flush through; the lambdas below capture nothing, so they convert to this
    // function pointer.
    struct FlushCase {
        const char* name;
        int (*fault)(const QByteArray& path);
        FileProblem problem;
    };
    // The first case fails only paths under the store's objects folder, with EIO, and expects
    // NoBackup; the second fails only calls with an empty path, with ENOSPC, and expects Io.
    const FlushCase cases[] = {
        {"the store's objects and folders",
         [](const QByteArray& path) { return path.contains("/objects/") ? EIO : 0; },
         FileProblem::NoBackup},
        {"the new files", [](const QByteArray& path) { return path.isEmpty() ? ENOSPC : 0; },
         FileProblem::Io},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        QList<CleanTarget> targets;
        // Each file gets its own tail, so the three originals hash differently and need three
        // separate store objects.
        for (const char* name : {"a.html", "b.html", "c.html"})
            targets.append(CleanTarget::inOwnFolder(
                tree.write(name, Infected + "<p>" + QByteArray(name) + "</p>\r\n")));
        FileCleaner cleaner;
        cleaner.setHistory(
            std::make_shared<HistoryJob>(tree.path("history"), "clean", tree.path()));
        setFlushFaultForTests(c.fault);
        const QList<CleanReport> reports =
            cleaner.cleanTogether(targets, DefaultRule, keyword(DefaultKeyword));
        setFlushFaultForTests(nullptr);
        ASSERT_EQ(reports.size(), 3);
        for (qsizetype i = 0; i < 3; ++i) {
            EXPECT_EQ(reports[i].outcome, CleanOutcome::Failed) << i;
            EXPECT_EQ(reports[i].problem, c.problem) << reports[i].reason().constData();
            EXPECT_TRUE(readFile(targets[i].path).startsWith(Infected)) << i;
            // A link count of 1 shows the store kept no hard link to the file once the group
            // failed.
            EXPECT_EQ(statOf(targets[i].path).st_nlink, 1u) << "no second name left in the store";
        }
        EXPECT_TRUE(Journal(tree.path("history")).read().records.isEmpty());
        // QDir::Hidden makes dot-named temporaries visible, and QDir::Files leaves out the history
        // folder, so exactly the three pages must remain.
        EXPECT_EQ(QDir(QString::fromUtf8(tree.path())).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"a.html", "b.html", "c.html"}));
    }
}

TEST(History, IdenticalOriginalsAreStoredOnceAndReadBackChecked) {
    TempTree tree;
    BackupStore store(tree.path("store"));
    const QByteArray sha = sha256Hex(Infected);
    // Keeping the same bytes under the same hash twice must succeed both times.
    ASSERT_EQ(store.keep(Infected, sha), 0);
    ASSERT_EQ(store.keep(Infected, sha), 0);
    EXPECT_EQ(store.read(sha), Infected);
    // Stored objects are readable and writable by the owner only.
    EXPECT_EQ(statOf(store.objectPath(sha)).st_mode & 0777, 0600u);
    // Overwrites the object at objects/<first two hex digits>/<hash> with other bytes; read then
    // returns an empty optional, so read checks the bytes against their hash instead of trusting
    // the file.
    tree.write("store/objects/" + sha.left(2) + '/' + sha, "damaged", 0600);
    EXPECT_FALSE(store.read(sha).has_value());
}

// The store keeps a file about to be replaced as a second name of it; when the replace does not
// happen, the kept original must not follow the file's later writes.
TEST(History, AReplaceThatDidNotHappenLeavesTheBackupApartFromTheFile) {
    TempTree tree;
    // Static so the hook, a lambda without captures, can reach the path.
    static QByteArray file;
    file = tree.write("a.html", Infected);
    FileCleaner cleaner;
    cleaner.setHistory(std::make_shared<HistoryJob>(tree.path("history"), "clean", tree.path()));
    // Appends to the file just before the cleaner replaces it, so the cleaner finds the file
    // changed, reports Changed and does not replace it.
    setBeforeReplaceHook([](const QByteArray&) {
        QFile out(QFile::decodeName(file));
        ASSERT_TRUE(out.open(QIODevice::Append));
        out.write("written meanwhile\r\n");
    });
    const CleanReport report =
        cleaner.clean(CleanTarget::inOwnFolder(file), DefaultRule, keyword(DefaultKeyword));
    setBeforeReplaceHook(nullptr);
    EXPECT_EQ(report.problem, FileProblem::Changed);
    EXPECT_EQ(readFile(file), Infected + "written meanwhile\r\n");
    BackupStore store(tree.path("history"));
    const QByteArray sha = sha256Hex(Infected);
    EXPECT_EQ(store.read(sha), Infected);
    // Both link counts at 1 show the kept original now has an inode of its own, apart from the
    // file that was written to.
    EXPECT_EQ(statOf(store.objectPath(sha)).st_nlink, 1u);
    EXPECT_EQ(statOf(file).st_nlink, 1u);
    // Its record, written before the replace, is withdrawn.
    EXPECT_TRUE(Journal(tree.path("history")).read().records.isEmpty());
    // With the record withdrawn, no job is left to restore.
    EXPECT_FALSE(lastUnrestoredJob(Journal(tree.path("history")).read().records));
}

// A file cleaned twice in one job (a watch) gets its first original back.
TEST(History, RestoringAJobThatRewroteAFileTwiceGivesItsFirstOriginal) {
    TempTree tree;
    const QByteArray file = tree.write("a.html", Infected + "<script>second.example</script>\r\n");
    auto job = std::make_shared<HistoryJob>(tree.path("history"), "watch", tree.path());
    FileCleaner cleaner;
    cleaner.setHistory(job);
    const CleanTarget target = CleanTarget::inOwnFolder(file);
    ASSERT_EQ(cleaner.clean(target, DefaultRule, keyword(DefaultKeyword)).outcome,
              CleanOutcome::Cleaned);
    // The second clean, with a keyword matching the second script, rewrites the already cleaned
    // file in the same job.
    ASSERT_EQ(cleaner.clean(target, DefaultRule, keyword("second.example")).outcome,
              CleanOutcome::Cleaned);
    ASSERT_EQ(readFile(file), "a\r\nb\r\n");

    const QList<JournalRecord> records =
        recordsOfJob(Journal(tree.path("history")).read().records, job->id());
    // One record per clean, both under this job's id.
    ASSERT_EQ(records.size(), 2);
    RestoreOptions dryRun;
    dryRun.dryRun = true;
    // A dry run reports each file as Restored but must leave the bytes untouched, as the next
    // check shows.
    for (const RestoreReport& r : restoreJob(tree.path("history"), records, dryRun, nullptr))
        EXPECT_EQ(r.outcome, RestoreOutcome::Restored) << r.reason.constData();
    EXPECT_EQ(readFile(file), "a\r\nb\r\n");
    for (const RestoreReport& r : restoreJob(tree.path("history"), records, {}, nullptr))
        EXPECT_EQ(r.outcome, RestoreOutcome::Restored) << r.reason.constData();
    // The first original, with both scripts, comes back rather than the state between the two
    // cleans.
    EXPECT_EQ(readFile(file), Infected + "<script>second.example</script>\r\n");
}

// Two processes appending at once, two records per append, larger than a pipe's atomic write.
TEST(History, RecordsAppendedByTwoProcessesAtOnceAreAllWholeLines) {
    TempTree tree;
    const Journal journal(tree.path("history"));
    constexpr int PerProcess = 200;
    // Each process opens the journal itself, as two programs do.
    auto appendAll = [&](const QByteArray& job) {
        const Journal own(tree.path("history"));
        JournalRecord r;
        r.time = QDateTime::currentDateTimeUtc();
        r.job = job;
        r.path = "/site/" + job + ".html";
        // 64 characters, the length of a hex SHA-256.
        r.sha256 = r.newSha256 = QByteArray(64, 'a');
        // One removed text at the cap plus 3000 more bytes makes each line longer than a single
        // atomic pipe write.
        r.removed = {QByteArray(JournalRecord::RemovedCap, 'x'), QByteArray(3000, 'y')};
        // Each append writes two records, so 100 appends give PerProcess, 200, records per
        // process.
        for (int i = 0; i < PerProcess / 2; ++i)
            if (own.append({r, r}) != 0) return false;
        return true;
    };
    // Makes the folder before the race.
    ASSERT_EQ(Journal(tree.path("history")).append({JournalRecord{}}), 0);
    const pid_t child = ::fork();
    // _exit ends the child without atexit handlers or flushing stdio buffers copied from the
    // parent, so it reports only through its exit status.
    if (child == 0) ::_exit(appendAll("child") ? 0 : 1);
    const bool parentOk = appendAll("parent");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(parentOk);
    // Exit status 0 means every append in the child returned 0.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const JournalContents contents = journal.read();
    // 2 processes × 200 records = 400 whole records, none lost to interleaving.
    EXPECT_EQ(contents.records.size(), 2 * PerProcess);
    EXPECT_EQ(contents.skipped, 1); // the empty record written first
    const QList<JobSummary> jobs = summarizeJobs(contents.records);
    ASSERT_EQ(jobs.size(), 2);
    // Every record of a process has the same path, so files = 200 counts records per job, not
    // distinct paths.
    EXPECT_EQ(jobs[0].files, PerProcess);
    EXPECT_EQ(jobs[1].files, PerProcess);
}

TEST(History, RecordsKeepPathsAndRemovedTextsThatAreNotUtf8Exactly) {
    JournalRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.job = "j";
    // Byte 0xE9 alone is not valid UTF-8; the path must still come back byte for byte.
    r.path = "/site/caf\xe9.html";
    r.sha256 = r.newSha256 = QByteArray(64, 'b');
    r.removed = {"<script>\xff\xfe</script>",
                 QByteArray(5000, 'z').left(JournalRecord::RemovedCap)};
    const QByteArray line = journalLine(r);
    // A record is exactly one line, so a newline in the bytes must not reach the output.
    EXPECT_FALSE(line.contains('\n'));
    const std::optional<JournalRecord> back = parseJournalLine(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->path, r.path);
    EXPECT_EQ(back->removed, r.removed);
    // Half a line must not parse as a record.
    EXPECT_FALSE(parseJournalLine(line.left(line.size() / 2)).has_value());
}

// The folder a file was cleaned beneath is known again exactly, whatever the size of its numbers;
// a record from before roots were identified reads as not identified.
TEST(History, RecordsKeepTheRootsIdentityExactlyAndOlderRecordsHaveNone) {
    JournalRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.job = "j";
    r.root = "/site";
    r.path = "/site/a.html";
    r.sha256 = r.newSha256 = QByteArray(64, 'c');
    // The inode is above 2^53, where a JSON double would lose its low bits, so this checks the
    // full 64-bit values survive.
    r.rootDevice = (quint64(1) << 40) + 3;
    r.rootInode = (quint64(1) << 63) + 5;
    const std::optional<JournalRecord> back = parseJournalLine(journalLine(r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->rootDevice, r.rootDevice);
    EXPECT_EQ(back->rootInode, r.rootInode);

    // Dropping the two identity fields makes a record of the older kind; it still parses, keeps
    // its root path and reads inode 0.
    QJsonObject older = QJsonDocument::fromJson(journalLine(r)).object();
    older.remove("root_device");
    older.remove("root_inode");
    const std::optional<JournalRecord> old =
        parseJournalLine(QJsonDocument(older).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->root, "/site");
    EXPECT_EQ(old->rootInode, 0u);
}

// A crash's leftovers: what a later run does with each, and that a live one is left alone.
TEST(History, ACrashsTemporariesGoUnlessALiveRewriteHoldsThemAndOriginalsAreNeverLost) {
    TempTree tree;
    const QByteArray torn = tree.write("torn.html", "half of the new by");
    const QByteArray done = tree.write("done.html", "the clean bytes\r\n");
    const QByteArray edited = tree.write("edited.html", "edited after the crash\r\n");
    // Builds the name of a rewrite's temporary copy, which carries the inode number of the file it
    // copies.
    auto copyName = [&](const QByteArray& path, const char* suffix) {
        return ".pagewarden-i" + QByteArray::number(qulonglong(statOf(path).st_ino)) + '-' +
               suffix + ".tmp";
    };
    // Torn file with a copy holding the original: the sweep must put the original back and list
    // the file in putBack.
    tree.write(copyName(torn, "AAAAAA"), Infected, 0600);
    // Copy equal to the file's current bytes: the rewrite had finished, so the copy can go and the
    // file stays.
    tree.write(copyName(done, "BBBBBB"), "the clean bytes\r\n", 0600);
    const QByteArray editedCopy = tree.write(copyName(edited, "CCCCCC"), Infected, 0600);
    // Sets only the copy's modification time to a fixed old value and leaves its access time alone
    // (UTIME_OMIT); with the file edited since, the sweep keeps the copy instead of putting it
    // back.
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, editedCopy.constData(), old, 0), 0);
    const QByteArray dead = tree.write(".pagewarden-DDDDDD.tmp", "partial");
    const QByteArray live = tree.write(".pagewarden-EEEEEE.tmp", "in use");
    // An exclusive flock held across the sweep stands for a rewrite still running; its temporary
    // must survive.
    const int liveFd = ::open(live.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    const int folder = ::open(tree.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const LeftoverSweep sweep = sweepLeftovers(folder, tree.path(), tree.path("history"));
    ::close(folder);
    ::close(liveFd);

    EXPECT_EQ(readFile(torn), Infected);
    EXPECT_EQ(sweep.putBack, QByteArrayList{torn});
    EXPECT_EQ(readFile(done), "the clean bytes\r\n");
    EXPECT_EQ(readFile(edited), "edited after the crash\r\n");
    EXPECT_EQ(readFile(editedCopy), Infected);
    ASSERT_EQ(sweep.kept.size(), 1);
    // The kept entry starts with the copy's path and may carry more text after it.
    EXPECT_TRUE(sweep.kept[0].startsWith(editedCopy));
    // Three temporaries are removed, among them the unlocked dead one.
    EXPECT_EQ(sweep.removed.size(), 3);
    EXPECT_EQ(::access(dead.constData(), F_OK), -1);
    EXPECT_EQ(readFile(live), "in use");
}

} // namespace
