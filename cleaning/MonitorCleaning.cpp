#include "cleaning/MonitorCleaning.h"

#include "cleaning/CleaningRule.h"
#include "cleaning/Leftovers.h"
#include "common/Defaults.h"
#include "common/Text.h"
#include "history/BackupStore.h"
#include "history/HistoryJob.h"
#include "history/HistoryLocation.h"
#include "threads/OBThread.h"
#include "threads/WaitForJobs.h"
#include "watch/FileSystemWatcher.h"

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace pw {

bool isCleanerTemporary(const QByteArray& path) {
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    return name.startsWith(".pagewarden-") && name.endsWith(".tmp");
}

TMonitorCleaning::TMonitorCleaning(TFileSystemWatcher& watcher, TOBThread& worker, QObject* owner)
    : QObject(owner)
    , m_watcher(watcher)
    , m_worker(worker) {
    m_watcher.OnNotice = [this](const TWatchNotice& notice) { Log(notice.Text, llWarning); };
    m_watcher.setOnChange([this](TFileOperation op, const QByteArray& f1, const QByteArray& f2) {
        FileSystemWatcherChange(op, f1, f2);
    });
    m_worker.OnExecute = [this](QObject*, void*) { JobExecute(); };
    m_worker.OnFinish = [this](QObject*) { JobFinish(); };
    m_cleaner.setNoteWritten(true);
}

TMonitorCleaning::~TMonitorCleaning() {
    m_watcher.setOnChange(nullptr);
    m_watcher.OnNotice = nullptr;
    DropPending();
    WaitForJobs(m_worker);
    m_worker.OnExecute = nullptr;
    m_worker.OnFinish = nullptr;
}

void TMonitorCleaning::Start(const QByteArrayList& folders) {
    if (m_watcher.Actived()) m_watcher.setActived(false);
    QByteArrayList watched;
    for (const QByteArray& folder : folders)
        watched.append(trimmed(folder));
    m_watcher.setWatchedDirs(watched);
    m_roots = m_watcher.WatchedDirs();
    m_watcher.setActived(true);
    // A crash's temporaries in the tree go now; later ones are the running jobs' own.
    for (const QByteArray& root : m_roots) {
        const LeftoverSweep sweep =
            sweepLeftoversInTree(root, History ? History->storeFolder() : historyFolder());
        for (const QByteArray& path : sweep.putBack)
            Log(tr("已从崩溃留下的副本恢复原文件: ").toUtf8() + path, llWarning);
        for (const QByteArray& kept : sweep.kept)
            Log(tr("保留崩溃留下的原文件副本: ").toUtf8() + kept, llWarning);
    }
}

void TMonitorCleaning::Stop() {
    m_watcher.setActived(false);
}

bool TMonitorCleaning::Active() const {
    return m_watcher.Actived();
}

bool TMonitorCleaning::JobRunning() const {
    return m_worker.OneThreadIsRunning();
}

void TMonitorCleaning::FileSystemWatcherChange(TFileOperation operation,
                                               const QByteArray& fileName1, const QByteArray&) {
    // The cleaner's own temporary files come and go with each rewrite; the rewrite itself is
    // reported for the file's real name.
    if (operation != foModified || isCleanerTemporary(fileName1)) return;
    {
        std::lock_guard lock(m_pendingMutex);
        if (m_inFlight.contains(fileName1)) {
            m_held.insert(fileName1);
            return;
        }
    }
    Modified(fileName1);
}

void TMonitorCleaning::Modified(const QByteArray& path) {
    if (IsOwnRewrite(path)) return;
    Log(tr("文件修改: ").toUtf8() + path, llInfo);
    m_changedFileName = path;
    Enqueue(path);
}

namespace {

bool sameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

QByteArray shaOf(const QByteArray& path) {
    RegularFile file = RegularFile::open(AT_FDCWD, path);
    QByteArray bytes;
    return file.isOpen() && file.readAll(bytes) ? sha256Hex(bytes) : QByteArray();
}

} // namespace

bool TMonitorCleaning::IsOwnRewrite(const QByteArray& path) {
    const auto it = m_written.constFind(path);
    if (it == m_written.cend()) return false;
    // Another write shows in the status; one in the same clock tick that kept the size and
    // inode, only in the bytes.
    struct stat now {};
    if (::lstat(path.constData(), &now) == 0 && sameStatus(now, it->status) &&
        shaOf(path) == it->sha)
        return true; // kept: one rewrite may be reported more than once
    m_written.erase(it);
    return false;
}

void TMonitorCleaning::Enqueue(const QByteArray& path) {
    if (!m_finishing && !m_worker.OneThreadIsRunning()) {
        StartJob({path});
        return;
    }
    std::lock_guard lock(m_pendingMutex);
    if (!m_pendingSet.contains(path)) {
        m_pendingSet.insert(path);
        m_pending.append(path);
    }
}

qsizetype TMonitorCleaning::Pending() const {
    std::lock_guard lock(m_pendingMutex);
    return m_pending.size();
}

namespace {

// Gone before its job ran (another program's temporary), or a folder whose attributes changed:
// nothing was there to clean, and nothing is said.
bool nothingToClean(const CleanReport& report) {
    return report.problem == FileProblem::Missing || report.problem == FileProblem::Folder;
}

} // namespace

bool TMonitorCleaning::StartJob(QList<QByteArray> paths) {
    m_jobMasks.emplace(Masks ? Masks() : QByteArray(DefaultMasks));
    paths.removeIf([&](const QByteArray& path) { return !m_jobMasks->Matches(path); });
    if (paths.isEmpty()) return false;
    {
        std::lock_guard lock(m_pendingMutex);
        for (const QByteArray& path : paths)
            m_inFlight.insert(path);
    }
    m_jobPaths = std::move(paths);
    m_jobRoots = m_roots;
    m_jobRule = Rule ? Rule() : QByteArray();
    m_jobHistory = History;
    try {
        if (m_worker.Execute() != 0) return true;
    } catch (const std::exception& error) {
        Log(tr("无法启动清理线程: ").toUtf8() + error.what(), llError);
    }
    Landed(m_jobPaths);
    return false;
}

QList<CleanTarget> TMonitorCleaning::TargetsOf(const QList<QByteArray>& paths) const {
    QList<CleanTarget> targets;
    targets.reserve(paths.size());
    for (const QByteArray& path : paths)
        targets.append(CleanTarget::beneath(m_jobRoots, path));
    return targets;
}

QList<CleanTarget> TMonitorCleaning::TakePending() {
    QList<QByteArray> paths;
    {
        std::lock_guard lock(m_pendingMutex);
        paths = std::exchange(m_pending, {});
        m_pendingSet.clear();
        paths.removeIf([&](const QByteArray& path) { return !m_jobMasks->Matches(path); });
        for (const QByteArray& path : paths)
            m_inFlight.insert(path);
    }
    m_jobPaths += paths;
    return TargetsOf(paths);
}

void TMonitorCleaning::JobExecute() {
    m_cleaner.setHistory(m_jobHistory);
    m_cleaner.setSweptTrees(m_jobRoots);
    m_cleaner.setLineBreaks(Breaks);
    // The queued files are flushed and renamed together: one disk commit for a burst. A long
    // job reports each group as it is done, and takes the files queued meanwhile.
    m_jobReported = 0;
    const auto settled = [this](const QList<CleanReport>& reports, qsizetype count) {
        const qsizetype first = std::exchange(m_jobReported, count);
        QMetaObject::invokeMethod(
            this,
            [this, paths = m_jobPaths.mid(first, count - first),
             done = reports.mid(first, count - first)] { Report(paths, done); },
            Qt::QueuedConnection);
    };
    m_jobReports = m_cleaner.cleanTogether(TargetsOf(m_jobPaths), m_jobRule, Keyword, settled,
                                           [this] { return TakePending(); });
}

// A refused rule in the window's words, with PCRE's own text and offset.
QByteArray TMonitorCleaning::RuleRefusedLine(const CleanReport& report, const QByteArray& path) {
    if (report.ruleErrorOffset < 0)
        return tr("正则匹配规则为空，未清理 %1").arg(QString::fromUtf8(path)).toUtf8();
    return tr("正则匹配规则无效（位置 %1）: %2，未清理 %3")
        .arg(report.ruleErrorOffset)
        .arg(QString::fromUtf8(report.rulePcreMessage), QString::fromUtf8(path))
        .toUtf8();
}

void TMonitorCleaning::Report(const QList<QByteArray>& paths, const QList<CleanReport>& reports) {
    for (qsizetype i = 0; i < reports.size(); ++i) {
        const QByteArray& path = paths[i];
        const CleanReport& report = reports[i];
        if (!report.writtenSha.isEmpty()) {
            // Bounded by dropping all: the cost is a log line for a rewrite of our own.
            if (m_written.size() >= MaxWrittenKept) m_written.clear();
            m_written.insert(path, {report.written, report.writtenSha});
        }
        if (!report.ruleError.isEmpty())
            Log(RuleRefusedLine(report, path), llWarning);
        else if (report.problem == FileProblem::NoBackup)
            Log(tr("无法备份，未清理 ").toUtf8() + path + ": " + report.reason(), llWarning);
        if (OnFileCleaned && !nothingToClean(report)) OnFileCleaned(path, report);
    }
    Landed(paths.first(reports.size()));
}

void TMonitorCleaning::Landed(const QList<QByteArray>& paths) {
    QList<QByteArray> held;
    {
        std::lock_guard lock(m_pendingMutex);
        for (const QByteArray& path : paths) {
            m_inFlight.remove(path);
            if (m_held.remove(path)) held.append(path);
        }
    }
    // Told apart now that the job said what it wrote.
    for (const QByteArray& path : held)
        Modified(path);
}

// The reports sent while the job ran came before this, in the order sent.
void TMonitorCleaning::JobFinish() {
    // Changes held for these files join the queue the next job takes.
    m_finishing = true;
    Report(m_jobPaths.mid(m_jobReported), m_jobReports.mid(m_jobReported));
    m_finishing = false;
    QList<QByteArray> queued;
    {
        std::lock_guard lock(m_pendingMutex);
        queued = std::exchange(m_pending, {});
        m_pendingSet.clear();
    }
    if ((queued.isEmpty() || !StartJob(std::move(queued))) && OnIdle) OnIdle();
}

qsizetype TMonitorCleaning::DropPending() {
    std::lock_guard lock(m_pendingMutex);
    const qsizetype dropped = m_pending.size() + m_held.size();
    m_pending.clear();
    m_pendingSet.clear();
    m_held.clear();
    return dropped;
}

void TMonitorCleaning::Log(const QByteArray& line, TLogLevel level) {
    if (OnLog) OnLog(line, level);
}

} // namespace pw
