/*
 * GUI tests of the window's cleaning side: batch cleaning of search results and monitoring of
 * folders. Each test writes files under a temporary site and drives the form's buttons and fields.
 * It then waits for the asynchronous work through waitFor or settle before checking file contents,
 * status text, log lines and message boxes. searched fills the result list with an unthreaded
 * search, and answerNextBox accepts the next modal box and records its caption and text for
 * lastBox.
 */
#include "app/FoundFilesModel.h"
#include "app/ResultsView.h"
#include "cleaning/BatchCleaning.h"
#include "cleaning/MonitorCleaning.h"
#include "common/Defaults.h"
#include "history/BackupStore.h"
#include "history/HistoryLocation.h"
#include "history/Journal.h"
#include "tests/app/WindowFixture.h"
#include "threads/OBThread.h"
#include "watch/FileSystemWatcher.h"

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace pw;
using pw::test::readFile;
using pw::test::TempTree;
using pw::test::WindowTest;

namespace {

// Infected holds one script element carrying the keyword. Clean is what cleaning leaves of it: the
// element is gone and the line now ends in CRLF.
const QByteArray Infected = "<p>x</p>\n<script src=\"http://evilstats.example/a.js\"></script>\n";
const QByteArray Clean = "<p>x</p>\r\n";

class CleaningTest : public WindowTest {
protected:
    // A window whose list holds what an unthreaded search of the site finds.
    MainForm& searched(const QString& masks = "*.html;*.php",
                       const QString& keyword = "evilstats") {
        MainForm& f = showForm();
        // Threaded is unchecked before Find is clicked, so the search runs unthreaded.
        f.Threaded->setChecked(false);
        f.Location->setText(QFile::decodeName(site.path()));
        f.Filename->setText(masks);
        f.Phrase->setText(keyword);
        f.FindButton->click();
        // The list is read only after the component is no longer busy.
        waitFor([&] { return !f.FindFile->Busy(); });
        return f;
    }

    // Answers the next message box with OK and gives back "caption|text".
    QString answerNextBox() {
        // The string lives on the heap, owned by m_boxes, so its address stays valid for the timer
        // lambda after this returns. The function itself returns an empty string; the text arrives
        // later through lastBox.
        auto* text = new QString;
        m_boxes.emplace_back(text);
        // A zero timeout fires once events are processed, and that happens inside the modal loop
        // of the box the next click opens.
        QTimer::singleShot(0, [text] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *text = box->windowTitle() + "|" + box->text();
                box->accept();
            }
        });
        return {};
    }
    QString lastBox() const { return m_boxes.empty() ? QString() : *m_boxes.back(); }

    QStringList logLines(const MainForm& f) const {
        return f.Logs->toPlainText().split('\n', Qt::SkipEmptyParts);
    }
    QString logLine(const QByteArray& path) const { return QString::fromUtf8("文件修改: " + path); }
    // Waits until the log has not grown for a while and no monitor job is left.
    void settle(const MainForm& f) {
        // seen starts at -1, so the loop runs at least once. It ends when a 400 ms wait passes
        // without a new log line.
        qsizetype seen = -1;
        while (seen != logLines(f).size()) {
            seen = logLines(f).size();
            pw::test::waitFor([&] { return logLines(f).size() != seen; },
                              std::chrono::milliseconds(400));
        }
        // A quiet log is not enough: the monitor job must also have ended.
        waitFor([&] { return !f.ClearThread1->OneThreadIsRunning(); });
    }

    TempTree site;

private:
    std::vector<std::unique_ptr<QString>> m_boxes;
};

TEST_F(CleaningTest, BatchCleansTheRowsInOrderOneAfterTheOther) {
    const QList<QByteArray> files{site.write("a.html", Infected), site.write("b.php", Infected),
                                  site.write("sub/c.html", Infected)};
    MainForm& f = searched();
    // All three files match, including the one in a subfolder.
    ASSERT_EQ(f.FoundFilesModel->rowCount(), 3);
    QList<QByteArray> rows;
    for (int i = 0; i < 3; ++i)
        rows.append(f.FoundFilesModel->row(i).path());
    QList<QByteArray> order;
    bool disabledThroughout = true;
    f.Batch->OnFileCleaned = [&](const QByteArray& path, const CleanReport&) {
        order.append(path);
        disabledThroughout = disabledThroughout && !f.ClearButton->isEnabled();
        // Checked at each cleaned file: at most one cleaning thread runs at any point of the
        // batch.
        EXPECT_LE(f.ClearThread->ThreadCount(), 1);
    };
    f.ClearButton->click();
    // The button is disabled as soon as it is clicked, before any file is cleaned.
    EXPECT_FALSE(f.ClearButton->isEnabled());
    ASSERT_TRUE(waitFor([&] { return f.ClearButton->isEnabled(); }));
    // Files are cleaned in the order of the rows taken after the search.
    EXPECT_EQ(order, rows);
    EXPECT_TRUE(disabledThroughout);
    EXPECT_EQ(f.statusText(), QString::fromUtf8("木马清理完毕"));
    for (const QByteArray& file : files)
        EXPECT_EQ(readFile(file), Clean);
}

TEST_F(CleaningTest, BatchKeepsBackupsAndLeavesTheFilesItCannotBackUp) {
    const QByteArray file = site.write("a.html", Infected);
    MainForm& f = searched();
    ASSERT_EQ(f.FoundFilesModel->rowCount(), 1);
    // Backups are made to fail with ENOSPC, so the file is left as it was and logged. The failure
    // is reset to 0 before the second batch.
    setBackupFailureForTests(ENOSPC);
    f.ClearButton->click();
    ASSERT_TRUE(waitFor([&] { return f.ClearButton->isEnabled(); }));
    setBackupFailureForTests(0);
    EXPECT_EQ(f.statusText(), QString::fromUtf8("木马清理完毕，1 个文件未清理（原因见监控日志）"));
    EXPECT_EQ(logLines(f), QStringList{QString::fromUtf8("未清理（无法备份）: " + file)});
    EXPECT_EQ(readFile(file), Infected);

    // With backups working again, the same row is cleaned.
    f.ClearButton->click();
    ASSERT_TRUE(waitFor([&] { return f.ClearButton->isEnabled(); }));
    EXPECT_EQ(f.statusText(), QString::fromUtf8("木马清理完毕"));
    EXPECT_EQ(readFile(file), Clean);
    // The journal record for the file carries the batch's origin and a hash, and the backup store
    // returns the infected content under that hash.
    const QList<JournalRecord> records = Journal(historyFolder()).read().records;
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const JournalRecord& r) { return r.path == file; });
    ASSERT_NE(record, records.end());
    EXPECT_EQ(record->origin, "window batch");
    EXPECT_EQ(BackupStore(historyFolder()).read(record->sha256), Infected);
}

// The rows are cleaned beneath the searched folder: a folder swapped for a link to another tree
// between the search and the batch leads nowhere.
TEST_F(CleaningTest, BatchDoesNotFollowAFolderSwappedAfterTheSearch) {
    const QByteArray kept = site.write("a.html", Infected);
    site.write("d/b.html", Infected);
    TempTree elsewhere;
    const QByteArray outside = elsewhere.write("b.html", Infected);
    MainForm& f = searched();
    ASSERT_EQ(f.FoundFilesModel->rowCount(), 2);
    // After the search, d is moved aside and a link to the other tree takes its name.
    ASSERT_EQ(std::rename(site.path("d").constData(), site.path("d.old").constData()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().constData(), site.path("d").constData()), 0);
    QList<FileProblem> problems;
    f.Batch->OnFileCleaned = [&](const QByteArray&, const CleanReport& report) {
        problems.append(report.problem);
    };
    f.ClearButton->click();
    ASSERT_TRUE(waitFor([&] { return f.ClearButton->isEnabled(); }));
    // Problems come in row order: a.html is cleaned and d/b.html is refused as not beneath the
    // searched folder.
    EXPECT_EQ(problems, (QList{FileProblem::None, FileProblem::NotBeneath}));
    EXPECT_EQ(readFile(kept), Clean);
    EXPECT_EQ(readFile(outside), Infected);
    // The file under the moved folder is untouched too.
    EXPECT_EQ(readFile(site.path("d.old/b.html")), Infected);
}

TEST_F(CleaningTest, AFolderRowIsPassedOverAndTheBatchEnds) {
    const QByteArray file = site.write("a.html", Infected);
    site.mkdir("folder.html");
    MainForm& f = searched("*.html", ""); // no keyword: the folder is listed too
    // The keyword is set after the search, so the batch has one to clean with while the folder row
    // stays in the list.
    f.Phrase->setText("evilstats");
    ASSERT_EQ(f.FoundFilesModel->rowCount(), 2);
    f.ClearButton->click();
    ASSERT_TRUE(waitFor([&] { return f.ClearButton->isEnabled(); }));
    EXPECT_EQ(f.statusText(), QString::fromUtf8("木马清理完毕"));
    EXPECT_EQ(readFile(file), Clean);
}

TEST_F(CleaningTest, SortingAndSearchingDuringABatchCleanEachFileOnce) {
    for (int i = 0; i < 6; ++i)
        site.write("f" + QByteArray::number(i) + ".html", Infected);
    MainForm& f = searched();
    ASSERT_EQ(f.FoundFilesModel->rowCount(), 6);
    QMap<QByteArray, int> times;
    f.Batch->OnFileCleaned = [&](const QByteArray& path, const CleanReport&) {
        if (times.isEmpty()) {
            f.FoundFiles->header()->sectionClicked(0); // descending after the search's order
            f.FoundFiles->header()->sectionClicked(0);
            f.FindButton->click(); // finds nothing new: the first file is clean now
        }
        // Counts how many times each path is reported cleaned.
        ++times[path];
    };
    f.ClearButton->click();
    ASSERT_TRUE(waitFor([&] { return f.ClearButton->isEnabled() && !f.FindFile->Busy(); }));
    // Each of the six files is cleaned exactly once, despite the re-sort and the new search in the
    // middle of the batch.
    EXPECT_EQ(times.size(), 6);
    for (int n : times)
        EXPECT_EQ(n, 1);
}

TEST_F(CleaningTest, NothingToCleanAndBadRulesAreSaidInABox) {
    MainForm& f = showForm();
    // With an empty list, clicking the button only shows a box.
    answerNextBox();
    f.ClearButton->click();
    EXPECT_EQ(lastBox(), QString::fromUtf8("提示|没有可以清理的文件~"));

    const QByteArray file = site.write("a.html", Infected);
    searched();
    // The rule becomes an invalid regular expression, so the batch must refuse it before touching
    // any file.
    f.regxTxt->setText("(<script");
    answerNextBox();
    f.ClearButton->click();
    // Said in the window's language, with PCRE's own text and offset.
    EXPECT_EQ(lastBox(),
              QString::fromUtf8("提示|正则匹配规则无效（位置 8）: missing closing parenthesis"));
    EXPECT_TRUE(logLines(f).contains(
        QString::fromUtf8("正则匹配规则无效（位置 8）: missing closing parenthesis，未开始清理")));
    // After the refusal the button stays usable and the file keeps its content.
    EXPECT_TRUE(f.ClearButton->isEnabled());
    EXPECT_EQ(readFile(file), Infected);
}

TEST_F(CleaningTest, MonitoringLogsAndCleansEachModifiedFile) {
    const QByteArray old = site.write("old.html", Clean);
    MainForm& f = showForm();
    // Spaces around the path are trimmed: WatchedDir is the bare path.
    f.Location->setText("  " + QFile::decodeName(site.path()) + " ");
    f.JkButton->click();
    EXPECT_EQ(f.JkButton->text(), QString::fromUtf8("停止监控"));
    ASSERT_TRUE(waitFor([&] { return f.FileSystemWatcher1->watching(); }));
    EXPECT_EQ(f.FileSystemWatcher1->WatchedDir(), site.path());

    // No content: an empty new file, deleted again.
    const QByteArray empty = site.write("empty.html", "");
    ASSERT_EQ(::unlink(empty.constData()), 0);
    settle(f);
    EXPECT_EQ(logLines(f), QStringList{});
    // A file renamed into place is new at its name whatever came before it: checked, and said.
    const QByteArray renamed = site.path("renamed.html");
    ASSERT_EQ(std::rename(old.constData(), renamed.constData()), 0);
    settle(f);
    EXPECT_EQ(logLines(f),
              (QStringList{logLine(renamed), QString::fromUtf8("无需清理: " + renamed)}));
    // The log is cleared so that later checks count only new lines.
    f.Logs->clear();

    const QByteArray inPlace = site.write("renamed.html", Infected);
    const QByteArray created = site.write("sub/new.php", Infected);
    // The file is written under a part name and then renamed to moved.js. The part name is logged
    // and left, and moved.js is cleaned.
    const QByteArray beside = site.write(".moved.js.part", Infected);
    const QByteArray moved = site.path("moved.js");
    ASSERT_EQ(std::rename(beside.constData(), moved.constData()), 0);
    // The monitor has acted once all three files read as clean.
    ASSERT_TRUE(waitFor([&] {
        return readFile(inPlace) == Clean && readFile(created) == Clean && readFile(moved) == Clean;
    }));
    settle(f);
    // What became of each file follows its line; the cleaner's own rewrites are not logged, and
    // the part file, no web file, is logged and left.
    const QStringList lines = logLines(f);
    QStringList expected{logLine(beside)};
    for (const QByteArray& path : {inPlace, created, moved})
        expected << logLine(path) << QString::fromUtf8("已清理（移除 1 个元素）: " + path);
    // Each expected line appears exactly once, and the whole log is printed on failure.
    for (const QString& line : expected)
        EXPECT_EQ(lines.count(line), 1) << line.toStdString() << "\n"
                                        << lines.join('\n').toStdString();
    // No other lines appear, so the cleaner's own rewrites of the files add none.
    EXPECT_EQ(lines.size(), expected.size()) << lines.join('\n').toStdString();
    // A file's modification line comes before its cleaned line.
    for (const QByteArray& path : {inPlace, created, moved})
        EXPECT_LT(lines.indexOf(logLine(path)),
                  lines.indexOf(QString::fromUtf8("已清理（移除 1 个元素）: " + path)));

    // A file left for a reason says why, in the words of the batch.
    const QByteArray readOnly = site.write("locked.html", Infected, 0444);
    ASSERT_TRUE(waitFor([&] {
        return logLines(f).contains(QString::fromUtf8("未清理（只读文件）: " + readOnly));
    }));
    settle(f);
}

// Monitoring cleans only the files the masks field names when each job starts; an image, a
// stylesheet and a backup written under the tree are logged and left as they are.
TEST_F(CleaningTest, MonitoringCleansOnlyFilesOfTheMasksInForce) {
    MainForm& f = showForm();
    f.Location->setText(QFile::decodeName(site.path()));
    f.JkButton->click();
    ASSERT_TRUE(waitFor([&] { return f.FileSystemWatcher1->watching(); }));
    // Real image data with the infected text appended.
    const QByteArray png = readFile(pw::test::sourcePath("docs/window.png")) + Infected;
    const QList<QByteArray> left{site.write("uploads/photo.png", png),
                                 site.write("style.css", Infected),
                                 site.write("index.php.bak", Infected)};
    const QByteArray page = site.write("index.php", Infected);
    // A cleaned index.php shows that the jobs ran, and settle lets the jobs for the other three
    // finish.
    ASSERT_TRUE(waitFor([&] { return readFile(page) == Clean; }));
    settle(f);
    const QStringList lines = logLines(f);
    for (const QByteArray& path : left)
        EXPECT_TRUE(lines.contains(logLine(path))) << path.constData();
    EXPECT_EQ(readFile(left[0]), png);
    EXPECT_EQ(readFile(left[1]), Infected);
    EXPECT_EQ(readFile(left[2]), Infected);

    // The field as it stands when each job starts; with "*.png" among the masks, the image's
    // signature still keeps it whole.
    f.Filename->setText("*.css;*.png");
    site.write("style.css", Infected);
    site.write("uploads/photo.png", png);
    // Now *.css is in force, so the stylesheet is cleaned while the image stays whole.
    ASSERT_TRUE(waitFor([&] { return readFile(left[1]) == Clean; }));
    settle(f);
    EXPECT_EQ(readFile(left[0]), png);
}

TEST_F(CleaningTest, MonitoringButtonSwitchesAndWatchesTheFolderOfTheMoment) {
    MainForm& f = showForm();
    f.Location->setText(QFile::decodeName(site.path()));
    f.JkButton->click();
    // The first click starts monitoring and the second stops it.
    f.JkButton->click();
    EXPECT_EQ(f.JkButton->text(), QString::fromUtf8("开始监控"));
    EXPECT_FALSE(f.FileSystemWatcher1->Actived());
    TempTree other;
    f.Location->setText(QFile::decodeName(other.path()));
    // Starting again watches the folder the field names now.
    f.JkButton->click();
    EXPECT_TRUE(f.FileSystemWatcher1->Actived());
    EXPECT_EQ(f.FileSystemWatcher1->WatchedDir(), other.path());
    ASSERT_TRUE(waitFor([&] { return f.FileSystemWatcher1->watching(); }));
    const QByteArray file = other.write("a.htm", Infected);
    ASSERT_TRUE(waitFor([&] { return readFile(file) == Clean; }));
    EXPECT_TRUE(logLines(f).contains(logLine(file)));
    site.write("ignored.htm", Infected); // the first folder is no longer watched
    settle(f);
    EXPECT_EQ(readFile(site.path("ignored.htm")), Infected);
}

TEST_F(CleaningTest, FilesLeftForAReasonAreCountedAndLogged) {
    // Read-only, so the batch leaves it and counts it.
    const QByteArray kept = site.write("a.html", Infected, 0444);
    const QByteArray cleaned = site.write("b.html", Infected);
    MainForm& f = searched();
    ASSERT_EQ(f.FoundFilesModel->rowCount(), 2);
    f.ClearButton->click();
    ASSERT_TRUE(waitFor([&] { return f.ClearButton->isEnabled(); }));
    // The status counts the one file that was left.
    EXPECT_EQ(f.statusText(), QString::fromUtf8("木马清理完毕，1 个文件未清理（原因见监控日志）"));
    EXPECT_EQ(logLines(f), QStringList{QString::fromUtf8("未清理（只读文件）: " + kept)});
    EXPECT_EQ(readFile(kept), Infected);
    EXPECT_EQ(readFile(cleaned), Clean);
}

// A file the rule cannot clean of its keyword (its element split over a line break) is not
// done: it has a log line and a count of its own.
TEST_F(CleaningTest, FilesStillHoldingTheKeywordAreCountedAndLogged) {
    const QByteArray split = Infected + "<script>evilstats.example\n</script>\n";
    const QByteArray infected = site.write("a.html", split);
    const QByteArray kept = site.write("b.html", Infected, 0444);
    const QByteArray cleaned = site.write("c.html", Infected);
    MainForm& f = searched();
    ASSERT_EQ(f.FoundFilesModel->rowCount(), 3);
    f.ClearButton->click();
    ASSERT_TRUE(waitFor([&] { return f.ClearButton->isEnabled(); }));
    // The status counts the read-only file and, separately, the file still holding the keyword.
    EXPECT_EQ(f.statusText(), QString::fromUtf8("木马清理完毕，1 个文件未清理（原因见监控日志），1 "
                                                "个文件仍含关键字（见监控日志）"));
    EXPECT_TRUE(logLines(f).contains(QString::fromUtf8("清理后仍含关键字: " + infected)))
        << logLines(f).join('\n').toStdString();
    // Two lines: the read-only file and the file still holding the keyword; the cleaned file adds
    // none.
    EXPECT_EQ(logLines(f).size(), 2);
    // What could go went.
    EXPECT_EQ(readFile(infected), Clean + "<script>evilstats.example\r\n</script>\r\n");
    EXPECT_EQ(readFile(kept), Infected);
    EXPECT_EQ(readFile(cleaned), Clean);
}

// An empty keyword matches no element: cleaning and monitoring with it are refused in a box,
// and nothing is touched.
TEST_F(CleaningTest, AnEmptyKeywordIsRefusedInABox) {
    const QByteArray file = site.write("a.html", Infected);
    MainForm& f = searched();
    ASSERT_EQ(f.FoundFilesModel->rowCount(), 1);
    // A keyword of only blanks counts as empty.
    f.Phrase->setText(" \t ");
    answerNextBox();
    f.ClearButton->click();
    EXPECT_EQ(lastBox(), QString::fromUtf8("提示|关键字为空，无法清理木马"));
    EXPECT_TRUE(f.ClearButton->isEnabled());
    // Refused before the batch starts.
    EXPECT_FALSE(f.Batch->Running());

    answerNextBox();
    f.JkButton->click();
    EXPECT_EQ(lastBox(), QString::fromUtf8("提示|关键字为空，无法开始监控"));
    EXPECT_EQ(f.JkButton->text(), QString::fromUtf8("开始监控"));
    EXPECT_FALSE(f.FileSystemWatcher1->Actived());
    EXPECT_EQ(readFile(file), Infected);
}

TEST_F(CleaningTest, MonitoringAFolderThatIsNotThereIsRefused) {
    MainForm& f = showForm();
    // A missing path and a regular file are both refused with the same box.
    for (const QByteArray& location : {site.path("missing"), site.write("a.html", Clean)}) {
        f.Location->setText(QFile::decodeName(location));
        answerNextBox();
        f.JkButton->click();
        EXPECT_EQ(lastBox(), QString::fromUtf8("提示|监控路径不存在或不是文件夹: " + location));
        EXPECT_EQ(f.JkButton->text(), QString::fromUtf8("开始监控"));
        EXPECT_FALSE(f.FileSystemWatcher1->Actived());
    }
}

TEST_F(CleaningTest, ClosingDuringABatchAsksFirst) {
    QByteArray big;
    // With 100,000 lines the job is still running when close is tried, so the window asks first.
    for (int i = 0; i < 100000; ++i)
        big += "<p>line " + QByteArray::number(i) +
               "</p><script src=//evilstats.example/x></script>\n";
    site.write("big.html", big);
    site.write("other.html", Infected);
    MainForm& f = searched("*.html");
    f.ClearButton->click();
    QString asked;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->windowTitle();
            // Answering No keeps the window open, so close() returns false.
            box->button(QMessageBox::No)->click();
        }
    });
    EXPECT_FALSE(f.close());
    EXPECT_EQ(asked, QString::fromUtf8("提示"));
    EXPECT_TRUE(f.isVisible());
    // The refused close did not stop the batch, which still runs to its end.
    ASSERT_TRUE(waitFor([&] { return f.ClearButton->isEnabled(); }));
    EXPECT_TRUE(f.close()); // no batch: nothing to ask
}

TEST_F(CleaningTest, MonitoringWatchesEveryFolderOfTheSearchPath) {
    TempTree other;
    MainForm& f = showForm();
    // The location lists two folders separated by "; >", and both are watched in that order.
    f.Location->setText(QFile::decodeName(site.path() + "; >" + other.path()));
    f.JkButton->click();
    ASSERT_TRUE(waitFor([&] { return f.FileSystemWatcher1->watching(); }));
    EXPECT_EQ(f.FileSystemWatcher1->WatchedDirs(), (QByteArrayList{site.path(), other.path()}));
    const QByteArray first = site.write("a.htm", Infected);
    const QByteArray second = other.write("sub/b.htm", Infected);
    // Each watched folder is cleaned, including a subfolder created after monitoring started.
    ASSERT_TRUE(waitFor([&] { return readFile(first) == Clean && readFile(second) == Clean; }));
}

TEST_F(CleaningTest, ClosingWaitsForTheRunningJob) {
    // A file large enough for its job to be running when the window closes.
    QByteArray big;
    for (int i = 0; i < 100000; ++i) // within the default size bound of 10,240 KB
        big += "<p>line " + QByteArray::number(i) +
               "</p><script src=//evilstats.example/x></script>\n";
    const QByteArray file = site.write("big.html", big);
    MainForm& f = searched("*.html");
    f.ClearButton->click();
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    // Answering Yes lets the window close, and close returns only after the running job has ended.
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.ClearThread->OneThreadIsRunning());
    EXPECT_FALSE(readFile(file).contains("evilstats")); // the running job went to its end
    // Only big.html remains, hidden files included, so the job leaves no file of its own behind.
    EXPECT_EQ(QDir(QFile::decodeName(site.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"big.html"});
}

} // namespace
