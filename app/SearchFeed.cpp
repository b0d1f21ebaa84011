/*
 * Rows, status and unreadable paths gather under one mutex on the searching thread, and the first
 * item since the last flush queues a post to the window's thread. The post starts a single-shot
 * timer there, and flush() swaps out everything pending under the lock. It then appends the rows
 * to the model, shows the latest status and counts and reports each unreadable path without
 * holding the lock.
 */
#include "app/SearchFeed.h"

#include <QMutexLocker>
#include <QThread>

namespace pw {

TSearchFeed::TSearchFeed(TFoundFilesModel* model, std::function<void(const QString&)> showStatus,
                         QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_showStatus(std::move(showStatus)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(Interval);
    connect(&m_timer, &QTimer::timeout, this, &TSearchFeed::flush);
}

void TSearchFeed::add(const QByteArray& folder, const QByteArray& name, qint64 size, bool isFolder,
                      quint32 dosTime) {
    if (folder != m_lastFolder) m_lastFolder = folder;
    TFoundRow row{name, m_lastFolder, m_sizes.text(size, isFolder), m_times.text(dosTime)};
    bool first = false;
    {
        QMutexLocker lock(&m_mutex);
        m_rows.push_back(std::move(row));
        // Only the first item after a flush posts; later ones just queue until flush() clears
        // m_posted.
        first = !std::exchange(m_posted, true);
    }
    if (first) post();
}

void TSearchFeed::setStatus(const QByteArray& folder) {
    // An unthreaded search calls this on the window's thread, so the status is shown at once
    // without queueing.
    if (QThread::currentThread() == thread()) {
        m_showStatus(QString::fromUtf8(folder));
        return;
    }
    bool first = false;
    {
        QMutexLocker lock(&m_mutex);
        m_status = folder;
        first = !std::exchange(m_posted, true);
    }
    if (first) post();
}

void TSearchFeed::addUnreadable(const QByteArray& path, int error) {
    bool first = false;
    {
        QMutexLocker lock(&m_mutex);
        m_unreadable.emplace_back(path, error);
        first = !std::exchange(m_posted, true);
    }
    if (first) post();
}

void TSearchFeed::post() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // An already running timer is left alone, so a steady stream of items cannot keep
            // pushing the flush back.
            if (!m_timer.isActive()) m_timer.start();
        },
        Qt::QueuedConnection);
}

void TSearchFeed::flush() {
    std::vector<TFoundRow> rows;
    std::optional<QByteArray> status;
    std::vector<std::pair<QByteArray, int>> unreadable;
    {
        QMutexLocker lock(&m_mutex);
        rows.swap(m_rows);
        // Batches of 300 rows and then 50 still leave room for 300, so m_rows does not grow again.
        m_batchCapacity = std::max(m_batchCapacity, rows.size());
        m_rows.reserve(m_batchCapacity);
        status.swap(m_status);
        unreadable.swap(m_unreadable);
        m_posted = false;
    }
    // A direct call, such as when the search finishes, may come before the timer fires, which
    // stops it.
    m_timer.stop();
    m_model->append(std::move(rows));
    if (status) m_showStatus(QString::fromUtf8(*status));
    for (const auto& [path, error] : unreadable) {
        ++(path.endsWith('/') ? m_unreadableFolders : m_unreadableFiles);
        if (OnUnreadable) OnUnreadable(path, error);
    }
}

void TSearchFeed::resetUnreadable() {
    m_unreadableFolders = 0;
    m_unreadableFiles = 0;
}

void TSearchFeed::dropStatus() {
    QMutexLocker lock(&m_mutex);
    m_status.reset();
}

qsizetype TSearchFeed::pendingRows() const {
    QMutexLocker lock(&m_mutex);
    return static_cast<qsizetype>(m_rows.size());
}

} // namespace pw
