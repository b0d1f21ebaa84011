/*
 * Exercises the file-cleaning routine on real files in temporary trees. The shared case table runs
 * through FileCleaner in process and through the command-line program, and each run is checked for
 * its bytes, its outcome and whether the file was touched. Other tests feed the cleaner files it
 * must refuse, hard links, dry runs and binary content. setBeforeReplaceHook lets a test act after
 * the new bytes are on disk and before any replacement, either by writing to a file or by ending a
 * forked child. cleanTogether is checked for groups of files: its per-file outcomes, its progress
 * calls, its history records that restore every original, and its behaviour under a low limit on
 * open files.
 */
#include "cleaning/FileCleaner.h"
#include "cleaning/FileRewrite.h"
#include "common/Defaults.h"
#include "common/Text.h"
#include "history/HistoryJob.h"
#include "history/JobList.h"
#include "history/Restore.h"
#include "tests/cleaning/CleaningCases.h"
#include "tests/support/TempTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pw;
using pw::test::readFile;
using pw::test::statOf;
using pw::test::TempTree;

namespace {

// Cleaned is what the default rule and keyword leave of Infected: the script line is dropped and
// the remaining LF becomes CRLF, which is the cleaner's line-break handling unless it is told to
// keep them.
const QByteArray Infected = "<p>hi</p>\n<script src=\"http://evilstats.example/a.js\"></script>\n";
const QByteArray Cleaned = "<p>hi</p>\r\n";

// The lambda captures the keyword by value, so every call the cleaner makes returns the same
// bytes, whatever happens to the caller's copy.
KeywordSource fixed(const QByteArray& keyword) {
    return [keyword] { return keyword; };
}

// Cleans a single path beneath its own folder with the default keyword. Only the rule can be
// varied.
CleanReport clean(const QByteArray& path, const QByteArray& rule = DefaultRule) {
    return cleanFile(CleanTarget::inOwnFolder(path), rule, fixed(DefaultKeyword));
}

// A file replaced through a new file gets a new inode, and a file written in place gets a new
// modification time. Nanoseconds are compared as well, so a rewrite within the same second is
// still caught.
bool sameInodeAndTime(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Hidden entries are included so that a leftover ".pagewarden-…tmp" shows up. Sorting by name
// keeps comparisons with literal lists independent of directory order.
QStringList entries(const TempTree& tree) {
    return QDir(QString::fromLocal8Bit(tree.path()))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Maps the case table's status words. Any other word becomes Unchanged.
CleanOutcome outcomeNamed(const QByteArray& word) {
    if (word == "cleaned") return CleanOutcome::Cleaned;
    if (word == "normalised") return CleanOutcome::Normalised;
    if (word == "infected") return CleanOutcome::Infected;
    return CleanOutcome::Unchanged;
}

// One cleaner is reused for both line-break settings, so the setting made by setLineBreaks is the
// only thing that differs between the two passes.
TEST(CleanFile, CaseTableThroughTheFileRoutine) {
    TempTree tree;
    FileCleaner cleaner;
    for (const LineBreaks breaks : {LineBreaks::ToCrLf, LineBreaks::Kept}) {
        cleaner.setLineBreaks(breaks);
        for (const auto& c : test::cleaningCases()) {
            SCOPED_TRACE(c.name);
            const bool kept = breaks == LineBreaks::Kept;
            const QByteArray expected = kept ? c.kept : c.expected;
            // Every case rewrites the same case.html, which is why the tree must hold exactly that
            // one name at the end.
            const QByteArray path = tree.write("case.html", c.input);
            const struct stat before = statOf(path);
            const CleanReport report =
                cleaner.clean(CleanTarget::inOwnFolder(path),
                              c.rule.isEmpty() ? DefaultRule : c.rule, fixed(c.keyword));
            EXPECT_EQ(readFile(path), expected);
            EXPECT_EQ(report.outcome, outcomeNamed(kept ? c.keptStatus() : c.status));
            // Unchanged bytes are never rewritten: same inode, same modification time.
            EXPECT_EQ(sameInodeAndTime(before, statOf(path)), expected == c.input);
            // Cleaned again, as monitoring does after its own rewrite: nothing changes.
            const struct stat once = statOf(path);
            // A second clean of the file the first one produced, using the same rule and keyword.
            const CleanOutcome again =
                cleaner
                    .clean(CleanTarget::inOwnFolder(path), c.rule.isEmpty() ? DefaultRule : c.rule,
                           fixed(c.keyword))
                    .outcome;
            // A file left infected is reported Infected again. Every other case must now be
            // Unchanged, so even a Normalised file has nothing left to change on the second pass.
            EXPECT_EQ(again,
                      c.status == "infected" ? CleanOutcome::Infected : CleanOutcome::Unchanged);
            EXPECT_TRUE(sameInodeAndTime(once, statOf(path)));
        }
    }
    EXPECT_EQ(entries(tree), QStringList{"case.html"}); // no temporary file left behind
}

// Runs the built program once per case, first with line breaks converted and then with
// --keep-line-breaks, always on a .php name.
TEST(CleanFile, CaseTableThroughTheCommandLine) {
    TempTree tree;
    const QString cli = QString::fromLocal8Bit(test::binaryPath("cli/pagewarden-cli"));
    for (const bool kept : {false, true}) {
        for (const auto& c : test::cleaningCases()) {
            SCOPED_TRACE(c.name);
            const QByteArray path = tree.write("case.php", c.input);
            QStringList args{"clean", "--no-backup", "--keyword", QString::fromUtf8(c.keyword)};
            if (!c.rule.isEmpty()) args << "--rule" << QString::fromUtf8(c.rule);
            if (kept) args << "--keep-line-breaks";
            args << "--files" << QString::fromLocal8Bit(path);
            QProcess process;
            process.start(cli, args);
            // The wait is bounded at 30 seconds, and ASSERT ends the test if the program has not
            // finished by then.
            ASSERT_TRUE(process.waitForFinished(30000));
            const QByteArray err = process.readAllStandardError();
            // A keyword that is blank after trimming is refused with exit code 2 and this exact
            // message on standard error.
            if (trimmed(c.keyword).isEmpty()) {
                // Refused before the file is touched.
                EXPECT_EQ(process.exitCode(), 2);
                EXPECT_EQ(err, "pagewarden-cli: an empty keyword matches no element\n");
                EXPECT_EQ(readFile(path), c.input);
                continue;
            }
            const QByteArray status = kept ? c.keptStatus() : c.status;
            // Exit code 1 means a file is still infected. Every other status exits with 0.
            EXPECT_EQ(process.exitCode(), status == "infected" ? 1 : 0) << err.constData();
            EXPECT_EQ(readFile(path), kept ? c.kept : c.expected);
            // Standard output is one line: the status word, a tab and the path, for example
            // "cleaned\t<tree>/case.php\n". An infected file also gets "\tkeyword still present".
            QByteArray line = status + '\t' + path;
            if (status == "infected") line += "\tkeyword still present";
            EXPECT_EQ(process.readAllStandardOutput(), line + "\n");
        }
    }
}

// Each kind of path the cleaner must refuse: a read-only file, a symbolic link, a FIFO, a folder
// with a web name, a missing file and a file that is too large.
TEST(CleanFile, FilesItCannotHandleStayExactlyAsTheyWere) {
    TempTree tree;
    const QByteArray target = tree.write("target.html", Infected);
    const QByteArray readOnly = tree.write("readonly.html", Infected, 0444);
    const QByteArray link = tree.path("link.html");
    ASSERT_EQ(::symlink(target.constData(), link.constData()), 0);
    const QByteArray fifo = tree.path("pipe.html");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    tree.mkdir("folder.html");
    const QByteArray huge = tree.write("huge.txt", "");
    // Truncating to one byte past RegularFile::MaxSize makes the size check apply without writing
    // any data.
    ASSERT_EQ(::truncate(huge.constData(), RegularFile::MaxSize + 1), 0); // sparse: no disk used

    // Each case pairs the problem it must report with the reason the file was left.
    const struct {
        QByteArray path;
        FileProblem problem;
        LeftReason left;
    } cases[] = {
        {readOnly, FileProblem::ReadOnly, LeftReason::ReadOnly},
        {link, FileProblem::SymbolicLink, LeftReason::SymbolicLink},
        {fifo, FileProblem::Special, LeftReason::NotRegular}, // must not block
        {tree.path("folder.html"), FileProblem::Folder, LeftReason::NotRegular},
        {tree.path("missing.html"), FileProblem::Missing, LeftReason::Missing},
        {huge, FileProblem::TooLarge, LeftReason::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.constData());
        // A missing path has nothing to stat, so target is stat'ed instead to keep the call valid.
        // The comparison below is skipped for that case.
        const struct stat before = statOf(c.problem == FileProblem::Missing ? target : c.path);
        const CleanReport report = clean(c.path);
        EXPECT_EQ(report.outcome, CleanOutcome::Failed);
        EXPECT_EQ(report.problem, c.problem) << report.reason().constData();
        EXPECT_EQ(report.left, c.left);
        if (c.problem != FileProblem::Missing) {
            const struct stat after = statOf(c.path);
            EXPECT_TRUE(sameInodeAndTime(before, after));
            EXPECT_EQ(before.st_mode, after.st_mode);
        }
    }
    // The symbolic link's target must still be infected, which shows the link was not followed.
    EXPECT_EQ(readFile(target), Infected);
    EXPECT_EQ(readFile(readOnly), Infected);
    EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
}

TEST(CleanFile, InvalidRuleTouchesNothing) {
    TempTree tree;
    const QByteArray path = tree.write("a.html", "a\nb\n");
    const struct stat before = statOf(path);
    // An unbalanced parenthesis and a blank rule are both rejected before the file is opened. The
    // inode and time check after the loop proves it was not touched.
    for (const QByteArray& rule : {QByteArray("(<script"), QByteArray("  ")}) {
        const CleanReport report = clean(path, rule);
        EXPECT_EQ(report.outcome, CleanOutcome::Failed);
        EXPECT_TRUE(report.reason().startsWith("invalid rule")) << report.reason().data();
    }
    EXPECT_TRUE(sameInodeAndTime(before, statOf(path)));
    EXPECT_EQ(readFile(path), "a\nb\n");
}

TEST(CleanFile, ModeAndOwnerAreKept) {
    TempTree tree;
    const QByteArray path = tree.write("a.asp", Infected, 0640);
    // Only root can give a file to arbitrary user and group ids, so ownership is checked only when
    // running as root.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.constData(), 4321, 8765), 0);
    }
    ASSERT_EQ(clean(path).outcome, CleanOutcome::Cleaned);
    const struct stat after = statOf(path);
    // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits, and
    // drops the file-type bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(after.st_uid, 4321u);
        EXPECT_EQ(after.st_gid, 8765u);
    }
    EXPECT_EQ(readFile(path), Cleaned);
}

// The inode is unchanged, so the bytes were written into the same file instead of a new one being
// renamed over it. This is why the second name sees the clean bytes and no third entry appears.
TEST(CleanFile, HardLinkedFileIsRewrittenInPlaceForEveryName) {
    TempTree tree;
    const QByteArray path = tree.write("a.htm", Infected);
    const QByteArray other = tree.path("b.htm");
    ASSERT_EQ(::link(path.constData(), other.constData()), 0);
    const ino_t inode = statOf(path).st_ino;
    ASSERT_EQ(clean(path).outcome, CleanOutcome::Cleaned);
    EXPECT_EQ(statOf(path).st_ino, inode);
    EXPECT_EQ(readFile(other), Cleaned);
    EXPECT_EQ(entries(tree), (QStringList{"a.htm", "b.htm"}));
}

// A dry run still reports Cleaned and lists the exact element it would remove, but the file keeps
// its inode and time.
TEST(CleanFile, DryRunReportsAndChangesNothing) {
    TempTree tree;
    const QByteArray path = tree.write("a.js", Infected);
    const struct stat before = statOf(path);
    const CleanReport report = cleanFile(CleanTarget::inOwnFolder(path), DefaultRule,
                                         fixed(DefaultKeyword), CleanMode::DryRun);
    EXPECT_EQ(report.outcome, CleanOutcome::Cleaned);
    EXPECT_EQ(report.removed,
              QList<QByteArray>{"<script src=\"http://evilstats.example/a.js\"></script>"});
    EXPECT_TRUE(sameInodeAndTime(before, statOf(path)));
}

// A file with a binary signature is never rewritten as text unless the caller allows it; a NUL
// byte alone is an ordinary byte.
TEST(CleanFile, BinaryFilesAreLeftUnlessAllowed) {
    TempTree tree;
    // An image followed by infected text, under a .js name, so it is the content that leads to the
    // binary decision.
    const QByteArray png = readFile(test::sourcePath("docs/window.png")) + Infected;
    const QByteArray image = tree.write("logo.js", png);
    // The length 4 is given explicitly because the literal holds a NUL that would otherwise end
    // it.
    const QByteArray withNul = tree.write("nul.js", QByteArray("a\0b\n", 4) + Infected);
    const struct stat before = statOf(image);
    FileCleaner cleaner;
    const CleanReport report = cleaner.clean(CleanTarget::inOwnFolder(image), DefaultRule,
                                             fixed(DefaultKeyword), CleanMode::DryRun);
    EXPECT_EQ(report.outcome, CleanOutcome::Failed);
    EXPECT_EQ(report.left, LeftReason::Binary);
    EXPECT_EQ(report.reason(), "binary");
    EXPECT_EQ(clean(image).left, LeftReason::Binary);
    EXPECT_TRUE(sameInodeAndTime(before, statOf(image)));
    EXPECT_EQ(readFile(image), png);

    EXPECT_EQ(clean(withNul).outcome, CleanOutcome::Cleaned);
    // 16 bytes: "a\0b\r\n" is 5 and "<p>hi</p>\r\n" is 11. The NUL survives, and its line is
    // converted like any other.
    EXPECT_EQ(readFile(withNul), QByteArray("a\0b\r\n<p>hi</p>\r\n", 16));

    // With binary allowed, the same image is cleaned and loses the injected script.
    cleaner.setBinaryAllowed(true);
    EXPECT_EQ(
        cleaner.clean(CleanTarget::inOwnFolder(image), DefaultRule, fixed(DefaultKeyword)).outcome,
        CleanOutcome::Cleaned);
    EXPECT_FALSE(readFile(image).contains("evilstats"));
}

// Another program writing the file while it is cleaned wins: its bytes are kept.
TEST(CleanFile, AWriteByAnotherProgramIsNotOverwritten) {
    TempTree tree;
    // The path is static so that the hook lambda, which has no captures, can reach it.
    static QByteArray path;
    path = tree.write("a.inc", Infected);
    setBeforeReplaceHook([](const QByteArray&) {
        // Appends five bytes after the new content is ready and before it replaces the file. The
        // cleaner then reports Changed and leaves no temporary file.
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "more\n", 5), 5);
        ::close(fd);
    });
    const CleanReport report = clean(path);
    setBeforeReplaceHook(nullptr);
    EXPECT_EQ(report.problem, FileProblem::Changed);
    EXPECT_EQ(readFile(path), Infected + "more\n");
    EXPECT_EQ(entries(tree), QStringList{"a.inc"});
}

// A crash between writing the new bytes and replacing the file leaves the original intact; the
// leftover is a hidden ".tmp" file that no web mask lists.
TEST(CleanFileDeathTest, CrashBeforeReplaceLeavesTheOriginalIntact) {
    // Forked, so the child works on this test's own folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempTree tree;
    const QByteArray path = tree.write("index.html", Infected);
    EXPECT_EXIT(
        {
            setBeforeReplaceHook([](const QByteArray&) { ::_exit(7); });
            clean(path);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(readFile(path), Infected);
    const QStringList names = entries(tree);
    // Exactly two entries: the untouched original and one leftover.
    ASSERT_EQ(names.size(), 2);
    const QString leftover = names.filter(".pagewarden-").value(0);
    EXPECT_TRUE(leftover.startsWith(".pagewarden-") && leftover.endsWith(".tmp"))
        << names.join(',').toStdString();
    EXPECT_EQ(readFile(tree.path(leftover.toLocal8Bit())), Cleaned); // complete new bytes
}

// Files cleaned together: each one's outcome as if cleaned alone, in the order given.
TEST(CleanTogether, EachFileAsIfCleanedAlone) {
    TempTree tree;
    const QByteArray infected = tree.write("a.htm", Infected);
    const QByteArray clean = tree.write("b.htm", Cleaned);
    const QByteArray linked = tree.write("c.htm", Infected);
    ASSERT_EQ(::link(linked.constData(), tree.path("c2.htm").constData()), 0);
    const QByteArray readOnly = tree.write("d.htm", Infected, 0444);
    ASSERT_EQ(::symlink(infected.constData(), tree.path("e.htm").constData()), 0);
    const QByteArray second = tree.write("sub/f.htm", Infected);
    QList<CleanTarget> targets;
    for (const char* name : {"a.htm", "b.htm", "c.htm", "d.htm", "e.htm", "sub/f.htm"})
        targets.append(CleanTarget::beneath({tree.path() + "/"}, tree.path(name)));
    const QList<CleanReport> reports =
        FileCleaner().cleanTogether(targets, DefaultRule, fixed(DefaultKeyword));
    ASSERT_EQ(reports.size(), 6);
    // b.htm is already clean, so it is Unchanged. d.htm is read-only and e.htm is a symbolic link,
    // so both are Failed. The others are Cleaned.
    const CleanOutcome outcomes[] = {CleanOutcome::Cleaned, CleanOutcome::Unchanged,
                                     CleanOutcome::Cleaned, CleanOutcome::Failed,
                                     CleanOutcome::Failed,  CleanOutcome::Cleaned};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(reports[i].outcome, outcomes[i]) << i;
    EXPECT_EQ(readFile(infected), Cleaned);
    // c2.htm shares c.htm's inode, so it shows the in-place rewrite.
    EXPECT_EQ(readFile(tree.path("c2.htm")), Cleaned); // the other name of the linked file
    EXPECT_EQ(readFile(readOnly), Infected);
    EXPECT_EQ(readFile(second), Cleaned);
    EXPECT_EQ(entries(tree),
              (QStringList{"a.htm", "b.htm", "c.htm", "c2.htm", "d.htm", "e.htm", "sub"}));
}

// A file written by another program after the group was flushed keeps that program's bytes;
// the others of the group are replaced.
TEST(CleanTogether, AFileWrittenMeanwhileIsLeftAsItsWriterLeftIt) {
    TempTree tree;
    // Both values are static so the captureless hook can reach them. calls is reset because a
    // static outlives a single run.
    static QByteArray changed;
    static int calls;
    calls = 0;
    QList<CleanTarget> targets;
    for (const char* name : {"a.htm", "b.htm", "c.htm"})
        targets.append(CleanTarget::inOwnFolder(tree.write(name, Infected)));
    changed = tree.path("b.htm");
    setBeforeReplaceHook([](const QByteArray&) {
        // The hook runs once per replacement, three times in all. Its first call comes after every
        // new file is written, which is when b.htm is appended to.
        if (++calls != 1) return; // once every new file is on disk, before any replacement
        const int fd = ::open(changed.constData(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "more\n", 5), 5);
        ::close(fd);
    });
    const QList<CleanReport> reports =
        FileCleaner().cleanTogether(targets, DefaultRule, fixed(DefaultKeyword));
    setBeforeReplaceHook(nullptr);
    EXPECT_EQ(calls, 3);
    // Only b.htm, at index 1, reports Changed and keeps its appended bytes. Its temporary file is
    // removed, as the final entry list shows.
    EXPECT_EQ(reports[1].problem, FileProblem::Changed);
    EXPECT_EQ(readFile(changed), Infected + "more\n");
    EXPECT_EQ(readFile(tree.path("a.htm")), Cleaned);
    EXPECT_EQ(readFile(tree.path("c.htm")), Cleaned);
    EXPECT_EQ(entries(tree), (QStringList{"a.htm", "b.htm", "c.htm"}));
}

// A crash once the group is flushed but before the first replacement: every original intact,
// and beside each a leftover holding its complete new bytes.
TEST(CleanTogetherDeathTest, CrashBeforeReplaceLeavesEveryOriginalIntact) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TempTree tree;
    QList<CleanTarget> targets;
    for (const char* name : {"a.htm", "b.htm", "c.htm"})
        targets.append(CleanTarget::inOwnFolder(tree.write(name, Infected)));
    EXPECT_EXIT(
        {
            setBeforeReplaceHook([](const QByteArray&) { ::_exit(7); });
            FileCleaner().cleanTogether(targets, DefaultRule, fixed(DefaultKeyword));
        },
        ::testing::ExitedWithCode(7), "");
    const QStringList names = entries(tree);
    // Six entries: the three originals and one ".pagewarden-" leftover beside each, each leftover
    // holding the complete cleaned bytes.
    ASSERT_EQ(names.size(), 6) << names.join(',').toStdString();
    for (const QString& name : names) {
        const QByteArray bytes = readFile(tree.path(name.toLocal8Bit()));
        EXPECT_EQ(bytes, name.startsWith(".pagewarden-") ? Cleaned : Infected)
            << name.toStdString();
    }
}

// Many files with a distinct original each, spread over a few folders.
QList<QByteArray> manyInfected(const TempTree& tree, int count) {
    QList<QByteArray> paths;
    for (int i = 0; i < count; ++i)
        paths.append(
            tree.write("d" + QByteArray::number(i % 7) + "/p" + QByteArray::number(i) + ".htm",
                       "<p>" + QByteArray::number(i) + "</p>\n" + Infected));
    return paths;
}

// More than a group of files, some given only once the job runs: each group is committed beside
// the next one's preparation and reported once final, and every original comes back.
TEST(CleanTogether, ALongJobCleansRecordsAndCanGiveEveryFileBack) {
    TempTree tree;
    const QList<QByteArray> paths = manyInfected(tree, 700);
    QList<CleanTarget> first, later;
    for (qsizetype i = 0; i < paths.size(); ++i)
        (i < 600 ? first : later).append(CleanTarget::beneath({tree.path()}, paths[i]));
    // The job records into tree/history under the Watch origin, with the tree as its root.
    auto job = std::make_shared<HistoryJob>(tree.path("history"), origin::Watch, tree.path());
    FileCleaner cleaner;
    cleaner.setHistory(job);
    QList<qsizetype> settled;
    bool given = false;
    const QList<CleanReport> reports = cleaner.cleanTogether(
        first, DefaultRule, fixed(DefaultKeyword),
        [&](const QList<CleanReport>& soFar, qsizetype count) {
            // Each progress call checks only the reports settled since the previous call. The
            // strictly rising count means a report is never settled twice.
            for (qsizetype i = settled.isEmpty() ? 0 : settled.last(); i < count; ++i)
                EXPECT_EQ(soFar[i].outcome, CleanOutcome::Cleaned) << i;
            EXPECT_TRUE(settled.isEmpty() || count > settled.last());
            settled.append(count);
        },
        [&] { return std::exchange(given, true) ? QList<CleanTarget>() : later; });
    ASSERT_EQ(reports.size(), 700);
    // At least two progress calls shows the work was committed in more than one group.
    EXPECT_GE(settled.size(), 2);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(reports[i].outcome, CleanOutcome::Cleaned) << i;
        // The numbered paragraph line also gets CRLF, followed by the cleaned tail.
        EXPECT_EQ(readFile(paths[i]), "<p>" + QByteArray::number(i) + "</p>\r\n" + Cleaned) << i;
    }

    // One journal record per file for this job: 700.
    const QList<JournalRecord> records =
        recordsOfJob(Journal(tree.path("history")).read().records, job->id());
    ASSERT_EQ(records.size(), 700);
    // Every record restores, after which each file is back to its LF original with the script.
    for (const RestoreReport& r : restoreJob(tree.path("history"), records, {}, nullptr))
        EXPECT_EQ(r.outcome, RestoreOutcome::Restored) << r.reason.constData();
    for (qsizetype i = 0; i < paths.size(); ++i)
        EXPECT_EQ(readFile(paths[i]), "<p>" + QByteArray::number(i) + "</p>\n" + Infected) << i;
}

// Under a low limit on open files, groups get smaller rather than their files failing to open.
TEST(CleanTogetherDeathTest, GroupsFitTheLimitOnOpenFiles) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TempTree tree;
    QList<CleanTarget> targets;
    for (const QByteArray& path : manyInfected(tree, 200))
        targets.append(CleanTarget::inOwnFolder(path));
    const auto cleanUnderLowLimit = [&] {
        // The limit of 160 is set in the forked child, so the parent's limit is unaffected.
        const struct rlimit low = {160, 160};
        ::setrlimit(RLIMIT_NOFILE, &low);
        const QList<CleanReport> reports =
            FileCleaner().cleanTogether(targets, DefaultRule, fixed(DefaultKeyword));
        return int(std::count_if(reports.begin(), reports.end(), [](const CleanReport& r) {
            return r.outcome != CleanOutcome::Cleaned;
        }));
    };
    // The child exits with the number of files that were not Cleaned. With at most 200 files this
    // fits an exit status, so code 0 means every file was cleaned.
    EXPECT_EXIT(::_exit(cleanUnderLowLimit()), ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

// The sample site cleaned file by file gives the stored clean copies; the element split over a
// line break stays, and so does the file outside the web masks.
TEST(CleanFile, SampleSiteGivesTheGoldenCopies) {
    TempTree tree;
    const QString site = QString::fromLocal8Bit(test::sourcePath("examples/infected-site"));
    const QString golden =
        QString::fromLocal8Bit(test::sourcePath("tests/cleaning/golden/infected-site"));
    // The loop walks the stored clean copies, so only files that have a golden copy are cleaned
    // and compared.
    QDirIterator it(golden, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString relative = QDir(golden).relativeFilePath(it.next());
        SCOPED_TRACE(relative.toStdString());
        const QByteArray original = readFile(QFile::encodeName(site + '/' + relative));
        const QByteArray path = tree.write(relative.toLocal8Bit(), original);
        const CleanReport report = clean(path);
        const QByteArray expected = readFile(QFile::encodeName(it.filePath()));
        EXPECT_EQ(readFile(path), expected);
        // The element split over a line break is still there: a failure, not a success. The
        // files without an injected element only have their line breaks changed.
        const QMap<QString, CleanOutcome> outcomes = {
            {"products/detail.htm", CleanOutcome::Infected},
            {"products/list.html", CleanOutcome::Normalised},
            {"robots.txt", CleanOutcome::Normalised},
            {"js/menu.js", CleanOutcome::Normalised},
        };
        // By default a file is Unchanged when its golden copy equals the original, and Cleaned
        // otherwise. The map overrides this for four files.
        EXPECT_EQ(report.outcome,
                  outcomes.value(relative, expected == original ? CleanOutcome::Unchanged
                                                                : CleanOutcome::Cleaned));
        ++files;
    }
    // Twelve golden files are expected, so an incomplete golden tree fails the test.
    EXPECT_EQ(files, 12);
}

} // namespace
