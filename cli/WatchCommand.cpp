/*
 * Runs the watch command: it reads the keyword, masks, line-break, backup, output and backend
 * options and the PATHs, checks that each PATH is a folder, then sets up a watcher over those
 * trees and a TMonitorCleaning that runs one job at a time on a worker thread, printing each job's
 * outcome as a text or JSON line on stdout. Signals reach the event loop through a pipe read by a
 * socket notifier: SIGHUP reloads the stored keyword, and SIGINT or SIGTERM stops the monitor,
 * drops queued files and quits once no job runs. The keyword is the only setting that can change,
 * and it is shared between the two threads under a mutex. Signals are caught before Start, and
 * readiness is announced only after Start returns.
 */
#include "cleaning/CleaningRule.h"
#include "cleaning/MonitorCleaning.h"
#include "cli/CleaningOptions.h"
#include "cli/CommandParser.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "cli/SearchOptions.h"
#include "cli/ServiceManager.h"
#include "common/Text.h"
#include "history/HistoryJob.h"
#include "search/TargetSearch.h"
#include "threads/OBThread.h"
#include "watch/FanotifyTree.h"
#include "watch/FileSystemWatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace pw::cli {

namespace {

// The read and write ends of the signal pipe, -1 until catchSignals opens them; the notifier reads
// from the first, and the second goes to catchInterrupts.
int signalPipe[2] = {-1, -1};

// SIGINT, SIGTERM and SIGHUP reach the event loop through a pipe: the handler itself only writes
// the signal's number (a second SIGINT or SIGTERM ends the process at once).
bool catchSignals() {
    // Non-blocking, so the notifier's drain loop stops when the pipe is empty instead of waiting;
    // close-on-exec keeps the pipe out of any child process.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    jobStarted();
    // Only the write end goes to catchInterrupts, and its answer decides whether the watch runs at
    // all.
    return catchInterrupts(false, signalPipe[1]);
}

// The keyword the jobs read on the worker thread; SIGHUP may replace it on the main thread.
class SharedKeyword {
public:
    explicit SharedKeyword(QByteArray keyword)
        : m_keyword(std::move(keyword)) {}
    // Returns by value under the lock, so a set() from SIGHUP at the same moment cannot tear the
    // worker's read.
    QByteArray get() const {
        std::lock_guard lock(m_lock);
        return m_keyword;
    }
    void set(QByteArray keyword) {
        std::lock_guard lock(m_lock);
        m_keyword = std::move(keyword);
    }

private:
    // Mutable so that the const get() can lock it.
    mutable std::mutex m_lock;
    QByteArray m_keyword;
};

// Any level that is neither info nor warning is logged at error priority.
Priority priorityOf(TMonitorCleaning::TLogLevel level) {
    switch (level) {
    case TMonitorCleaning::llInfo:
        return Priority::Info;
    case TMonitorCleaning::llWarning:
        return Priority::Warning;
    default:
        return Priority::Error;
    }
}

// Both the stderr error and the reason column of an infected file's line use this text, so the two
// always agree.
const QByteArray InfectedReason = "keyword still present";

// The words of clean, for what each job did.
} // namespace

int runWatch(const Invocation& invocation) {
    CommandParser parser(invocation);
    parser.addKeywordOptions();
    addMasksOption(parser);
    addLineBreaksOption(parser);
    parser.addBackupOption();
    parser.addOutputOptions();
    parser.addOption({"backend",
                      "How changes are learnt: fanotify (one mark per file system; needs "
                      "CAP_SYS_ADMIN and CAP_DAC_READ_SEARCH), inotify (a watch per folder), or "
                      "auto (fanotify where allowed, else inotify).",
                      "inotify|fanotify|auto", "auto"});
    parser.addPositional("PATH", "The folder trees to watch, one rule and keyword for all.",
                         "PATH...");
    // A set status means parsing ended the run, and that status becomes the exit code.
    if (auto status = parser.parse()) return *status;
    const QList<QByteArray> paths = parser.positional();
    if (paths.isEmpty()) return parser.usageError("give at least one PATH to watch");
    QByteArrayList maskList;
    if (auto error = readMasks(parser, maskList)) return parser.usageError(*error);
    // The monitor takes the masks as one string; for example "*.html" and "*.htm" become
    // "*.html;*.htm".
    const QByteArray masks = maskList.join(';');
    const QByteArray backendName = parser.value("backend");
    if (backendName != "auto" && backendName != "inotify" && backendName != "fanotify")
        return parser.usageError("--backend takes inotify, fanotify or auto");
    // The name was checked above, so anything other than fanotify or inotify here can only be
    // auto.
    const TWatchBackend backend = backendName == "fanotify"  ? wbFanotify
                                  : backendName == "inotify" ? wbInotify
                                                             : wbAuto;
    // Log lines name files by full path: a relative folder is taken from the working folder.
    QByteArrayList folders;
    for (const QByteArray& path : paths) {
        const QByteArray folder = ExpandPath(path);
        struct stat st {};
        // A PATH that is missing or not a folder ends the whole command with a usage status before
        // anything is watched.
        if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Output::error(folder, "not a folder that can be watched");
            return ExitUsage;
        }
        // Two PATHs that expand to the same folder are watched once.
        if (!folders.contains(folder)) folders.append(folder);
    }
    if (backend == wbFanotify) {
        // Only an explicit fanotify request is checked up front; auto passes wbAuto to the
        // watcher, which makes the choice.
        if (const QByteArray why = FanotifyUnavailable(folders); !why.isEmpty()) {
            Output::error("--backend fanotify", why);
            return ExitUsage;
        }
    }
    const QByteArray rule = parser.rule();
    if (parser.refuseRule(rule)) return ExitUsage;
    if (refuseEmptyKeyword(parser.keyword())) return ExitUsage;
    SharedKeyword keyword(parser.keyword());
    // A keyword from --keyword is never replaced: SIGHUP reads this flag and refuses to reload.
    const bool keywordGiven = parser.isSet("keyword");
    parser.announceKeywordAndRule();
    // The lines of a burst leave together, before the program waits for anything again.
    const Output out(parser.json(), parser.quiet());
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [] { std::fflush(stdout); });
    // Each stdout line carries the journal prefix for its priority.
    auto print = [&](Priority priority, const QByteArray& line) {
        out.line(JournalPrefix(STDOUT_FILENO, priority) + line);
    };

    // The window's monitoring: its filter, its folder tree, one job at a time.
    TFileSystemWatcher watcher;
    watcher.setBackend(backend);
    watcher.setWatchSubTree(true);
    watcher.setNotifyFilters({nfAttributeChange});
    TOBThread worker;
    TMonitorCleaning monitor(watcher, worker);
    // The rule and the masks are captured by value once, while the keyword is read through
    // SharedKeyword on every call, which is why SIGHUP can change the keyword alone.
    monitor.Rule = [rule] { return rule; };
    monitor.Keyword = [&keyword] { return keyword.get(); };
    monitor.Masks = [masks] { return masks; };
    monitor.Breaks = lineBreaks(parser);
    // Backups are on by default; --no-backup leaves History unset.
    if (!parser.isSet("no-backup"))
        monitor.History = std::make_shared<HistoryJob>(origin::Watch, jobFolder(paths));
    monitor.OnLog = [&](const QByteArray& line, TMonitorCleaning::TLogLevel level) {
        print(priorityOf(level), out.json() ? JsonLine().add("log", line).text() : line);
    };
    // Set by the first SIGINT or SIGTERM and never cleared; it makes OnIdle quit and makes later
    // signals do nothing.
    bool stopping = false;
    // Counts only Cleaned outcomes, for the summary line at exit.
    qint64 cleanedCount = 0;
    monitor.OnFileCleaned = [&](const QByteArray& path, const CleanReport& report) {
        if (report.outcome == CleanOutcome::Cleaned) ++cleanedCount;
        const bool skipped = report.outcome == CleanOutcome::Failed;
        const bool infected = report.outcome == CleanOutcome::Infected;
        // A failed file with a rule error is not named on stderr here.
        if (skipped && report.ruleError.isEmpty()) Output::error(path, report.reason());
        if (infected) Output::error(path, InfectedReason);
        // The reason column holds the word for report.left when the file failed, the fixed text
        // when it is infected, and is empty otherwise, in which case the column is left out.
        const QByteArray reason = skipped    ? QByteArray(leftReasonWord(report.left))
                                  : infected ? InfectedReason
                                             : QByteArray();
        if (out.json()) {
            JsonLine json;
            json.add("path", path).add("status", statusWord(report));
            json.add("removed", report.removed);
            if (!reason.isEmpty())
                json.add("reason", reason).add("error", skipped ? report.reason() : reason);
            print(Priority::Info, json.text());
        } else {
            // For example, the status word, a tab, "/srv/a.html", then a tab and "keyword still
            // present" when the file is infected.
            QByteArray line = statusWord(report) + ('\t' + path);
            if (!reason.isEmpty()) line += '\t' + reason;
            print(Priority::Info, line);
        }
    };
    monitor.OnIdle = [&] {
        // Quits only once a stop was asked, so the job that was running at the stop has finished
        // first.
        if (stopping) QCoreApplication::quit();
    };

    // SIGHUP takes up a keyword the window saved since; the folder, the rule and the options are
    // read once, so changing them needs a restart.
    auto reload = [&] {
        const QByteArray prefix = JournalPrefix(STDERR_FILENO, Priority::Warning);
        if (keywordGiven) {
            std::fprintf(stderr,
                         "%spagewarden-cli: SIGHUP: nothing to reload (--keyword given); restart "
                         "to change the folder, keyword, rule or options\n",
                         prefix.constData());
            return;
        }
        const QByteArray stored = storedKeyword();
        // A blank stored keyword would match no element, so the keyword already in force stays.
        if (trimmed(stored).isEmpty()) {
            std::fprintf(stderr,
                         "%spagewarden-cli: SIGHUP: the stored keyword is empty and matches no "
                         "element; the keyword in force is kept\n",
                         prefix.constData());
            return;
        }
        keyword.set(stored);
        std::fprintf(stderr,
                     "%spagewarden-cli: SIGHUP: keyword reloaded from the settings store; restart "
                     "to change the folder, rule or options\n",
                     prefix.constData());
    };

    // Caught before Start, so a stop signal that arrives while the watches are being set up waits
    // in the pipe until exec runs.
    if (!catchSignals()) {
        Output::error("watch", "cannot catch SIGINT, SIGTERM and SIGHUP");
        return ExitUsage;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char drain[16];
        bool stop = false, hangUp = false;
        // Reads until the pipe is empty; each byte is a signal number, and any byte that is not
        // SIGHUP counts as a stop, so several signals can arrive in one activation.
        for (ssize_t n; (n = ::read(signalPipe[0], drain, sizeof drain)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                (drain[i] == SIGHUP ? hangUp : stop) = true;
        // A reload that arrives after a stop is ignored.
        if (hangUp && !stopping) reload();
        if (!stop || stopping) return;
        stopping = true;
        NotifyStopping();
        monitor.Stop();
        // The running job finishes; files still queued are named so they can be cleaned later.
        if (const qsizetype dropped = monitor.DropPending())
            std::fprintf(stderr, "%spagewarden-cli: stopped with %lld reported files not cleaned\n",
                         JournalPrefix(STDERR_FILENO, Priority::Warning).constData(),
                         static_cast<long long>(dropped));
        // With no job running there is nothing to wait for; otherwise OnIdle quits once the
        // monitor is idle.
        if (!monitor.JobRunning()) QCoreApplication::quit();
    });

    monitor.Start(folders);
    // Every folder of the trees has its watch once Start returns.
    NotifyReady();
    QTimer watchdog;
    // Pings at half the interval (a 30 s interval pings every 15 s), and only when the interval is
    // positive.
    if (const auto interval = WatchdogInterval(); interval.count() > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { NotifyWatchdog(); });
        watchdog.start(std::chrono::duration_cast<std::chrono::milliseconds>(interval / 2));
    }
    // The hint is shown only when stderr is a terminal.
    if (::isatty(STDERR_FILENO))
        std::fprintf(stderr, "pagewarden-cli: watching %s (Ctrl-C to stop)\n",
                     folders.join(' ').constData());
    QCoreApplication::exec();
    std::fflush(stdout);
    std::fprintf(stderr, "%spagewarden-cli: watch stopped by %s after cleaning %lld files\n",
                 JournalPrefix(STDERR_FILENO, Priority::Info).constData(), interruptName(),
                 static_cast<long long>(cleanedCount));
    // The exit status is the one recorded for the interrupt that ended the loop.
    return interruptedStatus();
}

} // namespace pw::cli
