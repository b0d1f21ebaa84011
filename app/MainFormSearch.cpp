// The search side of the main window: the controls turned into the criteria of FindFile, the
// window following the search (status text, animation, buttons, rows), stopping and closing.
#include "app/FindAnimation.h"
#include "app/FoundFilesModel.h"
#include "app/MainForm.h"
#include "app/RadioGroup.h"
#include "app/RowText.h"
#include "app/SearchFeed.h"
#include "app/UpDown.h"
#include "cleaning/BatchCleaning.h"
#include "platform/ErrorDisplay.h"
#include "platform/FileStatus.h"
#include "platform/TickCount.h"
#include "search/TargetSearch.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimeEdit>

#include <cerrno>
#include <cstring>
#include <exception>

#include <sys/stat.h>

namespace pw {

namespace {

QByteArray bytes(const QLineEdit* edit) {
    return edit->text().toUtf8();
}

TFileAttributeStatus statusOf(const QCheckBox* box) {
    switch (box->checkState()) {
    case Qt::Checked:
        return fsSet;
    case Qt::Unchecked:
        return fsUnset;
    default:
        return fsIgnore;
    }
}

// The first folder of a search path text that is not there or is no folder, as typed (without
// its recursion prefix); empty when there is none. A folder that is there but cannot be read is
// for the search to report.
QByteArray missingFolder(const QByteArray& location) {
    for (QByteArray item : SplitList(location, Qt::CaseSensitive)) {
        TakeRecursionPrefix(item, true);
        if (item.isEmpty()) continue; // the current folder, as the search takes it
        struct stat st {};
        const bool missing = ::stat(ExpandPath(item).constData(), &st) == 0
                                 ? !S_ISDIR(st.st_mode)
                                 : errno == ENOENT || errno == ENOTDIR;
        if (missing) return item;
    }
    return {};
}

} // namespace

// The settings the search component carries from the layout.
void MainForm::CreateFindFile() {
    FindFile = new TFindFile(this);
    FindFile->setObjectName(QStringLiteral("FindFile"));
    TSearchCriteria& criteria = FindFile->Criteria();
    criteria.Attribute().setAttributes({ffArchive, ffReadonly, ffHidden, ffSystem, ffDirectory});
    criteria.Attribute().setExactMatch(false);
    criteria.AttributeEx().setReadonly(fsUnset);
    FindFile->setThreaded(false);
    FindFile->setThreadPriority(tpNormal);
    // Files are read ahead on the other processors; the events and their order stay the same.
    FindFile->setScanThreads(std::max(1, QThread::idealThreadCount()) - 1);
    FindFile->OnSearchBegin = [this](QObject* sender) { FindFileSearchBegin(sender); };
    FindFile->OnFolderChange = [this](QObject* sender, const QByteArray& folder,
                                      TFolderIgnore& ignore) {
        FindFileFolderChange(sender, folder, ignore);
    };
    FindFile->OnFileMatch = [this](QObject* sender, const QByteArray& folder,
                                   const TSearchRec& info) {
        FindFileFileMatch(sender, folder, info);
    };
    FindFile->OnSearchFinish = [this](QObject* sender) { FindFileSearchFinish(sender); };
    FindFile->OnSearchAbort = [this](QObject* sender) { FindFileSearchAbort(sender); };
    FindFile->OnUnreadable = [this](QObject*, const QByteArray& path, int error) {
        m_feed->addUnreadable(path, error);
    };
    m_feed = new TSearchFeed(
        FoundFilesModel, [this](const QString& text) { setStatusText(text); }, this);
    // What the search could not read is named in the log; the status text gives the counts.
    m_feed->OnUnreadable = [this](const QByteArray& path, int error) {
        const QString reason = error == EACCES || error == EPERM
                                   ? tr("没有读取权限")
                                   : QString::fromLocal8Bit(std::strerror(error));
        Logs->appendPlainText(tr("无法读取（%1）: %2").arg(reason, QString::fromUtf8(path)));
    };
}

void MainForm::FindButtonClick() {
    // Refused before the criteria change: the rows of the last search keep the folders they were
    // found under.
    if (const QByteArray missing = missingFolder(bytes(Location)); !missing.isEmpty()) {
        QMessageBox::warning(this, tr("提示"),
                             tr("搜索路径不存在或不是文件夹: %1").arg(QString::fromUtf8(missing)));
        return;
    }
    FindFile->setThreaded(Threaded->isChecked());
    TSearchCriteria& criteria = FindFile->Criteria();

    // Exactly as typed: the search splits the lists at ";".
    criteria.Files().setFileName(bytes(Filename));
    criteria.Files().setLocation(bytes(Location));
    criteria.Files().setSubfolders(Subfolders->isChecked());

    criteria.Content().setPhrase(bytes(Phrase));
    criteria.Content().setIgnoreCase(IgnoreCase->isChecked());
    criteria.Content().setWholeWord(WholeWord->isChecked());

    const QCheckBox* const attributes[] = {Archive,      Readonly,   Hidden,    System,
                                           Directory,    Compressed, Encrypted, Offline,
                                           ReparsePoint, SparseFile, Temporary};
    for (int index = 1; index <= 11; ++index)
        criteria.AttributeEx().SetAttributeStatus(index, statusOf(attributes[index - 1]));

    criteria.Size().setMin(qint64{SizeMin->Position()} * 1024);
    criteria.Size().setMax(qint64{SizeMax->Position()} * 1024);

    SetTimeStampCriteria(criteria.TimeStamp());

    try {
        FindFile->Execute();
    } catch (const std::exception& error) {
        ShowError(error.what()); // the search has finished by now; nothing is saved
        return;
    }
    SaveSettings();
}

// One pair of bounds, picked by DateRangeChoice; each bound is a whole day, a time of day, both
// added, or 0 (no bound), as the check boxes say. Whether a picker is enabled does not count.
void MainForm::SetTimeStampCriteria(TDateTimeCriteria& times) const {
    times.setCreatedBefore(0);
    times.setCreatedAfter(0);
    times.setModifiedBefore(0);
    times.setModifiedAfter(0);
    times.setAccessedBefore(0);
    times.setAccessedAfter(0);
    const TDateTime before = (BD->isChecked() ? PickerDate(BeforeDate) : 0) +
                             (BT->isChecked() ? PickerTime(BeforeTime) : 0);
    const TDateTime after = (AD->isChecked() ? PickerDate(AfterDate) : 0) +
                            (AT->isChecked() ? PickerTime(AfterTime) : 0);
    switch (DateRangeChoice->ItemIndex()) {
    case 0:
        times.setCreatedBefore(before);
        times.setCreatedAfter(after);
        break;
    case 1:
        times.setModifiedBefore(before);
        times.setModifiedAfter(after);
        break;
    case 2:
        times.setAccessedBefore(before);
        times.setAccessedAfter(after);
        break;
    default:
        break;
    }
}

void MainForm::StopButtonClick() {
    FindFile->Abort();
}

void MainForm::FindFileSearchBegin(QObject*) {
    m_sortColumn = -1;
    // The list never sorts by itself: rows stay in the order they come.
    FoundFilesModel->clear();
    const bool findHadFocus = FindButton->hasFocus();
    FindButton->setEnabled(false);
    // Disabling the focused button moves the focus on; it comes back at the end unless the user
    // put it elsewhere meanwhile.
    m_focusMovedTo = findHadFocus ? QPointer<QWidget>(focusWidget()) : nullptr;
    StopButton->setEnabled(true);
    Threaded->setEnabled(false);
    Animate->Play();
    FolderCount = 0;
    m_feed->resetUnreadable();
    StartTicks = TickCount();
}

void MainForm::FindFileFolderChange(QObject*, const QByteArray& Folder, TFolderIgnore&) {
    ++FolderCount;
    m_feed->setStatus(Folder);
    if (!FindFile->Threaded()) QApplication::processEvents();
}

void MainForm::FindFileFileMatch(QObject*, const QByteArray& Folder, const TSearchRec& FileInfo) {
    m_feed->add(Folder, FileInfo.Name, FileInfo.Size,
                (FileInfo.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0, FileInfo.Time);
    if (!FindFile->Threaded()) QApplication::processEvents();
}

void MainForm::FindFileSearchAbort(QObject*) {
    m_feed->dropStatus();
    setStatusText(tr("正在停止, 请稍候..."));
    StatusBar->repaint();
}

void MainForm::FindFileSearchFinish(QObject*) {
    const quint32 now = TickCount();
    m_feed->flush();
    QString text = SearchSummary(FolderCount, FoundFilesModel->rowCount(), StartTicks, now);
    if (m_feed->unreadableFolders() > 0 || m_feed->unreadableFiles() > 0)
        text += tr("，%1 个文件夹和 %2 个文件无法读取（见监控日志）")
                    .arg(m_feed->unreadableFolders())
                    .arg(m_feed->unreadableFiles());
    if (FindFile->Aborted()) text = tr("搜索已停止 - ") + text;
    setStatusText(text);
    Animate->Stop();
    Threaded->setEnabled(true);
    StopButton->setEnabled(false);
    FindButton->setEnabled(true);
    if (m_focusMovedTo && focusWidget() == m_focusMovedTo) FindButton->setFocus();
    m_focusMovedTo = nullptr;
}

// A running batch is left after the file being cleaned, so the user is asked first; a running
// search is stopped.
void MainForm::FormCloseQuery(bool& canClose) {
    if (Batch->Running() &&
        QMessageBox::question(this, QString::fromUtf8("提示"),
                              tr("正在清理木马。关闭窗口会在当前文件清理完后停止，"
                                 "列表中其余的文件保持原样。确定关闭吗？")) != QMessageBox::Yes) {
        canClose = false;
        return;
    }
    if (FindFile->Busy()) FindFile->Abort();
    canClose = true;
}

bool MainForm::SearchBusy() const {
    return FindFile->Busy();
}

} // namespace pw
