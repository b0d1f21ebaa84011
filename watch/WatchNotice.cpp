/*
 * Builds each notice's log line from a translated lead text for its kind followed by the path. The
 * reason is merged through %1 for queue overflow and backend choice, is appended in parentheses
 * for failed watches and threads, and is ignored otherwise.
 */
#include "watch/WatchTypes.h"

#include <QCoreApplication>

namespace pw {

// The translation context "TWatchNotice" is shared by every call, so all these texts are looked up
// together. Each text is turned to UTF-8 so the byte path can be appended.
TWatchNotice MakeWatchNotice(TWatchNoticeKind kind, const QByteArray& path,
                             const QByteArray& reason) {
    QByteArray text;
    // There is no default case: a kind outside the enum leaves text empty, and the notice is still
    // returned.
    switch (kind) {
    case wnWatchLimit:
        text =
            QCoreApplication::translate(
                "TWatchNotice",
                "监控数量已达系统上限 (fs.inotify.max_user_watches)，部分文件夹未被监控，首个为: ")
                .toUtf8() +
            path;
        break;
    case wnInstanceLimit:
        text = QCoreApplication::translate(
                   "TWatchNotice",
                   "监控实例数量已达系统上限 (fs.inotify.max_user_instances)，无法监控: ")
                   .toUtf8() +
               path;
        break;
    case wnQueueOverflow:
        // The files changed meanwhile are found again by a scan: reason names the queue's limit.
        text = QCoreApplication::translate("TWatchNotice",
                                           "监控事件队列溢出 (%1)，已重新扫描近期修改的文件: ")
                   .arg(QString::fromUtf8(reason))
                   .toUtf8() +
               path;
        break;
    case wnFolderGone:
        text = QCoreApplication::translate("TWatchNotice",
                                           "监控的文件夹已被删除或移走，等待其重新出现: ")
                   .toUtf8() +
               path;
        break;
    case wnFolderBack:
        text = QCoreApplication::translate("TWatchNotice",
                                           "监控的文件夹已重新出现，继续监控并检查其中的文件: ")
                   .toUtf8() +
               path;
        break;
    case wnWatchFailed:
        // Path and reason are appended as raw bytes and are never translated.
        text = QCoreApplication::translate("TWatchNotice", "无法监控文件夹: ").toUtf8() + path +
               " (" + reason + ")";
        break;
    case wnBackendChosen:
        text = QCoreApplication::translate("TWatchNotice",
                                           "使用 inotify 监控 (无法使用 fanotify: %1): ")
                   .arg(QString::fromUtf8(reason))
                   .toUtf8() +
               path;
        break;
    case wnThreadFailed:
        text = QCoreApplication::translate("TWatchNotice", "无法启动监控: ").toUtf8() + path +
               " (" + reason + ")";
        break;
    }
    // Kind and path are stored unchanged for the owner to act on. Reason survives only inside
    // Text.
    return {kind, path, text};
}

} // namespace pw
