/*
 * Tests TFindFile's folder walk against a table of small temporary trees. Each WalkCase is built
 * on disk by build(), then its setUp adjusts the search criteria. A SearchRecorder then turns the
 * "F" (folder), "M" (match) and "U" (unreadable) events into text, and the test compares that text
 * with the case's expected list. The parameterized suite repeats every case in five modes that
 * vary threading, read-ahead threads and an extra phrase. Two more tests check the fields of a
 * match record and where unreadable files and folders are reported while root's permission
 * overrides are dropped.
 */
#include "search/FindFile.h"
#include "tests/search/SearchRecorder.h"
#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pw;
using pw::test::SearchRecorder;
using pw::test::TempTree;
using pw::test::waitFor;

namespace {

// Includes ffDirectory, so a folder whose name fits a mask can itself be reported as a match; the
// "a folder named like a mask" case depends on this.
const TFileAttributes AllFive{ffArchive, ffReadonly, ffHidden, ffSystem, ffDirectory};

// A path ending in "|" makes a FIFO. The default content holds "evil", so the modes that add that
// phrase still match every plain file.
struct Entry {
    const char* path; // relative; ending with "/" for a folder, "->" for a link
    const char* content = "evil";
};

struct WalkCase {
    const char* name;
    std::vector<Entry> tree;
    // Sets up the criteria; the Location is the tree's root unless this changes it.
    std::function<void(TSearchCriteria&, const QByteArray& root)> setUp;
    // Strings in SearchRecorder's format, relative to the tree root, so the root folder reads "/".
    std::vector<std::string> expected;
    // Keyed by relative folder path; the recorder hands the value back from OnFolderChange when
    // that folder is announced.
    std::map<std::string, TFolderIgnore> ignores = {};
    // When false, the events and the expected list are both sorted before they are compared.
    bool ordered = true;       // false where several entries come from one enumeration
    // Such cases are skipped in the modes that add a phrase, because the phrase would take the
    // folder matches away.
    bool listsFolders = false; // the result changes when a phrase keeps directories out
};

// The FileName value is a ";"-separated list of masks.
void masks(TSearchCriteria& c, const char* m) {
    c.Files().setFileName(m);
}

// Location is set to the tree root before setUp runs, so a setUp that sets Location replaces the
// root rather than adding to it.
const WalkCase WalkCases[] = {
    {"no target folder",
     {{"a.htm"}},
     [](TSearchCriteria& c, const QByteArray&) { c.Files().setLocation(""); },
     {}},
    {"empty FileName lists every name",
     {{"a.htm"}, {"b.txt"}, {"README"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, ""); },
     {"F /", "M /README", "M /a.htm", "M /b.txt"},
     {},
     false},
    {"masks run last to first",
     {{"a.htm"}, {"a.php"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, "*.htm;*.php"); },
     {"F /", "M /a.php", "M /a.htm"}},
    {"a name matching two masks is reported for each",
     {{"a.htm"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, "a.*;*.htm"); },
     {"F /", "M /a.htm", "M /a.htm"}},
    {"masks compare ignoring case",
     {{"A.HTM"}, {"b.html"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, "*.htm"); },
     {"F /", "M /A.HTM"}},
    {"the same folder twice: one walk, masks twice",
     {{"a.htm"}},
     [](TSearchCriteria& c, const QByteArray& root) {
         masks(c, "*.htm");
         // root and root + "/" name one folder: it is announced once, yet a.htm is reported once
         // for each of the two targets.
         c.Files().setLocation(root + ";" + root + "/");
     },
     {"F /", "M /a.htm", "M /a.htm"}},
    {"a subfolder as its own target is walked again",
     {{"logs/f.htm"}, {"logs/deep/g.htm"}},
     [](TSearchCriteria& c, const QByteArray& root) {
         masks(c, "*.htm");
         // The '<' target lists logs again without recursing, so deep/ is not repeated after the
         // second "F /logs/".
         c.Files().setLocation(root + ";<" + root + "/logs");
     },
     {"F /", "F /logs/", "M /logs/f.htm", "F /logs/deep/", "M /logs/deep/g.htm", "F /logs/",
      "M /logs/f.htm"}},
    {"'>' recurses without Subfolders",
     {{"a.htm"}, {"sub/c.htm"}},
     [](TSearchCriteria& c, const QByteArray& root) {
         masks(c, "*.htm");
         c.Files().setSubfolders(false);
         // '>' turns recursion on for this target even though Subfolders is off, so sub/ is
         // entered.
         c.Files().setLocation(">" + root);
     },
     {"F /", "M /a.htm", "F /sub/", "M /sub/c.htm"}},
    {"'<' does not recurse with Subfolders",
     {{"a.htm"}, {"sub/c.htm"}},
     [](TSearchCriteria& c, const QByteArray& root) {
         masks(c, "*.htm");
         c.Files().setLocation("<" + root);
     },
     {"F /", "M /a.htm"}},
    {"MinLevel 2 skips the root's files",
     {{"a.htm"}, {"sub/c.htm"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm");
         // The root is level 1; it is still announced, but its files are not matched.
         c.Files().setMinLevel(2);
     },
     {"F /", "F /sub/", "M /sub/c.htm"}},
    {"MaxLevel 1 is the root alone",
     {{"a.htm"}, {"sub/c.htm"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm");
         c.Files().setMaxLevel(1);
     },
     {"F /", "M /a.htm"}},
    {"MaxLevel 2 adds the direct subfolders",
     {{"a.htm"}, {"sub/c.htm"}, {"sub/deep/d.htm"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm");
         // sub/deep is level 3, so it is not even announced.
         c.Files().setMaxLevel(2);
     },
     {"F /", "M /a.htm", "F /sub/", "M /sub/c.htm"}},
    {"fiJustThis skips the files only",
     {{"a.htm"}, {"sub/c.htm"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, "*.htm"); },
     {"F /", "F /sub/", "M /sub/c.htm"},
     {{"/", fiJustThis}}},
    {"fiJustSubfolders skips the subfolders only",
     {{"a.htm"}, {"sub/c.htm"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, "*.htm"); },
     {"F /", "M /a.htm"},
     {{"/", fiJustSubfolders}}},
    {"fiThisAndSubfolders skips a whole tree",
     {{"a.htm"}, {"sub/c.htm"}, {"sub/deep/d.htm"}, {"sub/deep/more/e.htm"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, "*.htm"); },
     {"F /", "M /a.htm", "F /sub/"},
     {{"/sub/", fiThisAndSubfolders}}},
    {"an ignore answer deep down leaves the rest alone",
     {{"x/a.htm"}, {"x/y/b.htm"}, {"x/y/z/c.htm"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, "*.htm"); },
     {"F /", "F /x/", "M /x/a.htm", "F /x/y/", "F /x/y/z/", "M /x/y/z/c.htm"},
     {{"/x/y/", fiJustThis}}},
    {"hidden folders and files are searched",
     {{".hidden/.e.htm"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, "*.htm"); },
     {"F /", "F /.hidden/", "M /.hidden/.e.htm"}},
    {"a folder named like a mask is an entry when folders are allowed",
     {{"x.htm/"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm");
         // With folders allowed, x.htm is reported as a match before it is entered as "F /x.htm/".
         c.Attribute().setAttributes(AllFive);
     },
     {"F /", "M /x.htm", "F /x.htm/"},
     {},
     true,
     true},
    {"the default attribute set keeps folders out",
     {{"x.htm/"}},
     [](TSearchCriteria& c, const QByteArray&) { masks(c, "*.htm"); },
     {"F /", "F /x.htm/"}},
    {"with a phrase no folder is listed",
     {{"x.htm/"}, {"a.htm"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm");
         c.Attribute().setAttributes(AllFive);
         // With a phrase set, the x.htm folder is still walked but is not matched, even with
         // AllFive.
         c.Content().setPhrase("evil");
     },
     {"F /", "M /a.htm", "F /x.htm/"}},
    {"a link to a folder is listed but never entered",
     {{"real/c.htm"}, {"link.htm->real"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm");
         // link.htm points at a folder and matches by name, but no "F /link.htm/" follows: the
         // link is not followed.
         c.Attribute().setAttributes(AllFive);
     },
     {"F /", "M /link.htm", "F /real/", "M /real/c.htm"},
     {},
     true,
     true},
    {"Included items come before Location items",
     {{"sub/c.htm"}, {"logs/f.htm"}},
     [](TSearchCriteria& c, const QByteArray& root) {
         masks(c, "*.htm");
         c.Files().setLocation(root + "/logs");
         // The Included target comes first, and the root itself is never announced because
         // Location is logs.
         c.Files().setIncluded({root + "/sub/*.htm"});
     },
     {"F /sub/", "M /sub/c.htm", "F /logs/", "M /logs/f.htm"}},
    {"an Included folder without a mask takes every name",
     {{"sub/c.txt"}},
     [](TSearchCriteria& c, const QByteArray& root) {
         c.Files().setLocation("");
         // With Location empty, the Included folder is the only target, so the events begin at "F
         // /sub/".
         c.Files().setIncluded({root + "/sub/"});
     },
     {"F /sub/", "M /sub/c.txt"}},
    {"exclusions by mask and by folder",
     {{"a.htm"}, {"a.php"}, {"skip/b.htm"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm;*.php");
         // "*.php" removes a.php. "skip/" still lets the folder be announced but keeps its b.htm
         // from matching.
         c.Files().setExcluded({"*.php", "skip/"});
     },
     {"F /", "M /a.htm", "F /skip/"}},
    {"content decides last",
     {{"a.htm", "<p>evil</p>"}, {"a.php", "clean"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm;*.php");
         // "EVIL" matches "<p>evil</p>" regardless of case; "clean" does not contain it.
         c.Content().setPhrase("EVIL");
     },
     {"F /", "M /a.htm"}},
    {"size bounds through the walk",
     {{"a.htm", "evil evil"}, {"a.php", "evil"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm;*.php");
         // "evil evil" is 9 bytes and passes Min 5; "evil" is 4 bytes and fails.
         c.Size().setMin(5);
     },
     {"F /", "M /a.htm"}},
    {"a FIFO named like a mask is passed over",
     {{"pipe.htm|"}, {"a.php"}},
     [](TSearchCriteria& c, const QByteArray&) {
         masks(c, "*.htm;*.php");
         // With a phrase, a match would have to be read. Opening a FIFO that has no writer would
         // wait, so the walk passes over pipe.htm altogether.
         c.Content().setPhrase("evil");
     },
     {"F /", "M /a.php"}},
};

// Entries are created in list order. A link target is stored exactly as written, so
// "link.htm->real" resolves relative to the link's own folder.
void build(const TempTree& tree, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        const QByteArray path(e.path);
        if (path.endsWith('/')) {
            tree.mkdir(path);
        } else if (const qsizetype arrow = path.indexOf("->"); arrow >= 0) {
            ASSERT_EQ(
                ::symlink(path.mid(arrow + 2).constData(), tree.path(path.left(arrow)).constData()),
                0);
        } else if (path.endsWith('|')) {
            ASSERT_EQ(::mkfifo(tree.path(path.chopped(1)).constData(), 0644), 0);
        } else {
            tree.write(path, e.content);
        }
    }
}

// scanThreads above zero reads files ahead on helper threads; zero keeps the plain walk.
struct Mode {
    const char* name;
    bool threaded;
    int scanThreads;
    bool addPhrase; // also search for "evil", which every fixture file holds by default
};

class FolderWalk : public ::testing::TestWithParam<Mode> {};

} // namespace

// Every case runs unthreaded and threaded, with the plain walk and with files read ahead on
// helper threads: the events and their order must not differ.
TEST_P(FolderWalk, Cases) {
    const Mode mode = GetParam();
    for (const WalkCase& c : WalkCases) {
        // A phrase keeps folders from matching, so the expected list of such a case would be wrong
        // in this mode.
        if (mode.addPhrase && c.listsFolders) continue;
        TempTree tree;
        build(tree, c.tree);
        TFindFile findFile;
        findFile.setThreaded(mode.threaded);
        findFile.setScanThreads(mode.scanThreads);
        findFile.Criteria().Files().setLocation(tree.path());
        // Set before setUp, so a case that sets its own phrase, such as "EVIL", replaces this one.
        if (mode.addPhrase) findFile.Criteria().Content().setPhrase("evil");
        c.setUp(findFile.Criteria(), tree.path());

        // Binds the handlers after the criteria are set and before Execute, so no event is missed.
        SearchRecorder recorder(findFile, tree.path());
        recorder.ignores = c.ignores;
        findFile.Execute();
        // Waits for the "finish" event, so a threaded search has produced all its events before
        // they are read.
        ASSERT_TRUE(waitFor([&] { return recorder.finished(); })) << c.name;

        std::vector<std::string> events = recorder.walkEvents();
        std::vector<std::string> expected = c.expected;
        if (!c.ordered) {
            std::sort(events.begin(), events.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(events, expected) << c.name;
        // Once "finish" has been seen, the search must no longer report itself busy.
        EXPECT_FALSE(findFile.Busy());
    }
}

// The names become the suffixes of the test names. Only the last three modes add the phrase.
INSTANTIATE_TEST_SUITE_P(Modes, FolderWalk,
                         ::testing::Values(Mode{"unthreaded", false, 0, false},
                                           Mode{"threaded", true, 0, false},
                                           Mode{"unthreaded_phrase", false, 0, true},
                                           Mode{"unthreaded_read_ahead", false, 1, true},
                                           Mode{"threaded_read_ahead_3", true, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The record a handler gets is complete even when no criterion needed the entry's status.
TEST(FolderWalkRecords, MatchRecordsCarrySizeAttributesAndTime) {
    // Covers both the plain walk and the read-ahead path.
    for (const int scanThreads : {0, 1}) {
        TempTree tree;
        // 1025 'e' bytes plus "vil" give 1028 bytes, with the only "evil" starting at offset 1024.
        // Mode 0444 has no write bit, which gives the read-only attribute.
        const QByteArray path = tree.write("a.htm", QByteArray(1025, 'e') + "vil", 0444);
        // utimensat takes the access time first and the modification time second, so
        // ftLastWriteTime must come from the second entry.
        const timespec times[2] = {{1721088000, 0}, {1721050259, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);

        TFindFile findFile;
        findFile.setScanThreads(scanThreads);
        findFile.Criteria().Files().setLocation(tree.path());
        findFile.Criteria().Content().setPhrase("evil");
        SearchRecorder recorder(findFile, tree.path());
        findFile.Execute();

        ASSERT_EQ(recorder.records.size(), 1u);
        const TSearchRec& rec = recorder.records[0];
        EXPECT_EQ(rec.Name, "a.htm");
        EXPECT_EQ(rec.Size, 1028);
        EXPECT_EQ(rec.Attr, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(rec.FindData.ftLastWriteTime, FileTimeFromTimespec(1721050259, 0));
        // Time must be the DOS date-and-time form of that same last write time.
        EXPECT_EQ(rec.Time, FileTimeToDosDateTime(rec.FindData.ftLastWriteTime));
    }
}

// A file or folder that could not be read is told once, where its result would have come, in
// every mode; not where the folder's answer or a depth limit keeps the walk from reading it.
TEST_P(FolderWalk, WhatCouldNotBeReadIsToldInWalkOrder) {
    using Ignores = std::map<std::string, TFolderIgnore>;
    const auto none = [](TSearchCriteria&, const QByteArray&) {};
    // A "U" appears only where the walk actually tries a read. Skipping a folder with
    // fiThisAndSubfolders, or reaching MaxLevel 3 with fiJustThis, leaves its "F" but no "U".
    // fiJustSubfolders still lists the closed folder for its files, so its "U" remains.
    const struct {
        const char* name;
        Ignores ignores;
        std::function<void(TSearchCriteria&, const QByteArray& root)> setUp;
        std::vector<std::string> expected;
    } cases[] = {
        {"everything walked",
         {},
         none,
         {"F /", "U /locked.htm EACCES", "F /sub/", "M /sub/c.htm", "F /sub/closed/",
          "U /sub/closed/ EACCES"}},
        {"files of the root skipped",
         {{"/", fiJustThis}},
         none,
         {"F /", "F /sub/", "M /sub/c.htm", "F /sub/closed/", "U /sub/closed/ EACCES"}},
        {"the closed folder skipped",
         {{"/sub/closed/", fiThisAndSubfolders}},
         none,
         {"F /", "U /locked.htm EACCES", "F /sub/", "M /sub/c.htm", "F /sub/closed/"}},
        {"the closed folder listed for its files alone",
         {{"/sub/closed/", fiJustSubfolders}},
         none,
         {"F /", "U /locked.htm EACCES", "F /sub/", "M /sub/c.htm", "F /sub/closed/",
          "U /sub/closed/ EACCES"}},
        {"the closed folder at the depth limit, its files skipped",
         {{"/sub/closed/", fiJustThis}},
         [](TSearchCriteria& c, const QByteArray&) { c.Files().setMaxLevel(3); },
         {"F /", "U /locked.htm EACCES", "F /sub/", "M /sub/c.htm", "F /sub/closed/"}},
        {"below the skipped subfolders",
         {{"/sub/", fiJustSubfolders}},
         none,
         {"F /", "U /locked.htm EACCES", "F /sub/", "M /sub/c.htm"}},
        {"walked again as a target of its own: told once",
         {},
         [](TSearchCriteria& c, const QByteArray& root) {
             // The closed folder is announced a second time as its own target, but its EACCES is
             // told only once.
             c.Files().setLocation(root + ";" + root + "/sub/closed");
         },
         {"F /", "U /locked.htm EACCES", "F /sub/", "M /sub/c.htm", "F /sub/closed/",
          "U /sub/closed/ EACCES", "F /sub/closed/"}},
        {"a target that is not there",
         {},
         [](TSearchCriteria& c, const QByteArray& root) {
             // The missing target is announced first, then reported with ENOENT.
             c.Files().setLocation(root + "/missing");
         },
         {"F /missing/", "U /missing/ ENOENT"}},
    };
    const Mode mode = GetParam();
    for (const auto& c : cases) {
        TempTree tree;
        // Mode 0000 makes opening locked.htm fail with EACCES once the overrides are dropped.
        tree.write("locked.htm", "evil", 0000);
        tree.write("sub/c.htm", "evil");
        tree.write("sub/closed/d.htm", "evil");
        // A folder with mode 0 cannot be listed, so sub/closed yields EACCES.
        ASSERT_EQ(::chmod(tree.path("sub/closed").constData(), 0), 0);
        {
            // Drops the read and search overrides for this thread and the threads it starts.
            // Without that, a root run would read the 0000 modes anyway and the expected "U"
            // events would never appear.
            const pw::test::WithoutPermissionOverride unprivileged;
            ASSERT_TRUE(unprivileged.active());
            TFindFile findFile;
            findFile.setThreaded(mode.threaded);
            findFile.setScanThreads(mode.scanThreads);
            findFile.Criteria().Files().setLocation(tree.path());
            // locked.htm matches both masks: it is read twice, and told once.
            findFile.Criteria().Files().setFileName("*.htm;l*.htm");
            findFile.Criteria().Content().setPhrase("evil");
            c.setUp(findFile.Criteria(), tree.path());
            SearchRecorder recorder(findFile, tree.path());
            recorder.ignores = c.ignores;
            findFile.Execute();
            ASSERT_TRUE(waitFor([&] { return recorder.finished(); })) << c.name;
            EXPECT_EQ(recorder.walkEvents(), c.expected) << c.name;
        }
        ::chmod(tree.path("sub/closed").constData(), 0755);
    }
}
