/*
 * Tests the in-memory cleaning routine cleanText and the helpers around it. Every cleaning test
 * goes through the local clean(), which compiles a rule (the default rule when empty) into a PCRE
 * matcher and runs cleanText with a keyword callback and a line-break mode. The tests cover
 * several areas. They run the shared case table in both line-break modes and check that a second
 * cleaning changes nothing, over the table and thousands of seeded random texts. They check that
 * the present default rule agrees with the older first-close rule wherever no element nests. They
 * check that pathological lines stay fast and that a line beyond the matching limits is left.
 * Smaller tests cover rule errors, line-break normalisation and removeAll.
 */
#include "cleaning/CleanText.h"
#include "cleaning/CleaningRule.h"
#include "cleaning/LineBreaks.h"
#include "common/Defaults.h"
#include "regex/PcreRegEx.h"
#include "tests/cleaning/CleaningCases.h"

#include "tests/support/TempTree.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

using namespace pw;

namespace {

// The keyword is a callable that cleanText reads when it needs it, so a test can change its answer
// between matches. The break mode defaults to ToCrLf, which is why most expectations end lines
// with CR LF.
TextCleaning clean(const QByteArray& input, const QByteArray& rule, const KeywordSource& keyword,
                   LineBreaks breaks = LineBreaks::ToCrLf) {
    TPcreRegEx matcher;
    // An empty rule stands for DefaultRule. The "rule trimmed" case shows that padding around a
    // rule does not stop it matching.
    matcher.setRegEx(cleaningRule(rule.isEmpty() ? DefaultRule : rule));
    // These are the same options firstCloseNests uses, so both rules are compiled alike.
    matcher.setOptions(CleaningRuleOptions);
    return cleanText(input, matcher, keyword, breaks);
}

TEST(CleanText, CaseTable) {
    for (const auto& c : test::cleaningCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray keyword = c.keyword;
        const TextCleaning crlf = clean(c.input, c.rule, [&] { return keyword; });
        EXPECT_EQ(crlf.text, c.expected);
        // The keyword is expected to be left exactly in the cases whose command-line word is
        // "infected".
        EXPECT_EQ(crlf.keywordLeft, c.status == "infected");
        // The same input with breaks kept must give the case's kept bytes and the same keyword
        // verdict.
        const TextCleaning kept = clean(
            c.input, c.rule, [&] { return keyword; }, LineBreaks::Kept);
        EXPECT_EQ(kept.text, c.kept);
        EXPECT_EQ(kept.keywordLeft, c.status == "infected");
        // The same elements go whatever becomes of the line breaks.
        EXPECT_EQ(kept.removed, crlf.removed);
    }
}

// Random texts made of the pieces injected and legitimate elements are made of.
QList<QByteArray> randomTexts(int count) {
    // Openings and closings in both letter cases and with an escaped slash, the keyword in two
    // cases, all three break kinds, filler and a lone "<". Random joins of these form partial,
    // nested and line-split elements.
    static const QByteArray pieces[] = {"<script",
                                        "<SCRIPT src=",
                                        "</script>",
                                        "<\\/script>",
                                        ">",
                                        "<iframe src=",
                                        "</IFRAME>",
                                        "[iframe",
                                        "[/iframe]",
                                        "evilstats.example",
                                        "EvilStats.Example",
                                        "\n",
                                        "\r",
                                        "\r\n",
                                        " text ",
                                        "x",
                                        "<"};
    // The fixed seed makes the texts the same on every run, so a failure reproduces.
    std::mt19937 random(20261213);
    // Each text joins 1 to 24 pieces.
    std::uniform_int_distribution<int> length(1, 24);
    std::uniform_int_distribution<int> piece(0, int(std::size(pieces)) - 1);
    QList<QByteArray> texts;
    for (int i = 0; i < count; ++i) {
        QByteArray text;
        for (int n = length(random); n > 0; --n)
            text += pieces[piece(random)];
        texts.append(text);
    }
    return texts;
}

// Cleaning what cleaning gave changes nothing, so a file cleaned again (as monitoring does
// after its own rewrite) keeps its bytes: every case of the table and random texts, with both
// rules and whatever becomes of the line breaks.
TEST(CleanText, CleaningTwiceGivesTheSameBytes) {
    struct Input {
        QByteArray text, keyword, rule;
    };
    QList<Input> inputs;
    for (const auto& c : test::cleaningCases())
        inputs.append({c.input, c.keyword, c.rule});
    // Each of the 4000 random texts is tried with the default rule (an empty QByteArray) and with
    // FirstCloseRule, using DefaultKeyword.
    for (const QByteArray& text : randomTexts(4000))
        for (const QByteArray& rule : {QByteArray(), test::FirstCloseRule})
            inputs.append({text, DefaultKeyword, rule});
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.text.toStdString());
        const auto keyword = [&] { return input.keyword; };
        for (const LineBreaks breaks : {LineBreaks::ToCrLf, LineBreaks::Kept}) {
            const TextCleaning once = clean(input.text, input.rule, keyword, breaks);
            // The second pass runs on the first pass's output with the same rule and break mode.
            const TextCleaning twice = clean(once.text, input.rule, keyword, breaks);
            // ASSERT stops at the first differing input, so thousands of inputs cannot flood the
            // output.
            ASSERT_EQ(twice.text, once.text);
            // An empty removed list shows the first pass already reached a fixed point, including
            // removals that earlier removals made possible.
            EXPECT_TRUE(twice.removed.isEmpty());
            EXPECT_EQ(twice.keywordLeft, once.keywordLeft);
        }
    }
}

// Whether some match of the first-close rule holds a second opening tag of its own kind: only
// there may the present rule give another result.
bool firstCloseNests(const QByteArray& text) {
    TPcreRegEx matcher;
    matcher.setRegEx(test::FirstCloseRule);
    matcher.setOptions(CleaningRuleOptions);
    matcher.setSubject(text);
    // Match then MatchNext walks the rule's successive matches through the subject.
    for (bool found = matcher.Match(); found; found = matcher.MatchNext()) {
        const QByteArray m = matcher.Group(0).toLower();
        // m.left(7) is the match's lowercased opening. Finding it again at index 1 or later means
        // a second opening of the same kind lies before the first closing. For example, "<iframe
        // a><iframe b></iframe>" finds it at 10.
        if (m.indexOf(m.left(7), 1) > 0) return true; // "<iframe", "<script" or "[iframe"
    }
    return false;
}

// Reads every file under examples/infected-site, subfolders included. A file that cannot be opened
// is skipped without error.
QList<QByteArray> sampleSite() {
    QList<QByteArray> files;
    QDirIterator it(QString::fromLocal8Bit(test::sourcePath("examples/infected-site")), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) files.append(file.readAll());
    }
    return files;
}

TEST(CleanText, SameResultAsTheFirstCloseRuleWhereNoElementNests) {
    QList<QByteArray> texts = sampleSite();
    // At least 10 files, so a missing sample folder cannot pass as empty agreement.
    ASSERT_GE(texts.size(), 10);
    for (const auto& c : test::cleaningCases())
        if (c.rule.isEmpty()) texts.append(c.input);
    const auto keyword = [] { return DefaultKeyword; };
    int nesting = 0;
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.left(80).toStdString());
        // Texts where the rules may differ are counted and skipped.
        if (firstCloseNests(text)) {
            ++nesting;
            continue;
        }
        EXPECT_EQ(clean(text, {}, keyword).text, clean(text, test::FirstCloseRule, keyword).text);
    }
    // The real-world shapes the present rule exists for.
    EXPECT_GE(nesting, 3);
}

TEST(CleanText, UnclosedOpeningsOnALineCostLittleAndLoseNothingElse) {
    const QByteArray element = "<script src=//evilstats.example/x.js></script>";
    // No opening here is ever closed, so none of these lines forms an element. The lines are
    // 150000 bare openings, 90000 openings each followed by text, one opening followed by 1 MiB,
    // and 2000 unclosed frames. The whole elements around them must still go.
    const QByteArray lines[] = {
        QByteArray("<script").repeated(150000),
        QByteArray("<script>abcd").repeated(90000),
        "<script>" + QByteArray(1 << 20, 'a'),
        QByteArray("<iframe x>").repeated(2000),
    };
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.left(20).toStdString());
        // The element-only line vanishes with its break, and the element after "b" leaves "b" with
        // the break that followed it.
        const QByteArray input = "a\n" + element + "\n" + line + "\nb" + element + "\n";
        const auto result = clean(input, {}, [] { return DefaultKeyword; });
        EXPECT_EQ(result.text, "a\r\n" + line + "\r\nb\r\n");
    }
}

TEST(CleanText, ALineBeyondTheMatchingLimitsIsLeftAndReported) {
    // Every start on the middle line nests deeper than the limits allow.
    const QByteArray element = "<script src=//evilstats.example/x.js></script>";
    // Each of the 150000 openings must be tried as a start before the real element at the end is
    // reached.
    const QByteArray deep =
        QByteArray("<script").repeated(150000) + "<script src=//evilstats.example/y.js></script>";
    const QByteArray input = "a\n" + element + "\n" + deep + "\nb" + element + "\n";
    const auto result = clean(input, {}, [] { return DefaultKeyword; });
    // complete turns false when the limits are exceeded. The other lines are still cleaned and the
    // deep line is kept byte for byte.
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.text, "a\r\n" + deep + "\r\nb\r\n");
    // A plain element cleans with complete true, so false is not the default.
    EXPECT_TRUE(clean(element, {}, [] { return DefaultKeyword; }).complete);
}

TEST(CleanText, KeywordIsReadAnewForEveryMatch) {
    const QByteArray input = "<script>one evil</script>\r\n<script>two evil</script>\r\n";
    int calls = 0;
    // The first read answers "unknown" and every later one answers "EVIL". The expected results
    // show the match needs no case agreement with the text's "evil".
    const auto result = clean(input, {}, [&] { return ++calls == 1 ? "unknown" : "EVIL"; });
    // The first element was tested before the edit; the keyword now in force is still in the
    // text, so a second round takes it.
    EXPECT_EQ(result.removed,
              (QList<QByteArray>{"<script>two evil</script>", "<script>one evil</script>"}));
    // Both lines are removed with their breaks, leaving nothing.
    EXPECT_EQ(result.text, "");
    EXPECT_FALSE(result.keywordLeft);
}

TEST(CleanText, ManyCopiesOfOneElementStayLinear) {
    // Thousands of accepted matches with one text: the first removes them all, and each copy
    // removed is listed.
    const QByteArray element = "<script src=//evilstats.example/x.js></script>";
    QByteArray input;
    for (int i = 0; i < 20000; ++i)
        input += "line " + QByteArray::number(i) + element + "\n";
    const auto result = clean(input, {}, [] { return DefaultKeyword; });
    // removed lists each copy: 20000 equal entries.
    EXPECT_EQ(result.removed, QList<QByteArray>(20000, element));
    EXPECT_FALSE(result.text.contains("evilstats"));
    EXPECT_TRUE(result.text.startsWith("line 0line 1line 2"));
}

TEST(CleanText, InvalidRuleIsReportedWithOffset) {
    // The 24-byte rule is trimmed before compiling. The error offset 20 is therefore the end of
    // the 20-character trimmed pattern, where the parenthesis is found missing.
    const auto error = checkCleaningRule("  (<script.*?</script>  ");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->offset(), 20);
    EXPECT_STREQ(error->what(), "TPcreRegEx.Compile() - Error in regex at offset 20: missing "
                                "closing parenthesis");
    // Whitespace alone trims to nothing and is reported as no expression.
    EXPECT_STREQ(checkCleaningRule(" \t ")->what(),
                 "TPcreRegEx.Compile() - Please specify a regular expression in RegEx first");
    // No error value means the rule compiles.
    EXPECT_FALSE(checkCleaningRule(DefaultRule).has_value());
}

TEST(LineBreaks, NormalisedTextIsSharedNotCopied) {
    const QByteArray text = "a\r\nb\r\n";
    // Text already in CR LF comes back sharing its data, not copied.
    EXPECT_EQ(normaliseLineBreaks(text).constData(), text.constData());
    EXPECT_EQ(lineListText(""), "");
    // A lone CR becomes CR LF, and empty input gives empty output.
    EXPECT_EQ(lineListText("a\r"), "a\r\n");
    EXPECT_EQ(lineListText("\n\n"), "\r\n\r\n");
}

TEST(RemoveAll, SearchesOnInTheTextAsItWas) {
    QByteArray text = "aabbab";
    // The matches are found in the original "aabbab", at 1 and 4. Removing both leaves "a" and "b"
    // joined, and the pass does not search them again.
    EXPECT_EQ(removeAll(text, "ab"), 2); // the "ab" that the first removal joins stays
    EXPECT_EQ(text, "ab");
}

} // namespace
