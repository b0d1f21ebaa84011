/*
 * Each test starts the `pagewarden-cli watch` process through QProcess on fresh temporary trees
 * and keeps writing infected pages until the watch has cleaned them. The tests then stop it with
 * SIGTERM and check its output, its exit code and the files left behind. `Infected`,
 * `languageEnvironment` and `NotifySocket` are shared by the tests: the environment helper fixes
 * the language of the log lines, and the socket stands in for systemd. The order is the same
 * throughout: start, wait for the start, write until the watch reacts, signal, wait for the end,
 * then read what was printed.
 */
#include "tests/support/RunProgram.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitFor.h"
#include "watch/FanotifyTree.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pw::test;

namespace {

// A paragraph followed by a script element loading from evilstats.example; once cleaned, the tests
// expect only "<p>x</p>\r\n" to remain, except where --keep-line-breaks is given.
const QByteArray Infected = "<p>x</p>\n<script src=\"http://evilstats.example/a.js\"></script>\n";

// The process environment with the language variables replaced by those given.
QProcessEnvironment languageEnvironment(const QList<std::pair<QString, QString>>& vars) {
    // It starts from the whole environment of the test runner, so everything other than the four
    // language variables is inherited unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All four are removed first, so the runner's own locale cannot choose the language; with an
    // empty list none is set, and the first case of PrintsLogLinesInTheWindowsLanguage expects
    // Chinese.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        env.remove(QString::fromLatin1(name));
    // Variables given later in the list overwrite earlier ones of the same name.
    for (const auto& [name, value] : vars)
        env.insert(name, value);
    return env;
}

// Several trees in one process, through each backend (fanotify where this process may use it).
TEST(WatchCommand, CleansModifiedFilesInEveryTreeUntilStopped) {
    // "auto" leaves the choice of backend to the program; the other two force one.
    for (const char* backend : {"auto", "inotify", "fanotify"}) {
        SCOPED_TRACE(backend);
        TempTree tree, other;
        // FanotifyUnavailable returns a non-empty list when fanotify cannot be used on these
        // paths, and the case is then skipped rather than failed.
        if (backend == QByteArray("fanotify") && !pw::FanotifyUnavailable({tree.path()}).isEmpty())
            continue;
        QProcess watch;
        // LC_ALL=C gives the Chinese log lines that are checked below, by the rule tested in
        // PrintsLogLinesInTheWindowsLanguage.
        watch.setProcessEnvironment(languageEnvironment({{"LC_ALL", "C"}}));
        watch.start(QString::fromLocal8Bit(binaryPath("cli/pagewarden-cli")),
                    {"watch", "--backend", backend, QString::fromLocal8Bit(tree.path()),
                     QString::fromLocal8Bit(other.path())});
        ASSERT_TRUE(watch.waitForStarted());
        // Written until the watch has seen them: the watch starts at some point after the process.
        const QByteArray path = tree.path("index.html"), second = other.path("sub/b.htm");
        // waitWithoutEvents calls the lambda again and again until it returns true or 20 seconds
        // pass; a write made before the watch is set up would go unseen, hence the rewriting.
        ASSERT_TRUE(waitWithoutEvents(
            [&] {
                // Both files are read on every round, so the loop ends only when both trees have
                // been cleaned.
                const bool firstClean = readFile(path) == "<p>x</p>\r\n";
                const bool secondClean = readFile(second) == "<p>x</p>\r\n";
                if (firstClean && secondClean) return true;
                // A file already cleaned is not infected again, so a slow rewrite of one cannot
                // keep the two from ever being clean at once.
                if (!firstClean) tree.write("index.html", Infected);
                if (!secondClean) other.write("sub/b.htm", Infected);
                return false;
            },
            20s));
        ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
        // 20000 ms for the process to shut down after SIGTERM; it does not end the test early.
        ASSERT_TRUE(watch.waitForFinished(20000));
        EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
        // NormalExit together with 128 + SIGTERM (143 on Linux) means that the process caught the
        // signal and exited on its own with the shell's code for that signal.
        EXPECT_EQ(watch.exitCode(), 128 + SIGTERM);
        const QByteArray out = watch.readAllStandardOutput();
        // Only the first tree's file is checked for the modification log line; both are checked
        // for the cleaned status line.
        EXPECT_TRUE(out.contains("文件修改: " + path + "\n")) << out.constData();
        EXPECT_TRUE(out.contains("cleaned\t" + path + "\n")) << out.constData();
        EXPECT_TRUE(out.contains("cleaned\t" + second + "\n")) << out.constData();
    }
}

// The watch's own rewrite is no new modification, and a watched folder replaced is said and
// followed: the files of the new folder are cleaned, nothing of the old one is.
TEST(WatchCommand, OwnRewritesAreQuietAndAReplacedFolderIsFollowed) {
    // "auto" is left out here because the test compares the behaviour of each backend by name.
    for (const char* backend : {"inotify", "fanotify"}) {
        SCOPED_TRACE(backend);
        TempTree base;
        const QByteArray site = base.path("site");
        // The watched folder sits inside base so that it can later be renamed away and replaced by
        // a sibling.
        base.mkdir("site");
        if (backend == QByteArray("fanotify") && !pw::FanotifyUnavailable({site}).isEmpty())
            continue;
        QProcess watch;
        watch.setProcessEnvironment(languageEnvironment({{"LC_ALL", "C"}}));
        watch.start(QString::fromLocal8Bit(binaryPath("cli/pagewarden-cli")),
                    {"watch", "--backend", backend, QString::fromLocal8Bit(site)});
        ASSERT_TRUE(watch.waitForStarted());
        QByteArray out;
        // Output builds up in the shared out across calls, so the counts at the end see
        // everything, and a line printed earlier also satisfies a later wait.
        const auto printed = [&](const QByteArray& line) {
            return waitWithoutEvents([&] {
                watch.waitForReadyRead(50);
                out += watch.readAllStandardOutput();
                return out.contains(line + "\n");
            });
        };
        // Ready once a probe written again and again is cleaned.
        const QByteArray probe = site + "/probe.html";
        // The probe is rewritten until its cleaned line appears, which shows that the watch is in
        // place before the real checks begin.
        ASSERT_TRUE(waitWithoutEvents([&] {
            watch.waitForReadyRead(50);
            out += watch.readAllStandardOutput();
            if (out.contains("cleaned\t" + probe + "\n")) return true;
            base.write("site/probe.html", Infected);
            return false;
        }));
        // Moved into place: one change to report, however the events of a write and a chmod
        // would have been grouped.
        base.mkdir("site/sub");
        const QByteArray page = site + "/sub/page.html";
        // The page is written outside site and then renamed into sub, so it arrives complete in a
        // single step.
        ASSERT_EQ(::rename(base.write("staged.html", Infected).constData(), page.constData()), 0);
        ASSERT_TRUE(printed("cleaned\t" + page));

        // The folder swapped for another: its files are checked as a folder moved in.
        base.write("site.new/sub/page.html", Infected);
        // Moving site aside and then moving site.new to its path replaces the watched folder while
        // keeping its path.
        ASSERT_EQ(::rename(site.constData(), base.path("site.old").constData()), 0);
        ASSERT_EQ(::rename(base.path("site.new").constData(), site.constData()), 0);
        ASSERT_TRUE(printed("cleaned\t" + page));
        // This write lands in the folder that was moved away; the checks at the end show that it
        // is neither reported nor cleaned.
        base.write("site.old/sub/page.html", Infected); // no news of the folder at the path
        // The marker is written in the new folder, and its cleaning shows that the path is watched
        // again.
        const QByteArray marker = base.write("site/marker.html", Infected);
        ASSERT_TRUE(printed("cleaned\t" + marker));
        ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
        ASSERT_TRUE(watch.waitForFinished(20000));
        out += watch.readAllStandardOutput();

        // The page is reported exactly twice: once when it was moved in and once with the
        // swapped-in folder; a third line would mean the watch's own rewrite had been counted.
        EXPECT_EQ(out.count("文件修改: " + page + "\n"), 2) << out.constData();
        EXPECT_EQ(out.count("cleaned\t" + page + "\n"), 2) << out.constData();
        // An "unchanged" job would mean the cleaned file was taken up again after the watch
        // rewrote it.
        EXPECT_FALSE(out.contains("unchanged\t" + page)) << out.constData();
        EXPECT_FALSE(out.contains("site.old")) << out.constData();
        // The folder-gone and folder-back messages end with the path and a slash.
        EXPECT_TRUE(out.contains("监控的文件夹已被删除或移走，等待其重新出现: " + site + "/\n"))
            << out.constData();
        EXPECT_TRUE(
            out.contains("监控的文件夹已重新出现，继续监控并检查其中的文件: " + site + "/\n"))
            << out.constData();
        // The file in the old folder keeps its infected content byte for byte.
        EXPECT_EQ(readFile(base.path("site.old/sub/page.html")), Infected);
    }
}

TEST(WatchCommand, FanotifyForcedWithoutTheRightIsAnError) {
    TempTree tree;
    // The tree is opened up to other users so that a child with its privileges dropped can reach
    // it, and fails only for the lack of fanotify's capability.
    ASSERT_EQ(::chmod(tree.path().constData(), 0755), 0);
    QProcess watch;
    // Under root the child switches group first and then user, since after setuid it could no
    // longer change its group; exit 99 tells a failed drop apart from the exit code 2 expected.
    if (::getuid() == 0)
        watch.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        });
    watch.start(QString::fromLocal8Bit(binaryPath("cli/pagewarden-cli")),
                {"watch", "--backend", "fanotify", QString::fromLocal8Bit(tree.path())});
    // No waitForStarted here: the process is expected to refuse at once and exit.
    ASSERT_TRUE(watch.waitForFinished(20000));
    EXPECT_EQ(watch.exitCode(), 2);
    const QByteArray err = watch.readAllStandardError();
    EXPECT_TRUE(err.startsWith("pagewarden-cli: --backend fanotify: fanotify needs CAP_SYS_ADMIN"))
        << err.constData();
}

// Only files of --masks are cleaned; every modified file is logged. A real image, a backup and
// (outside the masks given) a script stay as they were.
TEST(WatchCommand, CleansOnlyFilesOfTheMasks) {
    TempTree tree;
    QProcess watch;
    watch.setProcessEnvironment(languageEnvironment({{"LC_ALL", "C"}}));
    watch.start(QString::fromLocal8Bit(binaryPath("cli/pagewarden-cli")),
                {"watch", "--masks", "*.html; *.css", QString::fromLocal8Bit(tree.path())});
    ASSERT_TRUE(watch.waitForStarted());
    const QByteArray page = tree.path("index.html");
    ASSERT_TRUE(waitWithoutEvents(
        [&] {
            if (readFile(page) == "<p>x</p>\r\n") return true;
            tree.write("index.html", Infected);
            return false;
        },
        20s));
    // Real image bytes with the infected text added at the end; a .png is outside the masks, so
    // the file must keep every byte.
    const QByteArray png = readFile(sourcePath("docs/window.png")) + Infected;
    // write returns the full path of each file, and those paths are matched against the output
    // below.
    const QList<QByteArray> left{tree.write("uploads/photo.png", png),
                                 tree.write("index.html.bak", Infected),
                                 tree.write("menu.js", Infected)};
    // The stylesheet is written last and is within the masks; its cleaning is the point at which
    // the test stops the watch.
    const QByteArray css = tree.write("style.css", Infected);
    ASSERT_TRUE(waitWithoutEvents([&] { return readFile(css) == "<p>x</p>\r\n"; }, 20s));
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    ASSERT_TRUE(watch.waitForFinished(20000));
    const QByteArray out = watch.readAllStandardOutput();
    const QByteArray err = watch.readAllStandardError();
    for (const QByteArray& path : left) {
        EXPECT_TRUE(out.contains("文件修改: " + path + "\n")) << out.constData();
        // No status line, such as "cleaned\t", may name any of these files.
        EXPECT_FALSE(out.contains("\t" + path + "\n")) << out.constData();
        EXPECT_FALSE(err.contains(path)) << err.constData();
    }
    EXPECT_EQ(readFile(left[0]), png);
    EXPECT_EQ(readFile(left[1]), Infected);
    EXPECT_EQ(readFile(left[2]), Infected);
}

TEST(WatchCommand, RefusesWhatCannotBeWatched) {
    TempTree tree;
    const QByteArray file = tree.write("a.html", "x");
    // An unbalanced parenthesis as the rule is refused with usage status 2 before any watching.
    EXPECT_EQ(runCli({"watch", "--rule", "(", tree.path()}).exitCode, 2);
    EXPECT_EQ(runCli({"watch", file}).err,
              "pagewarden-cli: " + file + ": not a folder that can be watched\n");
    EXPECT_EQ(runCli({"watch", tree.path("missing")}).exitCode, 2);
    EXPECT_EQ(runCli({"watch"}).exitCode, 2);
    EXPECT_EQ(runCli({"watch", "--masks", "sub/*.php", tree.path()}).exitCode, 2);
    // An unknown backend name is a usage error.
    EXPECT_EQ(runCli({"watch", "--backend", "kqueue", tree.path()}).exitCode, 2);
}

// The window's rule: Chinese under a Chinese locale and under C/POSIX, English under any other,
// with the variables read as Qt reads them.
TEST(WatchCommand, PrintsLogLinesInTheWindowsLanguage) {
    const struct {
        QList<std::pair<QString, QString>> vars;
        QByteArray logLine;
    } cases[] = {
        {{}, "文件修改: "},
        {{{"LANG", "C"}}, "文件修改: "},
        {{{"LANG", "POSIX"}}, "文件修改: "},
        {{{"LANG", "zh_CN.UTF-8"}}, "文件修改: "},
        {{{"LANG", "en_US.UTF-8"}}, "File modified: "},
        {{{"LANG", "de_DE.UTF-8"}}, "File modified: "},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en_GB"}}, "File modified: "},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_TW.UTF-8"}}, "文件修改: "},
        {{{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "C"}}, "文件修改: "},
    };
    for (const auto& c : cases) {
        TempTree tree;
        QProcess watch;
        watch.setProcessEnvironment(languageEnvironment(c.vars));
        watch.start(QString::fromLocal8Bit(binaryPath("cli/pagewarden-cli")),
                    {"watch", QString::fromLocal8Bit(tree.path())});
        ASSERT_TRUE(watch.waitForStarted());
        const QByteArray path = tree.path("index.html");
        QByteArray out;
        ASSERT_TRUE(waitWithoutEvents([&] {
            watch.waitForReadyRead(100);
            out += watch.readAllStandardOutput();
            if (out.contains("cleaned\t")) return true;
            tree.write("index.html", Infected);
            return false;
        }));
        ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
        ASSERT_TRUE(watch.waitForFinished(20000));
        // startsWith requires the modification log line to be the very first output, before the
        // cleaned line.
        EXPECT_TRUE(out.startsWith(c.logLine + path + "\n")) << out.constData();
    }
}

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
public:
    explicit NotifySocket(const QByteArray& path)
        : m_path(path) {
        // A Unix datagram socket, like systemd's: each send from the watch arrives as one message.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zero-filled and at most one byte less than sun_path is copied, so the
        // path always stays terminated; a longer path would be cut short.
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~NotifySocket() { ::close(m_fd); }
    // The next message, or empty after the limit.
    QByteArray next(int limitMs = 20000) {
        pollfd p{m_fd, POLLIN, 0};
        // poll returns 0 on timeout and -1 on error; both give an empty result, which fails the
        // equality checks.
        if (::poll(&p, 1, limitMs) != 1) return {};
        char buffer[512];
        // Messages longer than 512 bytes would be cut short by the datagram recv.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }

private:
    QByteArray m_path;
    int m_fd = -1;
};

// Under systemd: ready once the tree is watched (a file written once right after is cleaned),
// watchdog pings, stopping on SIGTERM, and each journal line marked with its priority.
TEST(WatchCommand, TalksToSystemdWhenRunByIt) {
    TempTree tree, run;
    NotifySocket notify(run.path("notify"));
    const QByteArray outFile = run.path("journal");
    QProcess watch;
    QProcessEnvironment env = languageEnvironment({{"LC_ALL", "C"}});
    env.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(run.path("notify")));
    // 200000 microseconds, that is 200 ms, so watchdog pings come often enough to be seen during
    // the test.
    env.insert("WATCHDOG_USEC", "200000");
    // The journal's stream: the file standard output goes to.
    run.write("journal", "");
    // JOURNAL_STREAM holds the device and inode of the journal file as "dev:ino"; the process can
    // match them against its standard output to tell that it writes to the journal.
    const struct stat st = statOf(outFile);
    env.insert("JOURNAL_STREAM", QString("%1:%2").arg(st.st_dev).arg(st.st_ino));
    watch.setProcessEnvironment(env);
    // Standard output goes to the very file whose identity was given above.
    watch.setStandardOutputFile(QString::fromLocal8Bit(outFile), QIODevice::Append);
    watch.start(QString::fromLocal8Bit(binaryPath("cli/pagewarden-cli")),
                {"watch", QString::fromLocal8Bit(tree.path())});
    ASSERT_TRUE(watch.waitForStarted());

    // READY=1 must be the first message of all, sent once the tree is watched.
    ASSERT_EQ(notify.next(), "READY=1");
    const QByteArray path = tree.write("sub/index.html", Infected);
    // The first message after the write is a watchdog ping.
    EXPECT_EQ(notify.next(), "WATCHDOG=1");
    EXPECT_TRUE(waitWithoutEvents([&] { return readFile(path) == "<p>x</p>\r\n"; }));
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QByteArray message;
    // Pings may still come after SIGTERM; they are skipped until the first other message, which
    // must be STOPPING=1.
    while ((message = notify.next()) == "WATCHDOG=1") {
    }
    EXPECT_EQ(message, "STOPPING=1");
    ASSERT_TRUE(watch.waitForFinished(20000));
    EXPECT_EQ(watch.exitCode(), 128 + SIGTERM);
    const QByteArray journal = readFile(outFile);
    // Each journal line starts with "<6>", the syslog priority for information.
    EXPECT_TRUE(journal.contains("<6>文件修改: " + path + "\n")) << journal.constData();
    EXPECT_TRUE(journal.contains("<6>cleaned\t" + path + "\n")) << journal.constData();
}

// SIGHUP takes up the keyword the window saved since; the process goes on watching.
TEST(WatchCommand, TakesUpTheSavedKeywordOnHangUp) {
    TempTree tree, run;
    const QByteArray registry = run.path("registry.reg");
    // The keyword is stored as the SearchKey value in a registry export file at the path given by
    // PAGEWARDEN_REGISTRY.
    auto saveKeyword = [&](const QByteArray& keyword) {
        run.write("registry.reg",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SoftWare\\Scrubline]\n\"SearchKey\"=\"" +
                      keyword + "\"\n");
    };
    saveKeyword("first.example");
    NotifySocket notify(run.path("notify"));
    QProcess watch;
    QProcessEnvironment env = languageEnvironment({{"LC_ALL", "C"}});
    env.insert("PAGEWARDEN_REGISTRY", QString::fromLocal8Bit(registry));
    // The configuration folder is pointed into run, so the user's own settings play no part.
    env.insert("XDG_CONFIG_HOME", QString::fromLocal8Bit(run.path("config")));
    env.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(run.path("notify")));
    watch.setProcessEnvironment(env);
    watch.start(QString::fromLocal8Bit(binaryPath("cli/pagewarden-cli")),
                {"watch", QString::fromLocal8Bit(tree.path())});
    ASSERT_TRUE(watch.waitForStarted());
    // The keyword is changed only after READY=1, so the first one has surely been loaded.
    ASSERT_EQ(notify.next(), "READY=1");

    // The file is rewritten before the signal, so the reload reads the new keyword.
    saveKeyword("second.example");
    ::kill(static_cast<pid_t>(watch.processId()), SIGHUP);
    QByteArray err;
    ASSERT_TRUE(waitWithoutEvents([&] {
        watch.waitForReadyRead(100);
        err += watch.readAllStandardError();
        // The reload is acknowledged on standard error with "keyword reloaded".
        return err.contains("keyword reloaded");
    })) << err.constData();
    // The script loads only from second.example, so its cleaning proves that the new keyword is in
    // use.
    const QByteArray path =
        tree.write("a.html", "<p>x</p>\n<script src=\"http://second.example/a.js\"></script>\n");
    EXPECT_TRUE(waitWithoutEvents([&] { return readFile(path) == "<p>x</p>\r\n"; }));
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    ASSERT_TRUE(watch.waitForFinished(20000));
    EXPECT_EQ(watch.exitCode(), 128 + SIGTERM);
}

} // namespace

namespace {

// What each job did, in the words of clean; with --keep-line-breaks only the elements go, and a
// file the rule cannot rid of the keyword is said to be infected.
TEST(WatchCommand, SaysWhatBecameOfEachFileInTheWordsOfClean) {
    TempTree tree;
    QProcess watch;
    watch.setProcessEnvironment(languageEnvironment({{"LC_ALL", "C"}}));
    // --json makes one JSON object per job, and --keep-line-breaks keeps the file's own line
    // breaks.
    watch.start(QString::fromLocal8Bit(binaryPath("cli/pagewarden-cli")),
                {"watch", "--json", "--keep-line-breaks", "--backend", "inotify",
                 QString::fromLocal8Bit(tree.path())});
    ASSERT_TRUE(watch.waitForStarted());
    const QByteArray page = tree.path("a.html");
    ASSERT_TRUE(waitWithoutEvents(
        [&] {
            // With the line breaks kept, "a\n<script ...></script>\nb\n" becomes "a\nb\n": the
            // element and its line break go, and no \r is added.
            if (readFile(page) == "a\nb\n") return true;
            tree.write("a.html", "a\n<script src=//evilstats.example/></script>\nb\n");
            return false;
        },
        20s));
    // Here the keyword sits in a script element split across lines; the rule cannot remove it, so
    // the job is reported as infected and the file is left as it was.
    const QByteArray split = tree.write("split.html", "<script>evilstats.example\n</script>\n");
    const QByteArray plain = tree.write("plain.html", "x\ny\n");
    QByteArray out;
    // It matches the start of a JSON line with path and status as the first two keys, in that
    // order.
    const auto said = [&](const QByteArray& path, const char* status) {
        return out.contains("{\"path\":\"" + path + "\",\"status\":\"" + status + "\"");
    };
    EXPECT_TRUE(waitWithoutEvents(
        [&] {
            watch.waitForReadyRead(100);
            out += watch.readAllStandardOutput();
            // Both files are waited for, since their jobs may be printed in either order.
            return said(split, "infected") && said(plain, "unchanged");
        },
        20s))
        << out.constData();
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    ASSERT_TRUE(watch.waitForFinished(20000));
    out += watch.readAllStandardOutput();
    EXPECT_TRUE(said(page, "cleaned")) << out.constData();
    // The infected job's JSON carries a reason field.
    EXPECT_TRUE(out.contains("\"reason\":\"keyword still present\"")) << out.constData();
    EXPECT_TRUE(watch.readAllStandardError().contains("pagewarden-cli: " + split +
                                                      ": keyword still present\n"));
    // The file whose keyword could not be removed is not rewritten at all.
    EXPECT_EQ(readFile(split), "<script>evilstats.example\n</script>\n");
    EXPECT_EQ(readFile(plain), "x\ny\n");
}

} // namespace
