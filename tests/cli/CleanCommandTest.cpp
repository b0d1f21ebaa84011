/*
 * Runs the pagewarden-cli program as a child through runCli and checks its stdout, stderr, exit
 * code and the bytes it leaves in files, for the clean, search and watch commands. Each test
 * builds its own TempTree, mostly from files holding one script element naming evilstats.example,
 * and compares output exactly. Plain output is one line per file, "status<TAB>path", with a reason
 * after a further tab when the file was skipped or left infected; --json prints one object per
 * file instead. The exit codes checked are 0 when every file ended clean, 1 when some file was
 * skipped or still holds the keyword, and 2 for usage errors, bad rules and bad keywords, which
 * are refused before any file is touched.
 */
#include "tests/support/RunProgram.h"
#include "tests/support/TempTree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pw::test;

namespace {

// The element and the "\n" after it are removed, leaving "a\nb\n"; default cleaning then writes
// every line break as CRLF, which gives the "a\r\nb\r\n" checked throughout.
const QByteArray Infected = "a\n<script src=\"http://evilstats.example/x.js\"></script>\nb\n";
// The first stderr line of every clean that is not quiet: it names the keyword, where the keyword
// came from and the rule. Tests that give no --keyword and no stored setting expect it verbatim.
const QByteArray Announced =
    "pagewarden-cli: keyword \"evilstats.example\" (from the default), rule the default rule\n";

// Files are reported in the order given on the command line: infected, missing, clean. The missing
// file alone makes the exit 1, while the files after it are still handled; its reason appears
// after a tab on stdout and again on stderr after the announcement.
TEST(CleanCommand, ReportsEachFileAndFailsForTheOnesItCannotClean) {
    TempTree tree;
    const QByteArray infected = tree.write("a.html", Infected);
    const QByteArray clean = tree.write("b.html", "b\r\n");
    const QByteArray missing = tree.path("gone.html");
    const ProgramResult r = runCli({"clean", "--files", infected, missing, clean});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "cleaned\t" + infected + "\nskipped\t" + missing +
                         "\tno such file\nunchanged\t" + clean + "\n");
    EXPECT_EQ(r.err, Announced + "pagewarden-cli: " + missing + ": no such file\n");
    EXPECT_EQ(readFile(infected), "a\r\nb\r\n");
}

// Every case must exit 2 with nothing on stdout. The file is read only once, after all cases, so a
// case that cleaned it would show there.
TEST(CleanCommand, UsageErrorsAndInvalidRulesExitWithTwoAndTouchNothing) {
    TempTree tree;
    const QByteArray file = tree.write("a.html", Infected);
    const struct {
        QList<QByteArray> args;
        QByteArray err;
    } cases[] = {
        {{}, "Usage: pagewarden-cli COMMAND"},
        {{"scrub"}, "pagewarden-cli: unknown command 'scrub'"},
        {{"clean"}, "pagewarden-cli clean: no PATH given"},
        {{"clean", "--files"}, "pagewarden-cli clean: no FILE given"},
        {{"clean", "--binary", file},
         "pagewarden-cli clean: --binary cleans only FILEs named with "
         "--files"},
        {{"clean", "--bogus", "--files", file}, "pagewarden-cli clean: Unknown option 'bogus'."},
        {{"clean", "--keyword", "a.example", "--keyword=evilstats.example", "--files", file},
         "pagewarden-cli clean: --keyword given more than once\n"},
        {{"clean", "--rule", "(<script", "--files", file},
         "pagewarden-cli: invalid rule at offset 8: missing closing parenthesis\n"},
        {{"clean", "--rule", " ", "--files", file},
         "pagewarden-cli: invalid rule: the rule is empty\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramResult r = runCli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.constData();
        EXPECT_EQ(r.out, "");
    }
    // The cases after the first three name this file, so its bytes prove that no refused command
    // wrote anything.
    EXPECT_EQ(readFile(file), Infected);
}

// A dry run exits 0, prints each element that would go on its own line after a tab, and leaves the
// file as it was. The real tab inside the element is printed escaped as "\t".
TEST(CleanCommand, DryRunPrintsWhatWouldGoAndChangesNothing) {
    TempTree tree;
    const QByteArray file = tree.write("a.js", "x<script>evilstats.example\t1</script>\n");
    const ProgramResult r = runCli({"clean", "--dry-run", "--files", file});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "would-clean\t" + file + "\n\t<script>evilstats.example\\t1</script>\n");
    EXPECT_EQ(readFile(file), "x<script>evilstats.example\t1</script>\n");

    // As the text stands in the file: a backslash stays one backslash, a control byte is escaped,
    // and each copy removed is one line.
    const QByteArray element = "<script>document.write(\"evilstats.example<\\/p>\x01\")</script>";
    // Two identical copies of the element give two identical lines, not one.
    const QByteArray twice = tree.write("b.js", element + "\n" + element + "\n");
    // The backslash already in the file stays a single backslash, while byte 0x01 is printed as
    // "\x01".
    const QByteArray line = "\t<script>document.write(\"evilstats.example<\\/p>\\x01\")</script>\n";
    EXPECT_EQ(runCli({"clean", "--dry-run", "--files", twice}).out,
              "would-clean\t" + twice + "\n" + line + line);
}

// Four files are left, each for its own reason: a PNG signature at the start marks the file as
// binary although it holds the keyword, mode 0444 makes it read-only, and a symbolic link is
// skipped without its target being cleaned. The skips make the exit 1.
TEST(CleanCommand, FilesLeftForAReasonAreSkippedWithIt) {
    TempTree tree;
    // The image from the docs supplies a real signature; the infected text is appended after the
    // image bytes.
    const QByteArray png = readFile(sourcePath("docs/window.png")) + Infected;
    const QByteArray image = tree.write("logo.png", png);
    const QByteArray readOnly = tree.write("ro.html", Infected, 0444);
    const QByteArray target = tree.write("target.html", Infected);
    const QByteArray link = tree.path("link.html");
    ASSERT_EQ(::symlink(target.constData(), link.constData()), 0);
    const QByteArray clean = tree.write("clean.html", "ok\r\n");
    const ProgramResult r = runCli({"clean", "--files", image, readOnly, link, clean});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "skipped\t" + image + "\tbinary\nskipped\t" + readOnly +
                         "\tread-only\nskipped\t" + link + "\tsymbolic link\nunchanged\t" + clean +
                         "\n");
    // Checked with contains, as stderr also holds the announcement; the binary skip names --binary
    // as the way to clean the file anyway.
    EXPECT_TRUE(r.err.contains("pagewarden-cli: " + image +
                               ": starts with a binary file "
                               "signature (--binary cleans it all the same)\n"))
        << r.err.constData();
    EXPECT_EQ(readFile(image), png);
    EXPECT_EQ(readFile(readOnly), Infected);
    EXPECT_EQ(readFile(target), Infected);

    // With --json the skip is one object whose status and reason match the plain output.
    const ProgramResult json = runCli({"clean", "--json", "--files", image});
    const QJsonObject object = QJsonDocument::fromJson(json.out).object();
    EXPECT_EQ(object["status"].toString(), "skipped");
    EXPECT_EQ(object["reason"].toString(), "binary");

    // Asked for by name: cleaned as text all the same.
    const ProgramResult forced = runCli({"clean", "--binary", "--files", image});
    // With --binary the same file is reported as cleaned, and its keyword is gone.
    EXPECT_EQ(forced.out, "cleaned\t" + image + "\n");
    EXPECT_FALSE(readFile(image).contains("evilstats"));
}

// Byte 0xE9 in the name is not valid UTF-8, so the JSON line carries the name as base64 in
// path_base64; decoding it must give back the exact bytes written. tree.path("") names the tree's
// own folder, which --files skips as not a regular file.
TEST(CleanCommand, JsonLinesKeepBytesThatAreNotUtf8) {
    TempTree tree;
    const QByteArray odd = tree.write("caf\xE9.html", Infected); // a Latin-1 name
    const QByteArray folder = tree.path("");
    const ProgramResult r = runCli({"clean", "--json", "--files", odd, folder});
    EXPECT_EQ(r.exitCode, 1);
    // trimmed drops the final newline, so the split gives exactly one element per JSON line.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first["status"].toString(), "cleaned");
    EXPECT_EQ(QByteArray::fromBase64(first["path_base64"].toString().toLatin1()), odd);
    EXPECT_EQ(first["removed"].toArray().size(), 1);
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(second["status"].toString(), "skipped");
    EXPECT_EQ(second["reason"].toString(), "not a regular file");
    EXPECT_EQ(second["error"].toString(), "is a folder");
    EXPECT_EQ(readFile(odd), "a\r\nb\r\n");
}

// -q silences both the announcement and the per-file lines. The keyword is given in capitals and
// still removes the lowercase "evilstats.example" element.
TEST(CleanCommand, QuietPrintsOnlyErrorsAndVersionAnswers) {
    TempTree tree;
    const QByteArray file = tree.write("a.txt", Infected);
    const ProgramResult quiet = runCli({"clean", "-q", "--keyword", "EVILSTATS", "--files", file});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(readFile(file), "a\r\nb\r\n");
    // PAGEWARDEN_VERSION is a string literal, joined to the text around it at compile time.
    EXPECT_EQ(runCli({"--version"}).out, "pagewarden-cli " PAGEWARDEN_VERSION "\n");
    EXPECT_EQ(runCli({"clean", "--help"}).exitCode, 0);
}

} // namespace

namespace {

// Searching, then cleaning each found file once, in search order.
TEST(CleanCommand, CleansWhatTheSearchFinds) {
    // Only files the search finds are cleaned: c.css lies outside the masks and keeps its bytes,
    // and d.htm, which has no keyword, gets no line. Lines are checked with contains, so their
    // order is not asserted.
    TempTree tree;
    const QByteArray a = tree.write("a.html", Infected);
    const QByteArray b = tree.write("sub/b.php", Infected);
    const QByteArray other = tree.write("c.css", Infected); // outside the masks
    const QByteArray clean = tree.write("d.htm", "no keyword\n");
    const ProgramResult r = runCli({"clean", tree.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    EXPECT_EQ(lines.size(), 2) << r.out.constData();
    EXPECT_TRUE(lines.contains("cleaned\t" + a));
    EXPECT_TRUE(lines.contains("cleaned\t" + b));
    EXPECT_EQ(readFile(a), "a\r\nb\r\n");
    EXPECT_EQ(readFile(b), "a\r\nb\r\n");
    EXPECT_EQ(readFile(other), Infected);
    EXPECT_EQ(readFile(clean), "no keyword\n");
}

// A bad rule and a path that does not exist both exit 2. The existing tree is named first, so the
// untouched a.html shows that all paths are checked before any file is cleaned.
TEST(CleanCommand, RefusesBadPathsAndRulesBeforeTouchingAnything) {
    TempTree tree;
    const QByteArray a = tree.write("a.html", Infected);
    EXPECT_EQ(runCli({"clean", "--rule", "[", tree.path()}).exitCode, 2);
    const ProgramResult missing = runCli({"clean", tree.path(), tree.path("nowhere")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.startsWith("pagewarden-cli: " + tree.path("nowhere") + ": "))
        << missing.err.constData();
    EXPECT_EQ(readFile(a), Infected);
}

} // namespace

namespace {

// Without --keyword, the keyword the window saved is the default.
TEST(CleanCommand, TheWindowsSavedKeywordIsTheDefault) {
    // PAGEWARDEN_REGISTRY points the program at this REGEDIT4 file, and its SearchKey value is the
    // keyword the window saved.
    TempTree tree;
    const QByteArray store =
        tree.write("registry.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SoftWare\\Scrubline]"
                                   "\n\"SearchKey\"=\"badads.example\"\n");
    // The host differs in case from the stored keyword and is still matched. The file holds only
    // the element and its line break, so cleaning leaves it empty.
    const QByteArray file = tree.write("a.html", "<script src=//BadAds.example/x></script>\n");
    // qputenv changes this process's environment, which runCli's children inherit; the old value
    // is put back after the runs.
    const QByteArray before = qgetenv("PAGEWARDEN_REGISTRY");
    qputenv("PAGEWARDEN_REGISTRY", store);
    const ProgramResult r = runCli({"clean", "--files", file});
    // Given --keyword and --rule, the announcement names them as typed. The file is already empty
    // by then, yet the line is still printed.
    const ProgramResult typed =
        runCli({"clean", "--keyword", "x", "--rule", "<b>", "--files", file});
    const ProgramResult quiet = runCli({"clean", "--quiet", "--files", file});
    // watch checks its rule the same way and gives the same message as clean.
    const ProgramResult watch = runCli({"watch", "--rule", "(", tree.path()});
    qputenv("PAGEWARDEN_REGISTRY", before);
    EXPECT_EQ(r.out, "cleaned\t" + file + "\n") << r.err.constData();
    EXPECT_EQ(readFile(file), "");
    // Said once on stderr, so that a keyword saved by the window is never used unnoticed.
    EXPECT_EQ(r.err, "pagewarden-cli: keyword \"badads.example\" (from the stored setting), rule "
                     "the default rule\n");
    EXPECT_EQ(typed.err, "pagewarden-cli: keyword \"x\" (from --keyword), rule <b>\n");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(watch.err, "pagewarden-cli: invalid rule at offset 1: missing closing parenthesis\n");
}

} // namespace

namespace {

// The element is split by a line break between its tags and is never removed; the files holding it
// stay infected.
const QByteArray Split = "<script>evilstats.example\n</script>\n";

// cleaned means an element went; a change of line breaks alone is normalised; a keyword left
// behind is a failure whether or not the file was rewritten.
TEST(CleanCommand, StatusesSayWhatBecameOfEachFile) {
    // dry-run, json and plain runs all cover the same five files, so each status can be compared
    // with its counterpart.
    TempTree tree;
    const QByteArray cleaned = tree.write("a.html", Infected);
    const QByteArray normalised = tree.write("b.html", "a\nb\n");
    const QByteArray unchanged = tree.write("c.html", "b\r\n");
    const QByteArray split = tree.write("d.html", Split);
    const QByteArray partly = tree.write("e.html", Infected + Split);
    const QList<QByteArray> files{cleaned, normalised, unchanged, split, partly};
    // The expected status of each file, in the order of files.
    const QList<QByteArray> words{"cleaned", "normalised", "unchanged", "infected", "infected"};

    // The dry run exits 1 because two files would stay infected; a file that would change only in
    // its line breaks is listed as would-normalise.
    const ProgramResult dry = runCli(QList<QByteArray>{"clean", "--dry-run", "--files"} + files);
    EXPECT_EQ(dry.exitCode, 1);
    EXPECT_TRUE(dry.out.contains("would-normalise\t" + normalised + "\n")) << dry.out.constData();

    const ProgramResult json = runCli(QList<QByteArray>{"clean", "--json", "--files"} + files);
    EXPECT_EQ(json.exitCode, 1);
    const QList<QByteArray> lines = json.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QJsonObject object = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(object["status"].toString().toUtf8(), words[i]) << i;
        // Only infected lines carry a reason.
        EXPECT_EQ(object.contains("reason"), words[i] == "infected") << i;
    }
    const QJsonObject last = QJsonDocument::fromJson(lines[4]).object();
    EXPECT_EQ(last["reason"].toString(), "keyword still present");
    EXPECT_EQ(last["removed"].toArray().size(), 1); // rewritten: its element went
    EXPECT_EQ(readFile(cleaned), "a\r\nb\r\n");
    EXPECT_EQ(readFile(normalised), "a\r\nb\r\n");
    // The split file is still rewritten with CRLF breaks, although its keyword remains.
    EXPECT_EQ(readFile(split), "<script>evilstats.example\r\n</script>\r\n");
    EXPECT_EQ(readFile(partly), "a\r\nb\r\n<script>evilstats.example\r\n</script>\r\n");

    // Cleaned again: what was cleaned is unchanged, what is still infected says so again.
    const ProgramResult again = runCli(QList<QByteArray>{"clean", "--files"} + files);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.out, "unchanged\t" + cleaned + "\nunchanged\t" + normalised + "\nunchanged\t" +
                             unchanged + "\ninfected\t" + split +
                             "\tkeyword still present\ninfected\t" + partly +
                             "\tkeyword still present\n");
    EXPECT_EQ(again.err, Announced + "pagewarden-cli: " + split +
                             ": keyword still present\npagewarden-cli: " + partly +
                             ": keyword still present\n");
}

// Only the removed elements go, each with the line break after it as it stands; a file that
// would change only in its line breaks is not written at all.
TEST(CleanCommand, KeepLineBreaksChangesNothingButTheRemovedElements) {
    // With --keep-line-breaks the mixed file traces as "a\r\n" + element with its "\r\n" +
    // "b\nc\r" + "a\n" + element with its "\n" + "b\n", leaving "a\r\nb\nc\ra\nb\n".
    TempTree tree;
    const QByteArray lf = tree.write("a.html", Infected);
    const QByteArray mixed = tree.write(
        "b.html", "a\r\n<script src=//evilstats.example/></script>\r\nb\nc\r" + Infected);
    const QByteArray plain = tree.write("c.html", "a\nb\rc\n");
    // The times and inode are read before both runs; both must still match at the end, which shows
    // the file was never rewritten.
    const struct stat before = statOf(plain);
    const ProgramResult dry =
        runCli({"clean", "--dry-run", "--keep-line-breaks", "--files", plain});
    EXPECT_EQ(dry.out, "unchanged\t" + plain + "\n");
    const ProgramResult r = runCli({"clean", "--keep-line-breaks", "--files", lf, mixed, plain});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "cleaned\t" + lf + "\ncleaned\t" + mixed + "\nunchanged\t" + plain + "\n");
    EXPECT_EQ(readFile(lf), "a\nb\n");
    EXPECT_EQ(readFile(mixed), "a\r\nb\nc\ra\nb\n");
    EXPECT_EQ(readFile(plain), "a\nb\rc\n");
    EXPECT_EQ(statOf(plain).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(statOf(plain).st_ino, before.st_ino);
}

// An empty keyword would clean nothing and report files as done: refused, nothing touched.
// A search still lists every file of the masks.
TEST(CleanCommand, AnEmptyKeywordIsRefusedBeforeAnyFileIsTouched) {
    // An empty keyword and one of only blanks are refused alike, by clean with --files, by clean
    // with a search, and by watch.
    TempTree tree;
    const QByteArray file = tree.write("a.html", "a\n" + Infected);
    for (const QByteArray& keyword : {QByteArray(""), QByteArray(" \t ")}) {
        SCOPED_TRACE(keyword.constData());
        for (const QList<QByteArray>& args :
             {QList<QByteArray>{"clean", "--keyword", keyword, "--files", file},
              QList<QByteArray>{"clean", "--keyword", keyword, tree.path()},
              QList<QByteArray>{"watch", "--keyword", keyword, tree.path()}}) {
            const ProgramResult r = runCli(args);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err, "pagewarden-cli: an empty keyword matches no element\n");
            EXPECT_EQ(r.out, "");
        }
    }
    // search does not refuse the empty keyword and lists the file, as its matching lists every
    // file of the masks.
    const ProgramResult search = runCli({"search", "--keyword", "", tree.path()});
    EXPECT_EQ(search.exitCode, 0);
    EXPECT_EQ(search.out, file + "\n");
    EXPECT_EQ(readFile(file), "a\n" + Infected);
}

} // namespace
