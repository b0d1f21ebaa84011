#pragma once

// Trees laid out by a hostile owner: links and non-folders where folders were, and a stand-in
// for /etc beside the tree. The table is run through cleaning and through restore.
#include "platform/RegularFile.h"
#include "tests/support/TempTree.h"

#include <QByteArray>
#include <QDir>
#include <QList>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace pw::test {

inline void linkOrFail(const QByteArray& target, const QByteArray& at) {
    ASSERT_EQ(::symlink(target.constData(), at.constData()), 0) << at.constData();
}

// A stand-in for /etc outside the tree, its web files holding bytes: its bytes and times must
// never change.
class Outside {
public:
    explicit Outside(const QByteArray& bytes)
        : m_bytes(bytes) {
        for (const QByteArray name : {"passwd", "passwd.html", "x.html"})
            m_files.append(m_dir.write(name, name == "passwd" ? "root:x:0:0\n" : bytes));
        for (const QByteArray& file : m_files)
            m_before.append(statOf(file));
    }
    QByteArray path() const { return m_dir.path(); }
    void expectUntouched() const {
        for (qsizetype i = 0; i < m_files.size(); ++i) {
            const struct stat now = statOf(m_files[i]);
            EXPECT_EQ(now.st_mtim.tv_nsec, m_before[i].st_mtim.tv_nsec) << m_files[i].constData();
            EXPECT_EQ(now.st_mtim.tv_sec, m_before[i].st_mtim.tv_sec) << m_files[i].constData();
            EXPECT_EQ(now.st_ino, m_before[i].st_ino) << m_files[i].constData();
            EXPECT_EQ(now.st_uid, m_before[i].st_uid) << m_files[i].constData();
        }
        EXPECT_EQ(readFile(m_files[0]), "root:x:0:0\n");
        EXPECT_EQ(readFile(m_files[1]), m_bytes);
        EXPECT_EQ(readFile(m_files[2]), m_bytes);
        const QList<QByteArray> names =
            QDir(QString::fromUtf8(path()))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .join('\n')
                .toUtf8()
                .split('\n');
        EXPECT_EQ(names.size(), 3) << "no temporary file is left outside";
    }

private:
    TempTree m_dir;
    QByteArray m_bytes;
    QList<QByteArray> m_files;
    QList<struct stat> m_before;
};

struct HostileCase {
    const char* name;
    // Lays the hostile entries out in a tree where nothing lies on the path yet.
    std::function<void(const TempTree& tree, const QByteArray& outside)> layout;
    const char* path; // below the tree
    FileProblem problem;
};

inline QList<HostileCase> hostileCases() {
    return {
        {"link in the middle",
         [](const TempTree& t, const QByteArray& out) { linkOrFail(out, t.path("d")); },
         "d/passwd.html", FileProblem::NotBeneath},
        {"link two folders down",
         [](const TempTree& t, const QByteArray& out) {
             t.mkdir("a/b");
             linkOrFail(out, t.path("a/b/c"));
         },
         "a/b/c/x.html", FileProblem::NotBeneath},
        {"relative link up and out",
         [](const TempTree& t, const QByteArray& out) {
             linkOrFail("../" + out.mid(out.lastIndexOf('/') + 1), t.path("up"));
         },
         "up/x.html", FileProblem::NotBeneath},
        {"link as the file",
         [](const TempTree& t, const QByteArray& out) {
             linkOrFail(out + "/x.html", t.path("x.html"));
         },
         "x.html", FileProblem::SymbolicLink},
        {"climbs out by name", [](const TempTree&, const QByteArray&) {}, "../x.html",
         FileProblem::NotBeneath},
        {"a folder that is now a file",
         [](const TempTree& t, const QByteArray&) { t.write("f", "not a folder\n"); }, "f/x.html",
         FileProblem::NotBeneath},
        {"a folder gone", [](const TempTree&, const QByteArray&) {}, "gone/x.html",
         FileProblem::Missing},
    };
}

} // namespace pw::test
