#include "cleaning/FileCleaner.h"
#include "cleaning/FileRewrite.h"
#include "common/Defaults.h"
#include "history/HistoryJob.h"
#include "tests/support/TempTree.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pw;
using pw::test::readFile;
using pw::test::TempTree;

// Another program acting on a file in the last moment before the cleaner replaces it: its write
// wins over the cleaned bytes, its deletion stays, whichever way the file is rewritten.

namespace {

const QByteArray Infected = "<p>hi</p>\n<script src=\"http://evilstats.example/a.js\"></script>\n";
const QByteArray Cleaned = "<p>hi</p>\r\n";
const QByteArray Marker = "<p>the owner's edit</p>\n";

// One name: replaced by a new file; with the backup store, the original is also a name in the
// store; two hard links: rewritten in place.
enum class Way { OneName, OneNameWithBackup, TwoLinks };

struct Site {
    TempTree tree;
    QByteArray file;
    QByteArray otherLink; // empty with one name

    explicit Site(Way way)
        : file(tree.write("site/page.html", Infected)) {
        if (way != Way::TwoLinks) return;
        otherLink = tree.path("site/page.keep");
        EXPECT_EQ(::link(file.constData(), otherLink.constData()), 0);
    }

    QStringList siteEntries() const {
        return QDir(QString::fromLocal8Bit(tree.path("site")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

CleanReport cleanIn(const Site& site, Way way) {
    FileCleaner cleaner;
    if (way == Way::OneNameWithBackup)
        cleaner.setHistory(
            std::make_shared<HistoryJob>(site.tree.path("history"), "clean", site.tree.path()));
    return cleaner.clean(CleanTarget::inOwnFolder(site.file), DefaultRule,
                         [] { return QByteArray(DefaultKeyword); });
}

bool exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Whether the kernel holds a lease on the inode whose break another process is waiting for.
bool leaseBreaking(ino_t inode) {
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly)) return false;
    const QByteArray tail = ':' + QByteArray::number(qulonglong(inode)) + ' ';
    for (const QByteArray& line : locks.readAll().split('\n'))
        if (line.contains("LEASE") && line.contains("BREAKING") && line.contains(tail)) return true;
    return false;
}

pid_t writer = -1;

// A writer in its own process, as the site's owner would be: it opens the file by name now and
// appends the marker once the open goes through. Returns when the open went through or waits on
// the cleaner's lease.
void startWriter(const QByteArray& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND);
        const bool written =
            fd >= 0 && ::write(fd, Marker.constData(), Marker.size()) == Marker.size();
        ::_exit(written && ::close(fd) == 0 ? 0 : 1);
    }
    for (int i = 0; i < 5000 && !leaseBreaking(st.st_ino); ++i) {
        int status = 0;
        if (::waitpid(writer, &status, WNOHANG) == writer) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            writer = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void waitForWriter() {
    if (writer < 0) return;
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    writer = -1;
}

QByteArray windowPath;

class RewriteRace : public ::testing::TestWithParam<Way> {
protected:
    void TearDown() override {
        setReplaceWindowHook(nullptr);
        waitForWriter();
    }
};

} // namespace

// The writer's bytes are in the file: after the cleaned bytes (its open waited for the rewrite in
// place) or after the original ones (the file it opened was put back), never lost.
TEST_P(RewriteRace, AWriteInTheWindowIsKept) {
    Site site(GetParam());
    setReplaceWindowHook([](const QByteArray& path) { startWriter(path); });
    const CleanReport report = cleanIn(site, GetParam());
    setReplaceWindowHook(nullptr);
    waitForWriter();
    const QByteArray now = readFile(site.file);
    EXPECT_TRUE(now == Infected + Marker || now == Cleaned + Marker) << now.toStdString();
    if (now == Infected + Marker) {
        EXPECT_EQ(report.problem, FileProblem::Changed);
    }
    if (!site.otherLink.isEmpty()) {
        EXPECT_EQ(readFile(site.otherLink), now);
    }
    EXPECT_EQ(site.siteEntries().filter(".pagewarden-"), QStringList{});
}

TEST_P(RewriteRace, ADeletionInTheWindowStays) {
    Site site(GetParam());
    windowPath = site.file;
    setReplaceWindowHook([](const QByteArray&) { ASSERT_EQ(::unlink(windowPath.constData()), 0); });
    cleanIn(site, GetParam());
    setReplaceWindowHook(nullptr);
    EXPECT_FALSE(exists(site.file));
    EXPECT_EQ(site.siteEntries().filter(".pagewarden-"), QStringList{});
}

// The owner's way of replacing a file: a new one written beside it and renamed over it.
TEST_P(RewriteRace, AReplacementInTheWindowIsKept) {
    Site site(GetParam());
    windowPath = site.file;
    setReplaceWindowHook([](const QByteArray&) {
        const QByteArray beside = windowPath + ".new";
        QFile out(QString::fromLocal8Bit(beside));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(Marker);
        out.close();
        ASSERT_EQ(::rename(beside.constData(), windowPath.constData()), 0);
    });
    const CleanReport report = cleanIn(site, GetParam());
    setReplaceWindowHook(nullptr);
    EXPECT_EQ(readFile(site.file), Marker);
    if (site.otherLink.isEmpty()) {
        EXPECT_EQ(report.problem, FileProblem::Changed);
    }
    EXPECT_EQ(site.siteEntries().filter(".pagewarden-"), QStringList{});
}

// A chmod is no write: it breaks no lease, and the new file, given the mode read, would undo it.
TEST_P(RewriteRace, AModeChangeInTheWindowIsKept) {
    Site site(GetParam());
    windowPath = site.file;
    setReplaceWindowHook(
        [](const QByteArray&) { ASSERT_EQ(::chmod(windowPath.constData(), 0640), 0); });
    cleanIn(site, GetParam());
    setReplaceWindowHook(nullptr);
    EXPECT_EQ(test::statOf(site.file).st_mode & 07777, 0640u);
    EXPECT_EQ(site.siteEntries().filter(".pagewarden-"), QStringList{});
}

// A program that has the file open for writing may write at any moment: the file is its own.
TEST_P(RewriteRace, AFileOpenForWritingIsLeftToItsWriter) {
    Site site(GetParam());
    const int fd = ::open(site.file.constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const CleanReport report = cleanIn(site, GetParam());
    EXPECT_EQ(::write(fd, Marker.constData(), Marker.size()), Marker.size());
    ::close(fd);
    EXPECT_EQ(report.problem, FileProblem::Changed);
    EXPECT_EQ(readFile(site.file), Infected + Marker);
    EXPECT_EQ(site.siteEntries().filter(".pagewarden-"), QStringList{});
}

// A reader does not keep a file from being replaced; a rewrite in place waits a moment for it,
// as its lease cannot be taken while anyone else has the file open, and then leaves the file.
TEST_P(RewriteRace, AFileOpenForReading) {
    Site site(GetParam());
    const int fd = ::open(site.file.constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const CleanReport report = cleanIn(site, GetParam());
    ::close(fd);
    const bool inPlace = GetParam() == Way::TwoLinks;
    EXPECT_EQ(report.problem, inPlace ? FileProblem::Changed : FileProblem::None);
    EXPECT_EQ(readFile(site.file), inPlace ? Infected : Cleaned);
    EXPECT_EQ(site.siteEntries().filter(".pagewarden-"), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Ways, RewriteRace,
                         ::testing::Values(Way::OneName, Way::OneNameWithBackup, Way::TwoLinks),
                         [](const auto& info) {
                             switch (info.param) {
                             case Way::OneName:
                                 return "OneName";
                             case Way::OneNameWithBackup:
                                 return "OneNameWithBackup";
                             case Way::TwoLinks:
                                 return "TwoLinksInPlace";
                             }
                             return "";
                         });
