// Restore in a tree its owner controls: whatever is swapped between the clean and the restore,
// no file outside the tree is written and no file goes to a user who did not own the original.
// Every case runs with openat2 and with the component-by-component walk of kernels that lack it.
#include "history/Restore.h"
#include "cleaning/FileCleaner.h"
#include "cleaning/FileRewrite.h"
#include "cleaning/LeftReason.h"
#include "common/Defaults.h"
#include "history/BackupStore.h"
#include "history/HistoryJob.h"
#include "history/JobList.h"
#include "history/Journal.h"
#include "platform/BeneathRoot.h"
#include "tests/cleaning/HostileTrees.h"
#include "tests/support/TempTree.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pw;
using namespace pw::test;

namespace {

const QByteArray Infected = "<p>x</p>\n<script src=\"http://evilstats.example/a.js\"></script>\n";
const QByteArray Cleaned = "<p>x</p>\r\n";
// The site's user: what the tree is given to, as a site's files are.
constexpr uid_t SiteUser = 65534;
constexpr gid_t SiteGroup = 65534;

void symlinkAt(const QByteArray& target, const QByteArray& at) {
    ASSERT_EQ(::symlink(target.constData(), at.constData()), 0) << at.constData();
}

void move(const QByteArray& from, const QByteArray& to) {
    ASSERT_EQ(std::rename(from.constData(), to.constData()), 0) << from.constData();
}

// Gives every entry under root to the site's user, as the site's own files are.
void chownTree(const QByteArray& root) {
    ::nftw(
        root.constData(),
        [](const char* entry, const struct stat*, int, struct FTW*) {
            return ::lchown(entry, SiteUser, SiteGroup);
        },
        16, FTW_PHYS);
}

// A new file at path (none may be there), as a damaged store object.
void writeNew(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

QStringList entriesOf(const QByteArray& folder) {
    return QDir(QString::fromUtf8(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A folder outside the tree holding what the cleaned tree holds, as a victim's files might:
// nothing in it may change.
class Victim {
public:
    explicit Victim(const TempTree& w)
        : m_folder(w.path("victim")) {
        for (const QByteArray name : {"i.html", "sub/i.html"})
            m_files.append(w.write("victim/" + name, Cleaned));
        for (const QByteArray& file : m_files)
            m_before.append(statOf(file));
    }
    QByteArray path() const { return m_folder; }
    void expectUntouched() const {
        for (qsizetype i = 0; i < m_files.size(); ++i) {
            SCOPED_TRACE(m_files[i].constData());
            const struct stat now = statOf(m_files[i]);
            EXPECT_EQ(readFile(m_files[i]), Cleaned);
            EXPECT_EQ(now.st_ino, m_before[i].st_ino);
            EXPECT_EQ(now.st_uid, m_before[i].st_uid);
            EXPECT_EQ(now.st_mtim.tv_sec, m_before[i].st_mtim.tv_sec);
            EXPECT_EQ(now.st_mtim.tv_nsec, m_before[i].st_mtim.tv_nsec);
        }
        EXPECT_EQ(entriesOf(m_folder), QStringList({"i.html", "sub"})) << "nothing left beside";
        EXPECT_EQ(entriesOf(m_folder + "/sub"), QStringList({"i.html"}));
    }

private:
    QByteArray m_folder;
    QByteArrayList m_files;
    QList<struct stat> m_before;
};

// W/home/site with i.html and sub/i.html, infected, owned by the site's user (when the test can
// give it), cleaned with history.
class Site {
public:
    Site() {
        m_w.write("home/site/i.html", Infected);
        m_w.write("home/site/sub/i.html", Infected);
        if (::geteuid() == 0) chownTree(m_w.path("home/site"));
    }
    const TempTree& w() const { return m_w; }
    QByteArray site() const { return m_w.path("home/site"); }
    QByteArray store() const { return m_w.path("history"); }

    // As `clean PATH` (the site is the root) or `clean --files` (each file's folder is).
    QList<JournalRecord> clean(bool ownFolders) const {
        QList<CleanTarget> targets;
        for (const QByteArray name : {"i.html", "sub/i.html"}) {
            const QByteArray path = site() + '/' + name;
            targets.append(ownFolders ? CleanTarget::inOwnFolder(path) : CleanTarget{site(), path});
        }
        auto job = std::make_shared<HistoryJob>(store(), "clean", site());
        FileCleaner cleaner;
        cleaner.setHistory(job);
        for (const CleanReport& r :
             cleaner.cleanTogether(targets, DefaultRule, [] { return DefaultKeyword; }))
            EXPECT_EQ(r.outcome, CleanOutcome::Cleaned) << r.reason().constData();
        return recordsOfJob(Journal(store()).read().records, job->id());
    }
    QList<RestoreReport> restore(const QList<JournalRecord>& records, bool force = true) const {
        RestoreOptions options;
        options.force = force;
        return restoreJob(store(), records, options,
                          std::make_shared<HistoryJob>(store(), "restore", site()));
    }

private:
    TempTree m_w;
};

// What a restore did with each file of the site, by relative path: "i.html: restored" or the
// reason word of a refusal ("i.html: folder replaced"), in path order.
using Outcomes = std::vector<std::string>;

Outcomes outcomesOf(const QList<RestoreReport>& reports, const QByteArray& site) {
    Outcomes outcomes;
    for (const RestoreReport& r : reports)
        outcomes.push_back((r.path.mid(site.size() + 1) + ": " +
                            (r.outcome == RestoreOutcome::Restored ? "restored" : r.reasonWord))
                               .toStdString());
    std::sort(outcomes.begin(), outcomes.end());
    return outcomes;
}

class RestoreBeneathRoot : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { setComponentWalkForTests(GetParam()); }
    void TearDown() override { setComponentWalkForTests(false); }
};

struct SwapCase {
    const char* name;
    bool ownFolders; // cleaned as `clean --files`: each file's folder is its root
    std::function<void(const Site& s, const QByteArray& victim)> swap;
    Outcomes expected;
};

TEST_P(RestoreBeneathRoot, NothingOutsideTheTreeIsWrittenWhateverWasSwappedSinceTheClean) {
    const SwapCase cases[] = {
        {"the root swapped for a link",
         false,
         [](const Site& s, const QByteArray& victim) {
             move(s.site(), s.w().path("home/s"));
             symlinkAt(victim, s.site());
         },
         {"i.html: folder replaced", "sub/i.html: folder replaced"}},
        {"a file's own folder swapped for a link (clean --files)",
         true,
         [](const Site& s, const QByteArray& victim) {
             move(s.site(), s.w().path("home/s"));
             symlinkAt(victim, s.site());
         },
         {"i.html: folder replaced", "sub/i.html: folder replaced"}},
        {"a folder above the root swapped for a link (clean --files)",
         true,
         [](const Site& s, const QByteArray& victim) {
             move(s.w().path("home"), s.w().path("h"));
             s.w().mkdir("home");
             symlinkAt(victim, s.site());
         },
         {"i.html: folder replaced", "sub/i.html: folder replaced"}},
        {"a folder below the root swapped for a link",
         false,
         [](const Site& s, const QByteArray& victim) {
             move(s.site() + "/sub", s.site() + "/sub.old");
             symlinkAt(victim + "/sub", s.site() + "/sub");
         },
         {"i.html: restored", "sub/i.html: not beneath the tree"}},
        {"the file swapped for a link",
         false,
         [](const Site& s, const QByteArray& victim) {
             move(s.site() + "/i.html", s.site() + "/i.old");
             symlinkAt(victim + "/i.html", s.site() + "/i.html");
         },
         {"i.html: symbolic link", "sub/i.html: restored"}},
        {"the root swapped for another real folder",
         false,
         [](const Site& s, const QByteArray&) {
             move(s.site(), s.w().path("home/s"));
             s.w().write("home/site/i.html", Cleaned);
             s.w().write("home/site/sub/i.html", Cleaned);
         },
         {"i.html: folder replaced", "sub/i.html: folder replaced"}},
        // The same folder, whatever the way to it: nothing can leave the tree.
        {"the root moved and a link to it put in its place",
         false,
         [](const Site& s, const QByteArray&) {
             move(s.site(), s.w().path("home/s"));
             symlinkAt("s", s.site());
         },
         {"i.html: restored", "sub/i.html: restored"}},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Site s;
        const QList<JournalRecord> records = s.clean(c.ownFolders);
        ASSERT_EQ(records.size(), 2);
        const Victim victim(s.w());
        c.swap(s, victim.path());
        EXPECT_EQ(outcomesOf(s.restore(records), s.site()), c.expected);
        victim.expectUntouched();
        for (const std::string& outcome : c.expected) {
            const QByteArray name = QByteArray::fromStdString(outcome).split(':').first();
            if (outcome.ends_with(": restored")) {
                EXPECT_EQ(readFile(s.site() + '/' + name), Infected) << outcome;
            }
        }
    }
}

// A root named through a link (as `clean --files` names a file) is found through it again, but
// only while the link leads to the same folder: without --force, so the victim's cleaned bytes
// would do.
TEST_P(RestoreBeneathRoot, ARootNamedThroughALinkIsRestoredOnlyWhileItLeadsToTheSameFolder) {
    const Site s;
    symlinkAt(s.site(), s.w().path("via"));
    auto job = std::make_shared<HistoryJob>(s.store(), "clean", s.site());
    FileCleaner cleaner;
    cleaner.setHistory(job);
    ASSERT_EQ(cleaner
                  .clean(CleanTarget::inOwnFolder(s.w().path("via/i.html")), DefaultRule,
                         [] { return DefaultKeyword; })
                  .outcome,
              CleanOutcome::Cleaned);
    const QList<JournalRecord> records = recordsOfJob(Journal(s.store()).read().records, job->id());
    ASSERT_EQ(records.size(), 1);
    const QList<RestoreReport> back = s.restore(records, false);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].outcome, RestoreOutcome::Restored) << back[0].reason.constData();
    EXPECT_EQ(readFile(s.site() + "/i.html"), Infected);

    const Victim victim(s.w());
    ASSERT_EQ(::unlink(s.w().path("via").constData()), 0);
    symlinkAt(victim.path(), s.w().path("via"));
    const QList<RestoreReport> again = s.restore(records, false);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].reasonWord, "folder replaced") << again[0].reason.constData();
    EXPECT_TRUE(again[0].reason.contains("is no longer the folder it was cleaned in"))
        << again[0].reason.constData();
    victim.expectUntouched();
}

// Records journaled before roots were identified: no link may be on the way to the root at all.
TEST_P(RestoreBeneathRoot, ARecordWithoutTheRootsIdentityTakesNoLinkOnTheWayToIt) {
    for (const bool swapped : {true, false}) {
        SCOPED_TRACE(swapped ? "swapped" : "as cleaned");
        const Site s;
        QList<JournalRecord> records = s.clean(false);
        for (JournalRecord& r : records)
            r.rootDevice = r.rootInode = 0;
        const Victim victim(s.w());
        if (swapped) {
            move(s.site(), s.w().path("home/s"));
            symlinkAt(victim.path(), s.site());
        }
        for (const RestoreReport& r : s.restore(records)) {
            EXPECT_EQ(r.outcome, swapped ? RestoreOutcome::NotRestored : RestoreOutcome::Restored);
            EXPECT_EQ(r.reasonWord, swapped ? "folder replaced" : "") << r.reason.constData();
        }
        victim.expectUntouched();
    }
}

// The root swapped back and forth while restores run, and once after the file's folder was opened
// (just before the replace): every write lands in the site's own folder, wherever it is by then.
TEST_P(RestoreBeneathRoot, ARootSwappedDuringTheRestoreSendsNoWriteOutside) {
    static QByteArray site, moved, victimPath;
    const Site s;
    const Victim victim(s.w());
    site = s.site();
    moved = s.w().path("home/s");
    victimPath = victim.path();
    QList<JournalRecord> records = s.clean(false);
    setBeforeReplaceHook([](const QByteArray&) {
        if (::rename(site.constData(), moved.constData()) == 0) {
            EXPECT_EQ(::symlink(victimPath.constData(), site.constData()), 0);
        }
    });
    const QList<RestoreReport> reports = s.restore(records);
    setBeforeReplaceHook(nullptr);
    for (const RestoreReport& r : reports)
        EXPECT_EQ(r.outcome, RestoreOutcome::Restored) << r.reason.constData();
    EXPECT_EQ(readFile(moved + "/i.html"), Infected);
    EXPECT_EQ(readFile(moved + "/sub/i.html"), Infected);
    victim.expectUntouched();
    ASSERT_EQ(::unlink(site.constData()), 0);
    move(moved, site);

    // Back and forth on another thread, rounds of clean (the tree at rest) then restore.
    constexpr int Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        for (const char* name : {"/i.html", "/sub/i.html"})
            s.w().write(QByteArray("home/site") + name, Infected);
        records = s.clean(false);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) {
                if (::rename(site.constData(), moved.constData()) != 0) continue;
                const bool linked = ::symlink(victimPath.constData(), site.constData()) == 0;
                std::this_thread::yield();
                if (!linked) break;
                ::unlink(site.constData());
                ::rename(moved.constData(), site.constData());
            }
        });
        const QList<RestoreReport> racing = s.restore(records);
        stop = true;
        swapper.join();
        for (const RestoreReport& r : racing) {
            if (r.outcome == RestoreOutcome::Restored)
                EXPECT_EQ(readFile(r.path), Infected) << r.path.constData();
            else
                EXPECT_TRUE(r.reasonWord == "folder replaced" || r.reasonWord == "no such file")
                    << r.reason.constData();
        }
    }
    victim.expectUntouched();
}

// The cleaning's table of hostile trees, run through restore: each file is cleaned where real
// folders were, then the first name on its way is moved aside and the hostile entries laid out in
// its place. A name that climbs out can only come from a forged record.
TEST_P(RestoreBeneathRoot, TheHostileTreesOfCleaningAreRefusedToo) {
    const TempTree w;
    const Outside outside(Cleaned);
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const TempTree site;
        const bool climbs = QByteArray(c.path).startsWith("../");
        const QByteArray cleaned = climbs ? "x.html" : c.path;
        site.write(cleaned, Infected);
        auto job = std::make_shared<HistoryJob>(w.path("history"), "clean", site.path());
        FileCleaner cleaner;
        cleaner.setHistory(job);
        ASSERT_EQ(cleaner
                      .clean({site.path(), site.path(cleaned)}, DefaultRule,
                             [] { return DefaultKeyword; })
                      .outcome,
                  CleanOutcome::Cleaned);
        QList<JournalRecord> records =
            recordsOfJob(Journal(w.path("history")).read().records, job->id());
        ASSERT_EQ(records.size(), 1);
        if (climbs) {
            records[0].path = site.path(c.path);
        } else {
            const QByteArray first = cleaned.split('/').first();
            move(site.path(first), site.path(first + ".old"));
        }
        c.layout(site, outside.path());

        RestoreOptions force;
        force.force = true;
        const QList<RestoreReport> reports =
            restoreJob(w.path("history"), records, force,
                       std::make_shared<HistoryJob>(w.path("history"), "restore", site.path()));
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].reasonWord, leftReasonWord(leftReason(c.problem, false)))
            << reports[0].reason.constData();
    }
    outside.expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Lookup, RestoreBeneathRoot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

// The owner of the file at the path now is not the original's: restoring would give that user the
// original's bytes or, through a second name, hand someone else's file to the original's owner.
TEST(Restore, AFileIsNeverHandedToAUserWhoDidNotOwnTheOriginal) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    struct OwnerCase {
        const char* name;
        std::function<void(const Site& s)> change;
        const char* word; // empty: restored
        uid_t owner;      // of site/i.html afterwards
    };
    static QByteArray outsideFile;
    const OwnerCase cases[] = {
        {"as cleaned", [](const Site&) {}, "", SiteUser},
        {"given to another user since",
         [](const Site& s) {
             ASSERT_EQ(::chown((s.site() + "/i.html").constData(), 65533, 65533), 0);
         },
         "owner changed", 65533},
        {"a second name of someone else's file put in its place",
         [](const Site& s) {
             outsideFile = s.w().write("etc/secret.html", Cleaned, 0640);
             ASSERT_EQ(::unlink((s.site() + "/i.html").constData()), 0);
             ASSERT_EQ(::link(outsideFile.constData(), (s.site() + "/i.html").constData()), 0);
         },
         "owner changed", 0},
    };
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Site s;
        QList<JournalRecord> records = s.clean(false);
        records.removeIf([&](const JournalRecord& r) { return !r.path.endsWith("/site/i.html"); });
        ASSERT_EQ(records.size(), 1);
        ASSERT_EQ(records[0].uid, SiteUser);
        const QByteArray before = readFile(s.site() + "/i.html");
        c.change(s);
        const QList<RestoreReport> reports = s.restore(records); // forced: bytes are no matter
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].reasonWord, c.word) << reports[0].reason.constData();
        const struct stat now = statOf(s.site() + "/i.html");
        EXPECT_EQ(now.st_uid, c.owner);
        EXPECT_EQ(readFile(s.site() + "/i.html"), *c.word ? before : Infected);
        if (c.owner == 0) {
            EXPECT_EQ(readFile(outsideFile), Cleaned);
            EXPECT_EQ(statOf(outsideFile).st_mode & 07777, 0640u);
        }
    }
}

// A store object that is not the plain copy the journal recorded is refused, quickly: it is never
// read through a link, from a FIFO, or past the size recorded.
TEST(Restore, ABackupThatIsNotThePlainCopyRecordedIsRefusedWithoutReadingOn) {
    struct ObjectCase {
        const char* name;
        std::function<void(const QByteArray& object)> make;
        QByteArray problem;
    };
    const QByteArray recorded =
        " bytes, not the " + QByteArray::number(Infected.size()) + " recorded";
    const ObjectCase cases[] = {
        {"missing", [](const QByteArray&) {}, "missing from the store"},
        {"a FIFO",
         [](const QByteArray& object) { ASSERT_EQ(::mkfifo(object.constData(), 0600), 0); },
         "not a regular file"},
        {"a link to /dev/zero", [](const QByteArray& object) { symlinkAt("/dev/zero", object); },
         "symbolic link"},
        {"a folder",
         [](const QByteArray& object) { ASSERT_EQ(::mkdir(object.constData(), 0700), 0); },
         "is a folder"},
        {"longer than recorded",
         [](const QByteArray& object) { writeNew(object, Infected + "more"); },
         "damaged: " + QByteArray::number(Infected.size() + 4) + recorded},
        {"shorter than recorded",
         [](const QByteArray& object) { writeNew(object, Infected.left(10)); },
         "damaged: 10" + recorded},
        {"other bytes of the recorded size",
         [](const QByteArray& object) { writeNew(object, QByteArray(Infected).replace('x', 'y')); },
         "do not match their SHA-256"},
    };
    for (const ObjectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Site s;
        const QList<JournalRecord> records = s.clean(false);
        const QByteArray object = BackupStore(s.store()).objectPath(records[0].sha256);
        ASSERT_EQ(::unlink(object.constData()), 0);
        c.make(object);
        for (const RestoreReport& r : s.restore(records)) {
            EXPECT_EQ(r.reasonWord, "no usable backup") << r.reason.constData();
            EXPECT_TRUE(r.reason.contains(c.problem)) << r.reason.constData();
            EXPECT_EQ(readFile(r.path), Cleaned);
        }
    }
}

// A crash's temporary files: in the folders a restore writes in, and in the store, swept unless
// a live process holds them (or, in the store, wrote them within the hour); a dry run sweeps none.
TEST(Restore, ARestoreSweepsACrashsTemporariesButNoLiveOnes) {
    const Site s;
    const QList<JournalRecord> records = s.clean(false);
    const QByteArray objects = s.store() + "/objects/" + records[0].sha256.left(2);
    const QByteArray dead = s.w().write("home/site/sub/.pagewarden-DEAD01.tmp", "partial");
    const QByteArray live = s.w().write("home/site/.pagewarden-LIVE01.tmp", "in use");
    const QByteArray crashed =
        s.w().write(objects.mid(s.w().path().size() + 1) + "/.object-OLD001", "o");
    const QByteArray held =
        s.w().write(objects.mid(s.w().path().size() + 1) + "/.object-HELD01", "h");
    const QByteArray fresh =
        s.w().write(objects.mid(s.w().path().size() + 1) + "/.object-NEW001", "n");
    const struct timespec twoHoursAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
    for (const QByteArray& old : {crashed, held})
        ASSERT_EQ(::utimensat(AT_FDCWD, old.constData(), twoHoursAgo, 0), 0);
    const int liveFd = ::open(live.constData(), O_RDONLY | O_CLOEXEC);
    const int heldFd = ::open(held.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);
    ASSERT_EQ(::flock(heldFd, LOCK_EX), 0);

    RestoreOptions dryRun;
    dryRun.dryRun = true;
    restoreJob(s.store(), records, dryRun, nullptr);
    for (const QByteArray& path : {dead, live, crashed, held, fresh})
        EXPECT_EQ(::access(path.constData(), F_OK), 0) << path.constData();

    for (const RestoreReport& r : s.restore(records))
        EXPECT_EQ(r.outcome, RestoreOutcome::Restored) << r.reason.constData();
    ::close(liveFd);
    ::close(heldFd);
    for (const QByteArray& gone : {dead, crashed})
        EXPECT_EQ(::access(gone.constData(), F_OK), -1) << gone.constData();
    for (const QByteArray& kept : {live, held, fresh})
        EXPECT_EQ(::access(kept.constData(), F_OK), 0) << kept.constData();
}

} // namespace
