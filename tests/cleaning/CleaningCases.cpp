/*
 * Builds the shared table of cleaning cases. Each case holds the input bytes, the result with
 * breaks turned to CR LF, the keyword, the rule (empty for the default), the command line's status
 * word and the result with breaks kept. Sample elements defined at file scope are joined into the
 * inputs. The table is a function-local static built on the first call and handed out as a span
 * over it. The cases cover break normalisation, lines emptied by removal, ASCII-only case folding,
 * trimming, elements split across lines, nesting, removals that complete or join new matches, and
 * raw bytes.
 */
#include "tests/cleaning/CleaningCases.h"

#include <vector>

namespace pw::test {

namespace {

// K is the keyword used by most cases.
const QByteArray K = "evilstats.example";
// An injected script element that holds the keyword.
const QByteArray Script = "<script src=\"http://evilstats.example/a.js\"></script>";
// A frame with mixed-case tags and keyword. It is still removed, so tag and keyword matching
// ignore ASCII case.
const QByteArray Frame = "<IFRAME src=\"http://EvilStats.Example/\" width=0></ifrAme>";
// The bracketed frame form.
const QByteArray Bracket = "[ifraMe src=http://evilstats.example/][/IFRAME]";
// The closing tag's slash is escaped with a backslash, as inside JavaScript strings.
const QByteArray Escaped = "<SCRIPT>document.write('evilstats.example')<\\/script>";
// A script element without the keyword, which must stay.
const QByteArray Legit = "<script src=\"/js/menu.js\"></script>";

// A minified line whose own code holds "<script" in a string, with an element appended.
const QByteArray Minified =
    R"JS(!function(){var t="<script",e="</"+"script>";window.tpl=function(n){return t+">"+n+e}}();)JS";
// A script that writes a script, its inner closing slash escaped.
const QByteArray Writer = "<script type=\"text/javascript\">document.write(\"<script "
                          "src='http://evilstats.example/s.js'><\\/script>\");</script>";

// Takes an explicit size so embedded NUL bytes stay. The QByteArray constructor from a bare char
// pointer would stop at the first NUL.
QByteArray bytes(const char* text, qsizetype size) {
    return QByteArray(text, size);
}

} // namespace

// The span points into static storage, so it stays valid for the program's lifetime.
std::span<const CleaningCase> cleaningCases() {
    // The rows are name, input, expected, keyword, rule, status and kept. "unchanged" means no
    // byte changed, "normalised" that only breaks changed, "cleaned" that an element went, and
    // "infected" that a keyword-bearing element split across a line break was left. In the last
    // three rows, a rule is given to build one match out of what an earlier removal leaves behind.
    static const std::vector<CleaningCase> cases = {
        {"empty file stays empty", "", "", K, {}, "unchanged", ""},
        {"no final break and no match: break stays missing",
         "a\nb",
         "a\r\nb",
         K,
         {},
         "normalised",
         "a\nb"},
        {"already clean CR LF text", "a\r\nb", "a\r\nb", K, {}, "unchanged", "a\r\nb"},
        {"lone CR and LF become CR LF",
         "a\rb\nc\r\n",
         "a\r\nb\r\nc\r\n",
         K,
         {},
         "normalised",
         "a\rb\nc\r\n"},
        {"LF then CR is two breaks", "a\n\rb", "a\r\n\r\nb", K, {}, "normalised", "a\n\rb"},
        {"match without keyword: final CR LF added",
         Legit + "\nb",
         Legit + "\r\nb\r\n",
         K,
         {},
         "normalised",
         Legit + "\nb"},
        {"a line of only an element vanishes",
         "a\r\n" + Script + "\r\nb\r\n",
         "a\r\nb\r\n",
         K,
         {},
         "cleaned",
         "a\r\nb\r\n"},
        {"text before an element joins the next line",
         "x" + Frame + "\ny\n",
         "xy\r\n",
         K,
         {},
         "cleaned",
         "xy\n"},
        {"element inside a line", "x" + Bracket + "y", "xy\r\n", K, {}, "cleaned", "xy"},
        {"escaped closing slash",
         Escaped + "\r\n" + Legit + "\r\n",
         Legit + "\r\n",
         K,
         {},
         "cleaned",
         Legit + "\r\n"},
        {"every copy goes with the first accepted match",
         Script + "\r\n" + Script + "\r\nmid " + Script + " mid\r\n" + Script,
         "mid  mid\r\n",
         K,
         {},
         "cleaned",
         "mid  mid\r\n"},
        {"keyword in capitals, element in mixed case",
         Frame + "\n",
         "",
         "EVILSTATS.EXAMPLE",
         {},
         "cleaned",
         ""},
        {"keyword trimmed",
         "a" + Script + "\n",
         "a\r\n",
         " \t" + K + " \r\n",
         {},
         "cleaned",
         "a\n"},
        {"letters beyond A-Z are not folded",
         "<script>\xC3\x89VIL</script>\n",
         "<script>\xC3\x89VIL</script>\r\n",
         "\xC3\xA9vil",
         {},
         "normalised",
         "<script>\xC3\x89VIL</script>\n"},
        {"blank keyword removes nothing", Script, Script + "\r\n", "  ", {}, "normalised", Script},
        {"element across a line break stays",
         "<script>evilstats.example\n</script>",
         "<script>evilstats.example\r\n</script>",
         K,
         {},
         "infected",
         "<script>evilstats.example\n</script>"},
        {"another element goes, the one across a line break stays",
         Script + "\n<script>evilstats.example\n</script>\n",
         "<script>evilstats.example\r\n</script>\r\n",
         K,
         {},
         "infected",
         "<script>evilstats.example\n</script>\n"},
        {"legit elements stay, injected go",
         Legit + Script + "\r\n<iframe src=\"/map.html\"></iframe>\r\n" + Frame + "\r\n",
         Legit + "<iframe src=\"/map.html\"></iframe>\r\n",
         K,
         {},
         "cleaned",
         Legit + "<iframe src=\"/map.html\"></iframe>\r\n"},
        {"NUL and high bytes are ordinary bytes",
         bytes("a\0\xB0\xA1"
               "b",
               5) +
             Script + "\n",
         bytes("a\0\xB0\xA1"
               "b\r\n",
               7),
         K,
         {},
         "cleaned",
         bytes("a\0\xB0\xA1"
               "b\n",
               6)},
        {"a string holding <script earlier on a minified line stays",
         Minified + Script + "\n",
         Minified + "\r\n",
         K,
         {},
         "cleaned",
         Minified + "\n"},
        {"a script that writes a script goes whole",
         "a\n" + Writer + "\nb\n",
         "a\r\nb\r\n",
         K,
         {},
         "cleaned",
         "a\nb\n"},
        {"a lone document.write keeps its call",
         "document.write(\"<script src='http://evilstats.example/s.js'><\\/script>\");\n",
         "document.write(\"\");\r\n",
         K,
         {},
         "cleaned",
         "document.write(\"\");\n"},
        {"nested frames and bracketed frames go whole",
         "x<iframe src=/a><iframe src=//evilstats.example/></iframe></iframe>y"
         "[ifrAme a][IFRAME evilstats.example][/iframe][/iframe]z\n",
         "xyz\r\n",
         K,
         {},
         "cleaned",
         "xyz\n"},
        // The line break after the inner element was all that kept the outer one from matching.
        {"an element that a removal completes goes too",
         "<script src=evilstats.example " + Script + "\n></script>\n",
         "",
         K,
         {},
         "cleaned",
         ""},
        {"a frame that a removal completes goes too, between mixed line breaks",
         "a\n<iframe " + Frame + "\r\nsrc=//evilstats.example></iframe>\nb\n",
         "a\r\nb\r\n",
         K,
         {},
         "cleaned",
         "a\nb\n"},
        {"third pass removes what the second joined", "aabb\r\n", "", "ab", "ab", "cleaned", ""},
        {"a lone LF left by a removal is a line break", "ab\r\nc", "a\r\nc\r\n", "b", "b\\r",
         "cleaned", "ac"},
        {"a lone CR left by a removal is a line break", "a\nxb\n", "a\r\nb\r\n", "x", "\\nx",
         "cleaned", "ab\n"},
        {"rule trimmed", "x<b>evilstats.example</b>y\n", "xy\r\n", K, "  <b>.*?</b>\t", "cleaned",
         "xy\n"},
    };
    // A copy of the span shares the one static vector.
    return cases;
}

} // namespace pw::test
