/*
 * Drives the CLI's history, restore and prune commands through runCli with PAGEWARDEN_HISTORY
 * pointing into each test's own tree, so every test has its own journal and backups. A test cleans
 * files, inspects the job list with history, history --json or history JOB, then undoes the work
 * with restore --last or restore JOB, which may name PATHs and take --force. snapshot and
 * expectSameFiles compare the bytes, mode and modification time of every regular file, which shows
 * that a restore put back exactly what was there. Files changed since the clean, replaced by links
 * or folders, or whose folder was swapped are skipped with a reason on stdout and stderr.
 */
#include "tests/support/RunProgram.h"
#include "tests/support/TempTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pw::test;

namespace {

const QByteArray Infected = "a\n<script src=\"http://evilstats.example/x.js\"></script>\nb\n";

// The history of one test, in its own folder, for the test and the programs it starts.
class ScopedHistory {
public:
    // The variable is set in this process, so every program runCli starts reads the same history
    // folder.
    explicit ScopedHistory(const QByteArray& folder)
        : m_before(qgetenv("PAGEWARDEN_HISTORY")) {
        qputenv("PAGEWARDEN_HISTORY", folder);
    }
    // The value saved on construction is put back when the test ends.
    ~ScopedHistory() { qputenv("PAGEWARDEN_HISTORY", m_before); }

private:
    QByteArray m_before;
};

// The state a restore must reproduce: content, mode bits and modification time to the nanosecond.
struct FileState {
    QByteArray bytes;
    mode_t mode;
    struct timespec mtime;
};

// Every regular file under root by relative path, with its bytes, mode and modification time.
QMap<QByteArray, FileState> snapshot(const QByteArray& root) {
    // Keys are paths with root cut off, so a file at root + "/index.html" is stored under
    // "/index.html"; this is the key the first test looks up.
    QMap<QByteArray, FileState> files;
    QDirIterator it(QFile::decodeName(root), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        const struct stat st = statOf(path);
        files.insert(path.mid(root.size()), {readFile(path), st.st_mode, st.st_mtim});
    }
    return files;
}

void expectSameFiles(const QMap<QByteArray, FileState>& a, const QMap<QByteArray, FileState>& b) {
    // Keys are compared first and the test stops on a difference, so every lookup in b below finds
    // an entry.
    ASSERT_EQ(a.keys(), b.keys());
    for (auto i = a.cbegin(); i != a.cend(); ++i) {
        SCOPED_TRACE(i.key().toStdString());
        const FileState& other = b[i.key()];
        EXPECT_EQ(i->bytes, other.bytes);
        EXPECT_EQ(i->mode, other.mode);
        EXPECT_EQ(i->mtime.tv_sec, other.mtime.tv_sec);
        EXPECT_EQ(i->mtime.tv_nsec, other.mtime.tv_nsec);
    }
}

void copyTree(const QByteArray& from, const QByteArray& to) {
    // cp -a keeps modes and times, so the copy starts out like the source.
    ASSERT_EQ(runProgram("/bin/cp", {"-a", from, to}).exitCode, 0);
}

TEST(HistoryCommand, CleaningTheSampleSiteIsUndoneByRestoreLast) {
    // Cleans the sample site, checks what the history records, restores it, then undoes the
    // restore by id.
    TempTree tree;
    const ScopedHistory history(tree.path("history"));
    const QByteArray site = tree.path("site");
    copyTree(sourcePath("examples/infected-site"), site);
    // Modes and times other than a copy's, and a file with a second name.
    ASSERT_EQ(::chmod((site + "/news.php").constData(), 0640), 0);
    // UTIME_OMIT leaves the access time as it is; the modification time gets a fixed past value
    // with a nonzero nanosecond part, so a restore must keep even that.
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (site + "/index.html").constData(), old, 0), 0);
    // The second name lies outside the site; after the restore the link count must still be 2,
    // which shows the file was put back in place rather than replaced.
    ASSERT_EQ(::link((site + "/about.htm").constData(), tree.path("about-link.htm").constData()),
              0);
    const QMap<QByteArray, FileState> before = snapshot(site);
    const QByteArray linkBefore = readFile(tree.path("about-link.htm"));

    // Its detail page keeps an element the rule cannot take whole: still infected, exit 1.
    const ProgramResult clean = runCli({"clean", site});
    ASSERT_EQ(clean.exitCode, 1) << clean.err.constData();
    ASSERT_TRUE(clean.out.contains("cleaned\t" + site + "/news.php"));
    ASSERT_TRUE(clean.out.contains("infected\t" + site + "/products/detail.htm"));
    EXPECT_NE(readFile(site + "/index.html"), before[QByteArray("/index.html")].bytes);

    // The first line of history --json is the newest job; its file count equals the number of
    // cleaned lines.
    const ProgramResult list = runCli({"history", "--json"});
    const QJsonObject job = QJsonDocument::fromJson(list.out.split('\n').first()).object();
    EXPECT_EQ(job["origin"].toString(), "clean");
    EXPECT_EQ(job["folder"].toString(), QString::fromUtf8(site));
    EXPECT_EQ(job["files"].toInt(), clean.out.count("cleaned\t"));
    // history JOB lists the removed elements as they stood, in their original case.
    const ProgramResult files = runCli({"history", job["job"].toString().toUtf8()});
    EXPECT_TRUE(
        files.out.contains("\t<script src=\"http://EvilStats.example/counter.js\"></script>"))
        << files.out.constData();

    const ProgramResult restore = runCli({"restore", "--last"});
    ASSERT_EQ(restore.exitCode, 0) << restore.err.constData();
    // Every file that was cleaned is restored, and the snapshot matches the one taken before
    // cleaning.
    EXPECT_EQ(restore.out.count("restored\t"), clean.out.count("cleaned\t"));
    expectSameFiles(before, snapshot(site));
    EXPECT_EQ(readFile(tree.path("about-link.htm")), linkBefore);
    EXPECT_EQ(statOf(tree.path("about-link.htm")).st_nlink, 2u);

    // The restore is a job of its own: --last leaves it, and undoing it by its id cleans the
    // files again.
    const QByteArray restoreJob = runCli({"history"}).out.split('\t').first();
    EXPECT_TRUE(runCli({"history"}).out.split('\n').first().contains("\trestore\t"));
    // --last skips the restore job and finds the clean already undone, so it exits 2 and the files
    // stay as they are.
    const ProgramResult again = runCli({"restore", "--last"});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_TRUE(again.err.contains("nothing left to restore")) << again.err.constData();
    expectSameFiles(before, snapshot(site));
    // Undoing the restore job by its id removes the element from news.php again.
    EXPECT_EQ(runCli({"restore", restoreJob}).exitCode, 0);
    EXPECT_FALSE(readFile(site + "/news.php").contains("evilstats.example/n.js"));
}

TEST(HistoryCommand, RestoreLeavesFilesThatChangedOrAreNoLongerFilesAndSaysWhy) {
    // Five files are cleaned, then four are altered: one edited, one replaced by a link to
    // ok.html, one by a folder, one deleted.
    TempTree tree;
    const ScopedHistory history(tree.path("history"));
    QList<QByteArray> paths;
    for (const char* name : {"edited.html", "link.html", "folder.html", "gone.html", "ok.html"})
        paths.append(tree.write(name, Infected));
    ASSERT_EQ(
        runCli({"clean", "--files", paths[0], paths[1], paths[2], paths[3], paths[4]}).exitCode, 0);
    tree.write("edited.html", "edited again\r\n");
    ASSERT_EQ(::unlink(paths[1].constData()), 0);
    ASSERT_EQ(::symlink(paths[4].constData(), paths[1].constData()), 0);
    ASSERT_EQ(::unlink(paths[2].constData()), 0);
    tree.mkdir("folder.html");
    ASSERT_EQ(::unlink(paths[3].constData()), 0);

    // The restore exits 1, gives each altered file its reason, and leaves each as it now stands;
    // ok.html holds its original bytes again.
    const ProgramResult r = runCli({"restore", "--last"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(paths[0] + ": changed since it was cleaned")) << r.err.constData();
    EXPECT_TRUE(r.err.contains(paths[1] + ": is a symbolic link")) << r.err.constData();
    EXPECT_TRUE(r.err.contains(paths[2] + ": is a folder")) << r.err.constData();
    EXPECT_TRUE(r.err.contains(paths[3] + ": no such file")) << r.err.constData();
    EXPECT_EQ(readFile(paths[0]), "edited again\r\n");
    EXPECT_TRUE(S_ISLNK(statOf(paths[1]).st_mode));
    EXPECT_EQ(readFile(paths[4]), Infected);

    // --force puts back the original over the later edit; named PATHs limit the restore.
    const QByteArray cleanJob = runCli({"history"}).out.split('\n').at(1).split('\t').first();
    // With --force and one named path, only the edited file is put back, over its later edit.
    const ProgramResult forced = runCli({"restore", cleanJob, paths[0], "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err.constData();
    EXPECT_EQ(forced.out, "restored\t" + paths[0] + "\n");
    EXPECT_EQ(readFile(paths[0]), Infected);
}

// The site's owner swaps the cleaned folder for a link to someone else's between clean and
// restore: the restore, run by root, writes nothing there, forced or not, and says why.
TEST(HistoryCommand, RestoreWritesNothingThroughAFolderSwappedSinceTheClean) {
    TempTree tree;
    const ScopedHistory history(tree.path("history"));
    const QByteArray site = tree.path("home/site");
    const QByteArray page = tree.write("home/site/i.html", Infected);
    // Run as root, the site is handed to another uid, so the test also checks that a restore does
    // not change ownership.
    if (::geteuid() == 0) {
        ASSERT_EQ(runProgram("/bin/chown", {"-R", "65534:65534", site}).exitCode, 0);
    }
    ASSERT_EQ(runCli({"clean", "--files", page}).exitCode, 0);
    // The copy is made after the clean, so it holds cleaned bytes; a restore that wrote through
    // the link would put infected ones there.
    copyTree(site, tree.path("victim"));
    const QMap<QByteArray, FileState> victim = snapshot(tree.path("victim"));
    // The cleaned folder is moved aside and a link to the copy takes its name.
    ASSERT_EQ(::rename(site.constData(), tree.path("home/s").constData()), 0);
    ASSERT_EQ(::symlink(tree.path("victim").constData(), site.constData()), 0);

    // Plain and forced restores alike skip the file as folder replaced and exit 1.
    for (const QList<QByteArray>& restore :
         {QList<QByteArray>{"restore", "--last"}, {"restore", "--last", "--force"}}) {
        const ProgramResult r = runCli(restore);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "skipped\t" + page + "\tfolder replaced\n");
        EXPECT_TRUE(r.err.contains(page + ": its folder " + site +
                                   " is no longer the folder it was cleaned in"))
            << r.err.constData();
    }
    const ProgramResult json = runCli({"restore", "--last", "--json"});
    const QJsonObject line = QJsonDocument::fromJson(json.out).object();
    EXPECT_EQ(line["status"].toString(), "skipped");
    EXPECT_EQ(line["reason"].toString(), "folder replaced");
    EXPECT_TRUE(line["error"].toString().contains("swapped for a symbolic link or another folder"));
    // The copy keeps its bytes, modes, times and owner, and the moved folder still holds the
    // cleaned page.
    expectSameFiles(victim, snapshot(tree.path("victim")));
    EXPECT_EQ(statOf(tree.path("victim/i.html")).st_uid, ::geteuid() == 0 ? 65534u : ::geteuid());
    EXPECT_FALSE(readFile(tree.path("home/s/i.html")).contains("evilstats"));
}

TEST(HistoryCommand, TornAndGarbageJournalLinesAreSkippedAndCounted) {
    TempTree tree;
    const ScopedHistory history(tree.path("history"));
    // A line of garbage and a line cut off mid-key, with no final newline, are appended after the
    // clean's journal.
    const QByteArray file = tree.write("a.html", Infected);
    ASSERT_EQ(runCli({"clean", "--files", file}).exitCode, 0);
    const QByteArray journal = tree.path("history/journal.jsonl");
    QFile out(QFile::decodeName(journal));
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write("not json at all\n{\"time\":\"2026-01-01T00:00:00Z\",\"job\":\"x\",\"pa");
    out.close();

    // history lists only the clean's job and reports both bad lines on stderr; the clean can still
    // be restored.
    const ProgramResult list = runCli({"history"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out.count('\n'), 1);
    EXPECT_TRUE(list.err.contains("2 lines could not be read")) << list.err.constData();
    const ProgramResult restore = runCli({"restore", "--last"});
    EXPECT_EQ(restore.exitCode, 0) << restore.err.constData();
    EXPECT_EQ(readFile(file), Infected);
}

TEST(HistoryCommand, AFileWhoseBackupCannotBeWrittenIsNotCleaned) {
    TempTree tree;
    const ScopedHistory history(tree.path("history"));
    // The file is well over the size limit set below, so writing its backup must fail.
    const QByteArray big = tree.write("big.html", Infected + QByteArray(8000, 'x'));
    // A second name: the file is rewritten in place, so its backup must be a copy, not a link.
    ASSERT_EQ(::link(big.constData(), tree.path("big-link.html").constData()), 0);
    // A file size limit, inherited by the program, makes the backup's writes fail as a full
    // disk would; the program's own output stays well below it.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends a process that writes past the limit; ignored, the write fails with
    // an error instead, and the ignored setting is inherited by the program.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ProgramResult r = runCli({"clean", "--files", big});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(big + ": its backup could not be written")) << r.err.constData();
    EXPECT_EQ(r.out, "skipped\t" + big + "\tcould not be backed up\n");
    // The file keeps its bytes: it is not cleaned when its backup could not be written.
    EXPECT_EQ(readFile(big), Infected + QByteArray(8000, 'x'));

    // Without a backup the same file is cleaned, and the history has nothing to restore.
    EXPECT_EQ(runCli({"clean", "--no-backup", "--files", big}).exitCode, 0);
    EXPECT_FALSE(readFile(big).contains("evilstats"));
    EXPECT_EQ(runCli({"restore", "--last"}).exitCode, 2);
}

TEST(HistoryCommand, TheStoreInsideASearchedTreeIsLeftOut) {
    TempTree tree;
    // The history folder lies inside the searched site.
    const ScopedHistory history(tree.path("site/history"));
    tree.write("site/history/notes.txt", "evilstats.example\n");
    const QByteArray page = tree.write("site/a.html", Infected);
    const ProgramResult r = runCli({"search", tree.path("site")});
    // notes.txt holds the keyword inside the store, yet only the page is listed.
    EXPECT_EQ(r.out, page + "\n");
}

TEST(HistoryCommand, PruneRemovesOldJobsAndTheBackupsOnlyTheyNeed) {
    TempTree tree;
    const ScopedHistory history(tree.path("history"));
    const QByteArray first = tree.write("first.html", Infected);
    // The first job is aged by rewriting the date in its journal lines and the modification time
    // of every backup object.
    ASSERT_EQ(runCli({"clean", "--files", first}).exitCode, 0);
    // The first job is made old, with its backup.
    const QByteArray journal = tree.path("history/journal.jsonl");
    QByteArray lines = readFile(journal);
    // Today's date in UTC is replaced wherever it appears; only the first job has been written so
    // far.
    lines.replace(QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd").toUtf8(), "2020-01-01");
    tree.write("history/journal.jsonl", lines, 0600);
    // The access time is left alone; modification times move far into the past, so the backups are
    // not kept as younger than an hour.
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    QDirIterator objects(QFile::decodeName(tree.path("history/objects")), QDir::Files,
                         QDirIterator::Subdirectories);
    while (objects.hasNext())
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(objects.next()).constData(), old, 0), 0);
    // The second job is cleaned after the aging, so its lines and backup stay current.
    const QByteArray second = tree.write("second.html", Infected + "second\n");
    ASSERT_EQ(runCli({"clean", "--files", second}).exitCode, 0);

    const ProgramResult r = runCli({"prune", "--older-than", "30"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // The byte count is the size of the first file's original bytes, the one backup removed.
    EXPECT_EQ(r.out, "removed 1 jobs and 1 backups (" + QByteArray::number(Infected.size()) +
                         " bytes); backups younger than an hour are kept (0 now)\n");
    EXPECT_EQ(runCli({"history"}).out.count('\n'), 1);
    // The second job survives the prune and restores its file; prune without --older-than exits 2.
    EXPECT_EQ(runCli({"restore", "--last"}).exitCode, 0);
    EXPECT_EQ(readFile(second), Infected + "second\n");
    EXPECT_EQ(runCli({"prune"}).exitCode, 2);
}

} // namespace
