/*
 * Tests the batch cleaner and the folder monitor against real files in temporary trees.
 * TBatchCleaning runs a list of targets on a worker thread. It reads the rule and keyword
 * callbacks per file and reports each file, then the end of the batch. The Monitoring fixture
 * wires a watcher and a worker to a TMonitorCleaning whose rule, masks and keyword come from
 * fixture fields through callbacks, and collects its log lines and reports. Tests write, rename
 * and move files, then wait with waitFor and settle() until logging stops and no job is running or
 * pending. They check that the monitor's own rewrites are not logged again and how masks, binary
 * content, invalid rules, renames, vanished files and history backups are handled.
 */
#include "cleaning/BatchCleaning.h"
#include "cleaning/MonitorCleaning.h"
#include "common/Defaults.h"
#include "history/BackupStore.h"
#include "history/HistoryJob.h"
#include "history/Journal.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitFor.h"
#include "threads/OBThread.h"
#include "watch/FanotifyTree.h"
#include "watch/FileSystemWatcher.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace pw;
using namespace pw::test;

namespace {

// LF breaks and one keyword-bearing script. Clean is what cleaning leaves: the element's line
// vanishes and the remaining break becomes CR LF.
const QByteArray Infected = "<p>x</p>\n<script src=\"http://evilstats.example/a.js\"></script>\n";
const QByteArray Clean = "<p>x</p>\r\n";

TEST(BatchCleaning, CleansEachFileOnceInOrderThenEnds) {
    TempTree tree;
    // A folder sits between the two files. It cannot be cleaned and must give a Failed outcome
    // without stopping the batch.
    const QList<QByteArray> paths{tree.write("a.html", Infected), tree.path("folder"),
                                  tree.write("b.html", Infected)};
    tree.mkdir("folder");
    TOBThread worker;
    TBatchCleaning batch(worker);
    int rulesRead = 0;
    // The rule is read once per target, the folder included, so the count must reach 3.
    batch.Rule = [&] {
        ++rulesRead;
        return DefaultRule;
    };
    batch.Keyword = [] { return DefaultKeyword; };
    QList<QByteArray> done;
    QList<CleanOutcome> outcomes;
    batch.OnFileCleaned = [&](const QByteArray& path, const CleanReport& report) {
        // File reports arrive while the batch still counts as running.
        EXPECT_TRUE(batch.Running());
        done.append(path);
        outcomes.append(report.outcome);
    };
    int finished = 0;
    batch.OnBatchFinished = [&](const QByteArray& error) {
        EXPECT_EQ(error, "");
        ++finished;
    };
    QList<CleanTarget> targets;
    for (const QByteArray& path : paths)
        targets.append({tree.path(), path});
    ASSERT_TRUE(batch.Start(targets));
    // A second Start during the run is refused.
    EXPECT_FALSE(batch.Start(targets)); // one batch at a time
    ASSERT_TRUE(waitFor([&] { return finished > 0; }));
    EXPECT_EQ(done, paths);
    EXPECT_EQ(outcomes,
              (QList{CleanOutcome::Cleaned, CleanOutcome::Failed, CleanOutcome::Cleaned}));
    EXPECT_EQ(rulesRead, 3);
    EXPECT_FALSE(batch.Running());
    // After the run, ClearIndex is back at 0.
    EXPECT_EQ(batch.ClearIndex(), 0);
    EXPECT_EQ(readFile(paths[0]), Clean);
    EXPECT_EQ(readFile(paths[2]), Clean);
    // An empty list is refused. The full 50 ms wait then shows OnBatchFinished did not fire a
    // second time.
    EXPECT_FALSE(batch.Start({}));
    waitFor([] { return false; }, 50ms);
    EXPECT_EQ(finished, 1);
}

// Monitoring a real folder with the window's filter.
class Monitoring : public ::testing::Test {
protected:
    void SetUp() override {
        // The notify filter the window uses.
        watcher.setNotifyFilters({nfAttributeChange});
        // The lambdas read the fixture fields at each call, so a test can change rule or masks
        // between writes.
        monitor.Rule = [this] { return rule; };
        monitor.Masks = [this] { return masks; };
        monitor.Keyword = [] { return DefaultKeyword; };
        monitor.OnLog = [this](const QByteArray& line, TMonitorCleaning::TLogLevel) {
            log.append(line);
        };
        monitor.OnFileCleaned = [this](const QByteArray& path, const CleanReport& report) {
            cleaned.append(path);
            outcomes.append(report.outcome);
            reasons.append(report.left);
        };
        // The padded path is expected to be trimmed, since logged paths are compared with unpadded
        // tree paths.
        monitor.Start("  " + tree.path() + "\t");
        // Writes made before the watch is up would go unseen.
        ASSERT_TRUE(waitFor([&] { return watcher.watching(); }));
    }

    // The monitor's modification line for a path, compared verbatim.
    QByteArray logLine(const QByteArray& path) { return "文件修改: " + path; }

    // Waits until nothing more is logged for a while: the monitor has settled.
    void settle() {
        // Repeats 400 ms waits until one passes with no new log line. It then waits until no job
        // runs and none is pending.
        qsizetype seen = -1;
        while (seen != log.size()) {
            seen = log.size();
            waitFor([&] { return log.size() != seen; }, 400ms);
        }
        waitFor([&] { return !monitor.JobRunning() && monitor.Pending() == 0; });
    }

    // Declared before the monitor, which may still report while it is destroyed.
    QByteArray rule = DefaultRule;
    QByteArray masks = DefaultMasks;
    QList<QByteArray> log;
    QList<QByteArray> cleaned;
    QList<CleanOutcome> outcomes;
    QList<LeftReason> reasons;
    // Members are destroyed in reverse order: monitor, worker, watcher, then the tree. The watched
    // folder therefore outlives the watch.
    TempTree tree;
    TFileSystemWatcher watcher;
    TOBThread worker;
    TMonitorCleaning monitor{watcher, worker};
};

TEST_F(Monitoring, WritesAreLoggedAndCleanedAndTheOwnRewriteSettles) {
    // The first write is settled and its log cleared, so counts start with the infected writes.
    const QByteArray inPlace = tree.write("index.html", "<p>x</p>\n");
    settle();
    log.clear();
    tree.write("index.html", Infected);                             // saved in place
    const QByteArray created = tree.write("sub/new.php", Infected); // created in a new folder
    // Written under a name outside the masks, then renamed into place as an editor saves.
    const QByteArray elsewhere = tree.write(".edit.swp", Infected);
    const QByteArray moved = tree.path("moved.js");
    ASSERT_EQ(std::rename(elsewhere.constData(), moved.constData()), 0); // moved into place
    ASSERT_TRUE(waitFor([&] {
        return readFile(inPlace) == Clean && readFile(created) == Clean && readFile(moved) == Clean;
    }));
    settle();
    // The user's write only: the cleaner's own rewrite is no new modification.
    for (const QByteArray& path : {inPlace, created, moved})
        EXPECT_EQ(log.count(logLine(path)), 1) << path.constData();
    // The cleaner's temporary files of its own rewrite must not show up as modifications.
    for (const QByteArray& line : log)
        EXPECT_FALSE(line.contains(".pagewarden-")) << line.constData();
    // Only the editor's swap file, gone by the time its job ran, can have failed.
    for (qsizetype i = 0; i < cleaned.size(); ++i)
        EXPECT_TRUE(outcomes[i] != CleanOutcome::Failed || cleaned[i] == elsewhere)
            << cleaned[i].constData();

    // A write after the cleaner's, with the very bytes it wrote or others, is news again.
    tree.write("index.html", Clean);
    // Writing Clean, the very bytes the cleaner wrote, still counts as a new write, so each path's
    // count reaches 2.
    tree.write("sub/new.php", Infected);
    ASSERT_TRUE(waitFor([&] { return readFile(created) == Clean; }));
    settle();
    EXPECT_EQ(log.count(logLine(inPlace)), 2);
    EXPECT_EQ(log.count(logLine(created)), 2);
}

TEST_F(Monitoring, FilesReportedDuringAJobAreQueuedNotLost) {
    QList<QByteArray> paths;
    // Twenty files are written back to back, so most arrive while a job runs.
    for (int i = 0; i < 20; ++i)
        paths.append(tree.write("f" + QByteArray::number(i) + ".htm", Infected));
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(paths.begin(), paths.end(),
                           [](const QByteArray& p) { return readFile(p) == Clean; });
    }));
    settle();
    for (const QByteArray& path : paths)
        EXPECT_GE(log.count(logLine(path)), 1);
}

TEST_F(Monitoring, NamesAloneAreNotModificationsButARenameIntoPlaceIs) {
    const QByteArray old = tree.write("old.html", Clean);
    settle();
    // Watched afresh: nothing is remembered of the file's writes.
    monitor.Stop();
    monitor.Start(tree.path());
    ASSERT_TRUE(waitFor([&] { return watcher.watching(); }));
    log.clear();
    cleaned.clear();
    // Creating an empty file and deleting it must log nothing.
    const QByteArray empty = tree.write("empty.html", "");
    ASSERT_EQ(::unlink(empty.constData()), 0);
    settle();
    EXPECT_EQ(log.join('|').toStdString(), "");
    // Whatever came before it, a file renamed into place is new at its name.
    const QByteArray renamed = tree.path("renamed.html");
    ASSERT_EQ(std::rename(old.constData(), renamed.constData()), 0);
    settle();
    // The renamed file is logged once at its new name and given a job. Its content was already
    // clean, so the outcome is Unchanged.
    EXPECT_EQ(log, QList<QByteArray>{logLine(renamed)});
    EXPECT_EQ(cleaned, QList<QByteArray>{renamed});
    EXPECT_EQ(outcomes.last(), CleanOutcome::Unchanged);
}

// A folder renamed before the job of a file in it has run: the file is cleaned at its new path.
TEST_F(Monitoring, AFolderRenamedBeforeItsFilesJobIsFollowed) {
    for (TWatchBackend backend : {wbInotify, wbFanotify}) {
        // fanotify is skipped when FanotifyUnavailable reports a reason for this tree.
        if (backend == wbFanotify && !FanotifyUnavailable({tree.path()}).isEmpty()) continue;
        SCOPED_TRACE(backend);
        monitor.Stop();
        watcher.setBackend(backend);
        monitor.Start(tree.path());
        ASSERT_TRUE(waitFor([&] { return watcher.watching(); }));
        // Each backend gets its own folder name, so the second round does not meet the first
        // round's files.
        const QByteArray name = backend == wbInotify ? "i" : "f";
        tree.write(name + "/sub/page.html", Infected);
        // The top folder is renamed right after the write, so the file's job may find only the new
        // path.
        ASSERT_EQ(::rename(tree.path(name).constData(), tree.path(name + "-moved").constData()), 0);
        const QByteArray moved = tree.path(name + "-moved/sub/page.html");
        EXPECT_TRUE(waitFor([&] { return readFile(moved) == Clean; })) << moved.constData();
        settle();
    }
}

TEST_F(Monitoring, AnInvalidRuleIsLoggedForEachRefusedJob) {
    // The 8-character rule lacks its closing parenthesis, so the error offset is 8, its end.
    rule = "(<script";
    const QByteArray path = tree.write("a.html", Infected);
    ASSERT_TRUE(waitFor([&] { return log.size() >= 2; }));
    settle();
    // First the modification line, then the refusal with offset and path. The file keeps its
    // bytes.
    EXPECT_EQ(log.value(0), logLine(path));
    EXPECT_EQ(log.value(1),
              "正则匹配规则无效（位置 8）: missing closing parenthesis，未清理 " + path);
    EXPECT_EQ(readFile(path), Infected);
}

// Uploads, stylesheets, backups and archives written under the tree are logged and left alone;
// a web file that is really an archive is not rewritten either.
TEST_F(Monitoring, OnlyWebFilesAreCleanedButEveryModifiedFileIsLogged) {
    // Real image bytes followed by infected text. The name puts it outside the masks.
    const QByteArray png = readFile(sourcePath("docs/window.png")) + Infected;
    // Archive header bytes before the infected text, under a name the masks accept.
    const QByteArray zip = QByteArray("PK\3\4\n", 5) + Infected;
    const QList<QByteArray> left{tree.write("images/logo.png", png),
                                 tree.write("style.css", Infected),
                                 tree.write("index.html.bak", Infected)};
    const QByteArray archive = tree.write("bundle.js", zip);
    const QByteArray page = tree.write("index.html", Infected);
    ASSERT_TRUE(waitFor([&] { return readFile(page) == Clean; }));
    settle();
    for (const QByteArray& path : left + QList{archive, page})
        EXPECT_GE(log.count(logLine(path)), 1) << path.constData();
    EXPECT_EQ(readFile(left[0]), png);
    EXPECT_EQ(readFile(left[1]), Infected);
    EXPECT_EQ(readFile(left[2]), Infected);
    EXPECT_EQ(readFile(archive), zip);
    for (const QByteArray& path : left)
        EXPECT_FALSE(cleaned.contains(path)) << path.constData();
    // The archive is given a job but left, with the reason Binary.
    ASSERT_TRUE(cleaned.contains(archive));
    EXPECT_EQ(reasons[cleaned.indexOf(archive)], LeftReason::Binary);

    // The masks in force when the job starts decide.
    masks = "*.css";
    tree.write("style.css", Infected);
    ASSERT_TRUE(waitFor([&] { return readFile(left[1]) == Clean; }));
}

// An infected plugin unpacked elsewhere and moved into the tree.
TEST_F(Monitoring, AFolderMovedInHasItsWebFilesCleaned) {
    // A separate temporary tree outside the watch. The rename moves the whole folder in at once.
    TempTree elsewhere;
    elsewhere.write("plugin/main.php", Infected);
    elsewhere.write("plugin/js/admin.js", Infected);
    elsewhere.write("plugin/readme.md", Infected);
    ASSERT_EQ(std::rename(elsewhere.path("plugin").constData(), tree.path("plugin").constData()),
              0);
    const QByteArray php = tree.path("plugin/main.php"), js = tree.path("plugin/js/admin.js");
    ASSERT_TRUE(waitFor([&] { return readFile(php) == Clean && readFile(js) == Clean; }));
    settle();
    EXPECT_GE(log.count(logLine(php)), 1);
    EXPECT_GE(log.count(logLine(js)), 1);
    // readme.md is outside the masks and stays infected.
    EXPECT_EQ(readFile(tree.path("plugin/readme.md")), Infected);
}

// Other programs' temporaries gone before their job runs, and folders whose attributes change:
// logged as the watcher reports them, but no job result and no error.
TEST_F(Monitoring, VanishedFilesAndFoldersPassQuietly) {
    // A folder with a web file's name, to check a folder is never cleaned.
    tree.mkdir("sub.php");
    settle();
    log.clear();
    ASSERT_EQ(::chmod(tree.path("sub.php").constData(), 0700), 0);
    // Calls the watcher handler directly, once with a path that does not exist and once with the
    // folder.
    monitor.FileSystemWatcherChange(foModified, tree.path("gone.php"), {});
    monitor.FileSystemWatcherChange(foModified, tree.path("sub.php"), {});
    settle();
    EXPECT_TRUE(log.contains(logLine(tree.path("gone.php"))));
    EXPECT_TRUE(log.contains(logLine(tree.path("sub.php"))));
    // Both are logged, but neither yields a clean report.
    EXPECT_EQ(cleaned, QList<QByteArray>{});
}

TEST_F(Monitoring, StoppedMonitorReportsNothing) {
    monitor.Stop();
    EXPECT_FALSE(monitor.Active());
    tree.write("a.html", Infected);
    // Waits the full 300 ms for anything late.
    waitFor([] { return false; }, 300ms);
    EXPECT_EQ(log, QList<QByteArray>{});
    EXPECT_EQ(readFile(tree.path("a.html")), Infected);
}

// The store inside the watched tree, made by the first rewrite after the watch started.
TEST_F(Monitoring, RewritesAreJournaledAndAFileWithoutBackupIsLoggedAndLeft) {
    // The variable is saved so it can be restored before the test ends.
    const QByteArray before = qgetenv("PAGEWARDEN_HISTORY");
    qputenv("PAGEWARDEN_HISTORY", tree.path("history"));
    monitor.Stop();
    // History lives inside the watched tree, and records are marked with origin Watch.
    monitor.History =
        std::make_shared<HistoryJob>(tree.path("history"), origin::Watch, tree.path());
    monitor.Start(tree.path());
    ASSERT_TRUE(waitFor([&] { return watcher.watching(); }));

    const QByteArray first = tree.write("a.html", Infected);
    ASSERT_TRUE(waitFor([&] { return readFile(first) == Clean; }));
    settle();
    // Exactly one record, for the first rewrite.
    const QList<JournalRecord> records = Journal(tree.path("history")).read().records;
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].origin, "watch");
    EXPECT_EQ(records[0].path, first);
    // The backup stored under the record's hash holds the original infected bytes.
    EXPECT_EQ(BackupStore(tree.path("history")).read(records[0].sha256), Infected);

    // Makes backups fail with EIO, so the next rewrite must be refused.
    setBackupFailureForTests(EIO);
    const QByteArray second = tree.write("b.html", Infected);
    const QByteArray refused = "无法备份，未清理 " + second;
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(log.begin(), log.end(),
                           [&](const QByteArray& line) { return line.startsWith(refused); });
    }));
    settle();
    // The failure injection and the environment are restored before the expectations.
    setBackupFailureForTests(0);
    qputenv("PAGEWARDEN_HISTORY", before);
    EXPECT_EQ(readFile(second), Infected);
    // The history store's own writes inside the tree are not logged as modifications.
    for (const QByteArray& line : log)
        EXPECT_FALSE(line.contains("/history/")) << line.constData();
}

} // namespace
