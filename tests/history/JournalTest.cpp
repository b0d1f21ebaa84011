// The journal's promises: a record is on disk before its file is replaced, a tear never takes a
// whole record with it, prune loses no record of a job that runs meanwhile, and a full store
// leaves every file either as it was or cleaned with its record.
#include "history/Journal.h"
#include "cleaning/FileCleaner.h"
#include "cleaning/FileRewrite.h"
#include "common/Defaults.h"
#include "history/BackupStore.h"
#include "history/HistoryJob.h"
#include "history/JobList.h"
#include "history/Prune.h"
#include "history/Restore.h"
#include "tests/support/TempTree.h"

#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace pw;
using namespace pw::test;

namespace {

// Sample page with CRLF lines and a script tag between "a" and "b".
const QByteArray Infected = "a\r\n<script src=\"http://evilstats.example/x.js\"></script>\r\nb\r\n";
// What DefaultRule with DefaultKeyword leaves of Infected, as the tests below check after one
// clean.
const QByteArray Cleaned = "a\r\nb\r\n";

KeywordSource keyword(const QByteArray& text) {
    return [text] { return text; };
}

// Hashes are derived from the path, so records for different paths never share sha256 or newSha256
// values.
JournalRecord record(const QByteArray& job, const QByteArray& path) {
    JournalRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.job = job;
    r.path = path;
    r.root = "/";
    r.sha256 = sha256Hex(path);
    r.newSha256 = sha256Hex(path + "new");
    return r;
}

// Keeps the journal's order, so the tests compare order as well as content.
QByteArrayList pathsOf(const QList<JournalRecord>& records) {
    QByteArrayList paths;
    for (const JournalRecord& r : records)
        paths.append(r.path);
    return paths;
}

TEST(Journal, ATornLineNeverTakesAWholeRecordWithIt) {
    const QByteArray a = journalLine(record("j", "/a")), b = journalLine(record("j", "/b"));
    // The first half of a's line, with no line break of its own.
    const QByteArray torn = a.left(a.size() / 2);
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArrayList paths;
        int skipped;
    };
    const Case cases[] = {
        {"torn last line", a + '\n' + torn, {"/a"}, 1},
        {"torn line, then a record on a line of its own", torn + '\n' + b + '\n', {"/b"}, 1},
        {"a record glued to a torn line", a + '\n' + torn + b + '\n', {"/a", "/b"}, 1},
        {"garbage between records", a + "\n\x01{\"x\n" + b + '\n', {"/a", "/b"}, 1},
        {"no line break at the end", a + '\n' + b, {"/a", "/b"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JournalContents contents = parseJournal(c.bytes);
        EXPECT_EQ(pathsOf(contents.records), c.paths);
        EXPECT_EQ(contents.skipped, c.skipped);
    }
}

TEST(Journal, AnAppendAfterACrashsTornLineStartsALineOfItsOwn) {
    TempTree tree;
    const QByteArray whole = journalLine(record("j", "/a")) + '\n';
    // The journal ends in 40 bytes of a torn second copy of the line, with no newline.
    tree.write("history/journal.jsonl", whole + whole.left(40), 0600);
    const Journal journal(tree.path("history"));
    const JournalRecord b = record("k", "/b");
    ASSERT_EQ(journal.append({b}), 0);
    // The torn tail is gone from the file and b sits on its own line, so the journal afterwards
    // holds only whole lines.
    EXPECT_EQ(readFile(journal.path()), whole + journalLine(b) + '\n');
    const JournalContents contents = journal.read();
    EXPECT_EQ(pathsOf(contents.records), QByteArrayList({"/a", "/b"}));
    EXPECT_EQ(contents.skipped, 0);
}

TEST(Journal, AWithdrawnRecordTakesOutItsLatestCopyOnly) {
    TempTree tree;
    const Journal journal(tree.path("history"));
    const JournalRecord a = record("j", "/a");
    // Journal holds a, b, a in that order.
    ASSERT_EQ(journal.append({a, record("j", "/b"), a}), 0);
    // Only the later copy of a goes: a, b remain; the second withdraw then takes the first copy,
    // leaving b.
    ASSERT_EQ(journal.withdraw({a}), 0);
    EXPECT_EQ(pathsOf(journal.read().records), QByteArrayList({"/a", "/b"}));
    ASSERT_EQ(journal.withdraw({a}), 0);
    EXPECT_EQ(pathsOf(journal.read().records), QByteArrayList({"/b"}));
}

// The hook runs once the new bytes are on disk and before the file is replaced.
TEST(Journal, TheRecordIsOnDiskBeforeTheFileIsReplaced) {
    TempTree tree;
    // Static so the hook, a lambda without captures, can reach them.
    static QByteArray history;
    static QByteArrayList seen;
    history = tree.path("history");
    seen.clear();
    const QByteArray file = tree.write("a.html", Infected);
    FileCleaner cleaner;
    cleaner.setHistory(std::make_shared<HistoryJob>(history, "clean", tree.path()));
    setBeforeReplaceHook(
        [](const QByteArray&) { seen = pathsOf(Journal(history).read().records); });
    const CleanReport report =
        cleaner.clean(CleanTarget::inOwnFolder(file), DefaultRule, keyword(DefaultKeyword));
    setBeforeReplaceHook(nullptr);
    EXPECT_EQ(report.outcome, CleanOutcome::Cleaned);
    EXPECT_EQ(seen, QByteArrayList({file}));
    EXPECT_EQ(readFile(file), Cleaned);
}

TEST(Journal, AFileWhoseRecordCannotBeWrittenIsLeftAsItWas) {
    TempTree tree;
    const QByteArray file = tree.write("a.html", Infected);
    // A folder at the journal's path makes every append fail.
    tree.mkdir("history/journal.jsonl"); // not a file: no record can be appended
    FileCleaner cleaner;
    cleaner.setHistory(std::make_shared<HistoryJob>(tree.path("history"), "clean", tree.path()));
    const CleanReport report =
        cleaner.clean(CleanTarget::inOwnFolder(file), DefaultRule, keyword(DefaultKeyword));
    EXPECT_EQ(report.outcome, CleanOutcome::Failed);
    EXPECT_EQ(report.problem, FileProblem::NoBackup);
    EXPECT_EQ(readFile(file), Infected);
    // No stored hard link is left behind once the clean is refused.
    EXPECT_EQ(statOf(file).st_nlink, 1u); // the store keeps no second name of it
}

// A process ended between keeping an original as a second name of its file and replacing the
// file: the next clean, and then a restore, still replace it, and the stored bytes stay whole.
TEST(Journal, AFileStillSharedWithTheStoreAfterACrashIsReplacedNotWrittenThrough) {
    TempTree tree;
    const QByteArray history = tree.path("history");
    const QByteArray file = tree.write("a.html", Infected);
    const BackupStore store(history);
    const QByteArray sha = sha256Hex(Infected);
    tree.mkdir("history/objects/" + sha.left(2));
    // A hand-made hard link from the store object to the live file stands for a crash after
    // keeping the original and before the replace.
    ASSERT_EQ(::link(file.constData(), store.objectPath(sha).constData()), 0);

    FileCleaner cleaner;
    cleaner.setHistory(std::make_shared<HistoryJob>(history, "clean", tree.path()));
    EXPECT_EQ(
        cleaner.clean(CleanTarget::inOwnFolder(file), DefaultRule, keyword(DefaultKeyword)).outcome,
        CleanOutcome::Cleaned);
    EXPECT_EQ(readFile(file), Cleaned);
    // The object still reads as Infected, so the clean gave the file a new inode instead of
    // writing into the shared one.
    EXPECT_EQ(store.read(sha), Infected);

    // The same after a restore that ended before its replace.
    const QByteArray cleanedSha = sha256Hex(Cleaned);
    tree.mkdir("history/objects/" + cleanedSha.left(2));
    // The same shared state again, this time for the cleaned bytes before a restore.
    ASSERT_EQ(::link(file.constData(), store.objectPath(cleanedSha).constData()), 0);
    const auto restore = std::make_shared<HistoryJob>(history, origin::Restore, tree.path());
    for (const RestoreReport& r :
         restoreJob(history, Journal(history).read().records, RestoreOptions{}, restore))
        EXPECT_EQ(r.outcome, RestoreOutcome::Restored) << r.reason.constData();
    EXPECT_EQ(readFile(file), Infected);
    // The restore also replaced the file, leaving the cleaned bytes intact in the store.
    EXPECT_EQ(store.read(cleanedSha), Cleaned);
}

TEST(Journal, RestoreLastTakesTheNewestCleaningJobNotRestoredYet) {
    JournalRecord older = record("old", "/a"), newer = record("new", "/b");
    // older is 60 seconds before newer.
    older.time = newer.time.addSecs(-60);
    older.origin = newer.origin = origin::Clean;
    JournalRecord undo = record("undo", "/b");
    undo.origin = origin::Restore;
    undo.restores = "new";
    JournalRecord partly = record("old", "/c");
    partly.time = older.time;
    partly.origin = origin::Clean;
    JournalRecord undoPart = record("undo2", "/c");
    undoPart.origin = origin::Restore;
    undoPart.restores = "old";

    // With no restores, the newest cleaning job wins.
    EXPECT_EQ(lastUnrestoredJob({older, newer})->id, "new");
    // undo restores "new" at /b, which covers all of that job, so "old" is next.
    EXPECT_EQ(lastUnrestoredJob({older, newer, undo})->id, "old");
    // A job some of whose files were put back is still to restore.
    EXPECT_EQ(lastUnrestoredJob({older, partly, newer, undo, undoPart})->id, "old");
    JournalRecord undoRest = undoPart;
    undoRest.path = "/a";
    // undoRest restores /a as well, so every file of "old" is back and no job remains.
    EXPECT_FALSE(lastUnrestoredJob({older, partly, newer, undo, undoPart, undoRest}));
}

// Jobs append while prune rewrites the journal again and again: no record is lost, and every
// object a record names is still in the store.
TEST(Journal, PruneWhileAJobCleansLosesNoRecordAndNoBackupInUse) {
    TempTree tree;
    const QByteArray history = tree.path("history");
    JournalRecord old = record("old", "/gone");
    // Ten days old, past the one-day limit below, so prune must drop it.
    old.time = QDateTime::currentDateTimeUtc().addDays(-10);
    ASSERT_EQ(Journal(history).append({old}), 0);
    QList<CleanTarget> targets;
    for (int i = 0; i < 600; ++i)
        targets.append(CleanTarget::inOwnFolder(
            tree.write("site/" + QByteArray::number(i % 7) + "/p" + QByteArray::number(i) + ".html",
                       Infected + "<p>" + QByteArray::number(i % 40) + "</p>\r\n")));

    std::atomic<bool> done{false};
    // Prunes over and over until the clean ends; done is atomic because both threads use it, and
    // join comes before the journal is read.
    std::thread pruner([&] {
        PruneLimits limits;
        limits.olderThan = QDateTime::currentDateTimeUtc().addDays(-1);
        while (!done)
            pruneHistory(history, limits);
    });
    FileCleaner cleaner;
    cleaner.setHistory(std::make_shared<HistoryJob>(history, "clean", tree.path()));
    const QList<CleanReport> reports =
        cleaner.cleanTogether(targets, DefaultRule, keyword(DefaultKeyword));
    done = true;
    pruner.join();

    const JournalContents contents = Journal(history).read();
    // No skipped line shows prune's rewrites never tore or interleaved a job's appends.
    EXPECT_EQ(contents.skipped, 0);
    QSet<QByteArray> recorded;
    const BackupStore store(history);
    for (const JournalRecord& r : contents.records) {
        EXPECT_NE(r.job, "old");
        recorded.insert(r.path);
        // Every object a surviving record names must still be readable and match its hash.
        EXPECT_TRUE(store.read(r.sha256)) << r.path.constData();
    }
    ASSERT_EQ(reports.size(), targets.size());
    for (qsizetype i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(reports[i].outcome, CleanOutcome::Cleaned);
        EXPECT_TRUE(recorded.contains(targets[i].path)) << targets[i].path.constData();
    }
}

// A store on a small file system fills up in the middle of a job.
TEST(Journal, AFullStoreLeavesEachFileAsItWasOrCleanedWithItsRecord) {
    TempTree tree;
    tree.mkdir("history");
    const QByteArray history = tree.path("history");
    // Mounting needs root, so the test skips elsewhere.
    if (::mount("pagewarden-test", history.constData(), "tmpfs", 0, "size=96k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    // Its destructor detaches the mount at scope end even if an assertion leaves early.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{history};

    QList<CleanTarget> targets;
    QList<QByteArray> originals;
    for (int i = 0; i < 120; ++i) {
        // Lengths (1500 + i) and fill letters differ, so every original needs its own object; 120
        // × at least 1500 bytes is over 180,000 bytes, more than the 96k mount holds.
        originals.append(Infected + QByteArray(1500 + i, 'a' + i % 26) + "\r\n");
        targets.append(CleanTarget::inOwnFolder(
            tree.write("site/p" + QByteArray::number(i) + ".html", originals.last())));
    }
    // Small groups, so that the store fills up between two of them as well as within one.
    FileCleaner cleaner;
    cleaner.setHistory(std::make_shared<HistoryJob>(history, "clean", tree.path()));
    QList<CleanReport> reports;
    // Six files per call, twenty calls in all.
    for (qsizetype from = 0; from < targets.size(); from += 6)
        reports +=
            cleaner.cleanTogether(targets.mid(from, 6), DefaultRule, keyword(DefaultKeyword));

    const JournalContents contents = Journal(history).read();
    EXPECT_EQ(contents.skipped, 0);
    QSet<QByteArray> recorded;
    for (const JournalRecord& r : contents.records)
        recorded.insert(r.path);
    int cleaned = 0, left = 0;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const QByteArray now = readFile(targets[i].path);
        if (reports[i].outcome == CleanOutcome::Cleaned) {
            ++cleaned;
            EXPECT_NE(now, originals[i]);
            EXPECT_TRUE(recorded.contains(targets[i].path)) << targets[i].path.constData();
        } else {
            ++left;
            // A file left alone must report NoBackup and keep its original bytes.
            EXPECT_EQ(reports[i].problem, FileProblem::NoBackup);
            EXPECT_EQ(now, originals[i]);
        }
    }
    EXPECT_GT(cleaned, 0);
    // Both counts above zero show the store filled partway through the job.
    EXPECT_GT(left, 0);
    // The way back needs no more room in the store.
    const QList<RestoreReport> restored =
        restoreJob(history, contents.records, RestoreOptions{}, nullptr);
    for (const RestoreReport& r : restored)
        EXPECT_EQ(r.outcome, RestoreOutcome::Restored)
            << r.path.constData() << r.reason.constData();
    for (qsizetype i = 0; i < targets.size(); ++i)
        EXPECT_EQ(readFile(targets[i].path), originals[i]);
}

} // namespace
