/*
 * Tests TRegFile, the reader and writer of registry export text, through several kinds of check:
 * each value type's round trip through format and parse, exact output for a small file, case-blind
 * names, UTF-16 version 5 exports, refusal of malformed text, and hostile and random files. The
 * shared check is roundTrips. It parses the text, requires format to give back the same bytes, and
 * applies a change set through setValue. It then reparses and compares a case-folded Meaning, and
 * finally sets the read values again, expecting no byte to move. Every test builds its own
 * TRegFile, so the tests can run in any order; they share only Key, Header and ChangeSets.
 */
#include "platform/RegFile.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <random>
#include <utility>

using namespace pw;

namespace {

// Written in mixed case so that the tests spelling it otherwise exercise name folding; most tests
// read and write their values under this key.
const QByteArray Key = "HKEY_LOCAL_MACHINE\\SoftWare\\Scrubline";

// One round-trip case. The name is what PrintTo shows and what the suite's name generator turns
// into the test's name suffix.
struct RoundTrip {
    const char* name;
    QByteArray valueName;
    TRegValue value;
};
// Lets gtest print a failing case by its name rather than as the raw bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class RegFileRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Every value the store may hold comes back from its file form with the same type and bytes.
TEST_P(RegFileRoundTrip, FormatThenParseGivesTheSameValue) {
    // Starts from an empty file: setValue creates the key itself, as
    // NamesIgnoreCaseAndKeepTheFirstSpelling also shows.
    TRegFile file;
    file.setValue(Key, GetParam().valueName, GetParam().value);
    const QByteArray text = file.format();
    std::optional<TRegFile> back = TRegFile::parse(text);
    ASSERT_TRUE(back.has_value()) << text.constData();
    const std::optional<TRegValue> v = back->value(Key, GetParam().valueName);
    ASSERT_TRUE(v.has_value()) << text.constData();
    // Type and data are compared apart so a failure shows which one differs, with the formatted
    // text beside it.
    EXPECT_EQ(v->type, GetParam().value.type) << text.constData();
    EXPECT_EQ(v->data, GetParam().value.data) << text.constData();
}

// The cases built as {rtString, bytes} bypass TRegValue::string, which appends a final NUL ("two"
// becomes "two\0" in the case test below). Those bytes must therefore survive exactly as given,
// without a NUL added or dropped. short_dword is a DWORD holding only 2 bytes, and default_value
// uses the empty value name.
INSTANTIATE_TEST_SUITE_P(
    Values, RegFileRoundTrip,
    ::testing::Values(
        RoundTrip{"plain", "SearchKey", TRegValue::string("evilstats.example")},
        RoundTrip{"quotes_and_backslashes", "SearchPath", TRegValue::string("C:\\a \"b\"\\")},
        RoundTrip{"empty_string", "SearchKey", TRegValue::string("")},
        RoundTrip{"blanks_kept", "SearchPath", TRegValue::string("  /srv/www  ")},
        RoundTrip{"utf8_text", "SearchKey", TRegValue::string("木马.example")},
        RoundTrip{"not_utf8", "SearchPath", TRegValue::string("/srv/\xB0\xA1")},
        RoundTrip{"control_bytes", "SearchKey", TRegValue::string("a\tb\nc")},
        RoundTrip{"inner_nul", "SearchKey", {rtString, QByteArray("ab\0cd\0", 6)}},
        RoundTrip{"no_final_nul", "SearchKey", {rtString, "abc"}},
        RoundTrip{"size_zero", "SearchKey", {rtString, ""}},
        RoundTrip{"expandable", "SearchPath", TRegValue::string("%HOME%/www", rtExpandString)},
        RoundTrip{"dword", "SearchKey", TRegValue::dword(0xDEADBEEF)},
        RoundTrip{"short_dword", "SearchKey", {rtDWord, "\x01\x02"}},
        RoundTrip{"binary_long", "Blob", {rtBinary, QByteArray(100, '\xAB')}},
        RoundTrip{"qword", "Big", {rtQWord, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08")}},
        RoundTrip{"default_value", "", TRegValue::string("x")}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the exact output: a blank line after the header, the key in brackets, an inner quote
// escaped as \", and a DWORD as 8 lowercase hex digits, so 10 is written as 0000000a.
TEST(RegFile, WritesRegedit4WithQuotedStringsAndDwords) {
    TRegFile file;
    file.createKey(Key);
    file.setValue(Key, "SearchKey", TRegValue::string("a\"b"));
    file.setValue(Key, "Count", TRegValue::dword(10));
    EXPECT_EQ(file.format(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SoftWare\\Scrubline]\n"
                             "\"SearchKey\"=\"a\\\"b\"\n\"Count\"=dword:0000000a\n");
}

// The second call spells both the key path and the value name in other cases. It lands on the same
// key and value, keeping the first spelling while taking the new data.
TEST(RegFile, NamesIgnoreCaseAndKeepTheFirstSpelling) {
    TRegFile file;
    file.setValue(Key, "SearchKey", TRegValue::string("one"));
    file.setValue("hkey_local_machine\\software\\SCRUBLINE", "SEARCHKEY", TRegValue::string("two"));
    ASSERT_EQ(file.keys().size(), 1);
    EXPECT_EQ(file.keys()[0].path, Key);
    ASSERT_EQ(file.keys()[0].values.size(), 1);
    EXPECT_EQ(file.keys()[0].values[0].name, "SearchKey");
    // The data read back is "two\0": TRegValue::string appends the terminating NUL.
    EXPECT_EQ(file.value(Key, "searchkey")->data, QByteArray("two\0", 4));
}

TEST(RegFile, ReadsAVersion5ExportInUtf16WithContinuedHexLines) {
    // "SearchPath" as REG_EXPAND_SZ "%T%" in UTF-16LE hex, split over two lines; CR LF breaks.
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "; a comment\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SoftWare\\Scrubline]\r\n"
                                        "\"SearchKey\"=\"\u6728\u9A6C\"\r\n"
                                        "\"SearchPath\"=hex(2):25,00,54,00,\\\r\n"
                                        "  25,00,00,00\r\n");
    // Builds a little-endian UTF-16 file: the FF FE byte order mark, then each QChar's low byte
    // before its high byte.
    QByteArray utf16 = "\xFF\xFE";
    for (QChar c : text) {
        utf16 += static_cast<char>(c.unicode() & 0xFF);
        utf16 += static_cast<char>(c.unicode() >> 8);
    }
    std::optional<TRegFile> file = TRegFile::parse(utf16);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file->value(Key, "SearchKey"), TRegValue::string("木马"));
    EXPECT_EQ(*file->value(Key, "SearchPath"), TRegValue::string("%T%", rtExpandString));
}

// Each text is refused for a different reason. The cases are: empty text, no header, a value
// before any key, an unclosed quote, and a non-hex digit. Then come a value deletion "=-", a key
// deletion "[-...]", a DWORD of 9 hex digits (more than 32 bits), and an unquoted name.
TEST(RegFile, RefusesWhatItDoesNotUnderstand) {
    const char* bad[] = {
        "",
        "not a reg file\n",
        "REGEDIT4\n\"SearchKey\"=\"outside any key\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"SearchKey\"=\"no closing quote\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"SearchKey\"=hex:1g\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"SearchKey\"=-\n",
        "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"SearchKey\"=dword:123456789\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\nSearchKey=\"unquoted name\"\n",
    };
    for (const char* text : bad)
        EXPECT_FALSE(TRegFile::parse(text).has_value()) << text;
}

// --- Hostile files and the round trip ----------------------------------------------------

QByteArray fold(QByteArrayView name) {
    QByteArray out = name.toByteArray();
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// What a file means, whatever its bytes: the keys, and the value that counts for each name.
struct Meaning {
    QSet<QByteArray> keys;
    QMap<std::pair<QByteArray, QByteArray>, TRegValue> values;
    bool operator==(const Meaning&) const = default;
};

// Values are inserted in file order, so a name repeated in the same key, in any spelling, keeps
// its last value. That is why duplicate_keys_and_values expects "two".
Meaning meaningOf(const TRegFile& file) {
    Meaning m;
    for (const TRegFile::Key& key : file.keys()) {
        m.keys.insert(fold(key.path));
        for (const TRegFile::Named& named : key.values)
            m.values[{fold(key.path), fold(named.name)}] = named.value;
    }
    return m;
}

struct Change {
    QByteArray path;
    QByteArray name;
    TRegValue value;
};

// A file that is read is written back byte for byte; after the changes, everything it held
// reads back as before but for the changed values, which read back as set; and setting them
// again to what was read changes no byte. A change that is refused changes nothing.
::testing::AssertionResult roundTrips(const QByteArray& text, const QList<Change>& changes) {
    const std::optional<TRegFile> file = TRegFile::parse(text);
    if (!file) return ::testing::AssertionSuccess(); // not read: never written either
    if (file->format() != text) return ::testing::AssertionFailure() << "not written as read";
    Meaning expected = meaningOf(*file);
    // Changes go to a copy, leaving the parsed file as it was read.
    TRegFile changed = *file;
    for (const Change& c : changes) {
        // The text before the change is kept so that a refused setValue can be checked for leaving
        // no partial edit behind.
        const QByteArray before = changed.format();
        if (!changed.setValue(c.path, c.name, c.value)) {
            if (changed.format() != before)
                return ::testing::AssertionFailure() << "a refused change changed the text";
            continue;
        }
        // Only accepted changes enter the expected meaning. The key is added as well, since
        // setValue creates a missing one.
        expected.keys.insert(fold(c.path));
        expected.values[{fold(c.path), fold(c.name)}] = c.value;
    }
    const QByteArray saved = changed.format();
    std::optional<TRegFile> back = TRegFile::parse(saved);
    if (!back)
        return ::testing::AssertionFailure()
               << "the saved file is not read: " << saved.toStdString();
    if (meaningOf(*back) != expected)
        return ::testing::AssertionFailure()
               << "the saved file reads otherwise: " << saved.toStdString();
    // A value whose change was refused may be absent and is skipped. Every value read back is set
    // again unchanged, and the saved bytes must not move.
    for (const Change& c : changes)
        if (std::optional<TRegValue> v = back->value(c.path, c.name))
            back->setValue(c.path, c.name, *v);
    if (back->format() != saved)
        return ::testing::AssertionFailure() << "setting what was read changed the text";
    return ::testing::AssertionSuccess();
}

// Has no blank line after REGEDIT4, unlike what format writes for a new file. A file that is read
// keeps its own layout, since roundTrips demands the same bytes back.
const QByteArray Header = "REGEDIT4\n[" + Key + "]\n";

// The values the window writes, with the texts that once did not survive a save.
QList<Change> ownedChanges(QByteArrayView keyword, QByteArrayView path) {
    return {{Key, "SearchKey", TRegValue::string(keyword)},
            {Key, "SearchPath", TRegValue::string(path)}};
}

// The third keyword is given an explicit length of 7 so that its NUL and the x after it are kept.
// The last set adds a new key with a default-named DWORD. It also replaces SearchKey, named in
// lower case, with 200 backslash bytes of binary type.
const QList<QList<Change>> ChangeSets = {
    ownedChanges("evil.example", "/srv/www"),
    ownedChanges("[\r-]", "[-]"),
    ownedChanges(QByteArrayView("[\r-]\n\0x", 7), "C:\\"),
    ownedChanges("a\"b\\", "  /srv/\xB0\xA1  "),
    ownedChanges("木马.example", ""),
    {{"HKEY_LOCAL_MACHINE\\New", "", TRegValue::dword(7)},
     {Key, "searchkey", {rtBinary, QByteArray(200, '\x5C')}}},
};

// Same encoding as the test above: byte order mark, then little-endian code units. Characters
// outside the BMP are already surrogate pairs inside QString and come out as two units.
QByteArray utf16File(const QString& text) {
    QByteArray out = "\xFF\xFE";
    for (QChar c : text) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
    }
    return out;
}

// Values v0 to v(count-1) holding their own numbers, then SearchKey last: with 40000, the value
// looked up is the final line of a very large file.
QByteArray manyValues(int count) {
    QByteArray text = Header;
    for (int i = 0; i < count; ++i)
        text += "\"v" + QByteArray::number(i) + "\"=\"" + QByteArray::number(i) + "\"\n";
    return text + "\"SearchKey\"=\"last\"\n";
}

// Seeded, so each hostile case holds the same bytes on every run.
QByteArray garbage(qsizetype size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// read tells whether parse must succeed. keyword is SearchKey under Key as read, and empty when
// the file is refused or has no such value.
struct HostileText {
    const char* name;
    QByteArray text;
    bool read;
    std::optional<TRegValue> keyword; // SearchKey as read
};
void PrintTo(const HostileText& c, std::ostream* os) {
    *os << c.name;
}

class RegFileHostile : public ::testing::TestWithParam<HostileText> {};

// Checks the parse result and SearchKey first, then passes the same text through every change set.
TEST_P(RegFileHostile, ReadsSensiblyAndWritesBackWhatItRead) {
    const std::optional<TRegFile> file = TRegFile::parse(GetParam().text);
    ASSERT_EQ(file.has_value(), GetParam().read);
    if (file) EXPECT_EQ(file->value(Key, "SearchKey"), GetParam().keyword);
    for (const QList<Change>& changes : ChangeSets)
        EXPECT_TRUE(roundTrips(GetParam().text, changes));
}

// Among the cases: a \r escape inside quotes reads as a plain r, while a raw CR is kept. Bare-CR
// line breaks are refused, but CRLF breaks are read. hex(ffff) is read and kept as it is, while a
// type number over 32 bits is refused. In the duplicates case, the later lowercase key's SEARCHKEY
// wins with "two".
INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileHostile,
    ::testing::Values(
        // A CR inside a key line: its path is "-" once trimmed, which must never be written
        // back as the deletion "[-]".
        HostileText{"key_line_holding_a_cr",
                    "REGEDIT4\n[\r-]\n\"A\"=\"x\"\n[" + Key + "]\n\"SearchKey\"=\"k\"\n", true,
                    TRegValue::string("k")},
        HostileText{"value_holding_a_cr", Header + "\"SearchKey\"=\"[\r-]\"\n", true,
                    TRegValue::string("[\r-]")},
        HostileText{"value_holding_backslash_r", Header + "\"SearchKey\"=\"[\\r-]\"\n", true,
                    TRegValue::string("[r-]")},
        HostileText{
            "cr_only_line_breaks", "REGEDIT4\r[" + Key + "]\r\"SearchKey\"=\"k\"\r", false, {}},
        HostileText{"crlf_line_breaks", "REGEDIT4\r\n\r\n[" + Key + "]\r\n\"SearchKey\"=\"k\"\r\n",
                    true, TRegValue::string("k")},
        HostileText{"no_final_line_break", Header + "\"SearchKey\"=\"k\"", true,
                    TRegValue::string("k")},
        HostileText{"nul_inside_a_value", Header + QByteArray("\"SearchKey\"=\"a\0b\"\n", 18), true,
                    TRegValue{rtString, QByteArray("a\0b\0", 4)}},
        HostileText{"nul_inside_the_header", QByteArray("REGED\0T4\n", 9), false, {}},
        HostileText{
            "unterminated_string", Header + "\"SearchKey\"=\"abc\n\"B\"=\"d\"\n", false, {}},
        HostileText{"unterminated_at_the_end", Header + "\"SearchKey\"=\"abc", false, {}},
        HostileText{"unterminated_name", Header + "\"SearchKey=\"k\"\n", false, {}},
        HostileText{"unknown_type_number",
                    Header + "\"Other\"=hex(ffff):01,02\n\"SearchKey\"=\"k\"\n", true,
                    TRegValue::string("k")},
        HostileText{"type_number_too_large", Header + "\"Other\"=hex(100000000):01\n", false, {}},
        HostileText{"unknown_value_form", Header + "\"Other\"=str(2):\"x\"\n", false, {}},
        HostileText{"duplicate_keys_and_values",
                    Header + "\"SearchKey\"=\"one\"\n[Other]\n\"SearchKey\"=\"x\"\n"
                             "[hkey_local_machine\\software\\scrubline]\n\"SEARCHKEY\"=\"two\"\n",
                    true, TRegValue::string("two")},
        // A final backslash joins nothing: the value ends there.
        HostileText{"continued_at_the_end", Header + "\"SearchKey\"=hex(1):61,62\\", true,
                    TRegValue{rtString, "ab"}},
        HostileText{"comment_continued_at_the_end", Header + "\"SearchKey\"=\"k\"\n  ; note \\",
                    true, TRegValue::string("k")},
        HostileText{"garbage", garbage(4096, 1), false, {}},
        HostileText{"garbage_after_the_header", Header + garbage(4096, 2), false, {}},
        HostileText{"zeros", QByteArray(1 << 16, '\0'), false, {}},
        HostileText{"utf16_odd_length", QByteArray("\xFF\xFER\0E\0G", 7), false, {}},
        HostileText{"utf16_lone_surrogate",
                    utf16File("Windows Registry Editor Version 5.00\r\n[" + QString::fromUtf8(Key) +
                              "]\r\n\"A\"=\"") +
                        QByteArray("\x00\xD8", 2) + utf16File("\"\r\n").sliced(2),
                    false,
                    {}},
        HostileText{"utf16_export",
                    utf16File("Windows Registry Editor Version 5.00\r\n\r\n[" +
                              QString::fromUtf8(Key) +
                              "]\r\n\"SearchKey\"=\"\u6728\u9A6C\"\r\n\"P\"=hex(2):25,00,\\\r\n"
                              "  54,00,00,00\r\n"),
                    true, TRegValue::string("木马")},
        HostileText{"values_40000", manyValues(40000), true, TRegValue::string("last")},
        HostileText{"one_long_continued_value",
                    Header + "\"B\"=hex:" + QByteArray("01,\\\n").repeated(100000) + "01\n",
                    true,
                    {}},
        HostileText{"one_long_comment", Header + ";" + QByteArray(1 << 20, 'x') + "\n", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Random files built from the pieces hostile files are made of, some with bytes flipped: none
// crashes, and every one that is read passes the round trip.
TEST(RegFile, RandomFilesRoundTrip) {
    // Fragments of the kinds the hostile cases use. These include odd key lines ("[\r-]", "[ ]",
    // "[]"), a continued hex line and its continuation, the default name @, and a 7-digit DWORD.
    // Further ones are escaped quotes and backslashes, an inner NUL (the explicit length 13 keeps
    // it), and a quoted string ending in an escape.
    const QList<QByteArray> good = {
        "[" + Key + "]",
        "[hkey_local_machine\\software\\SCRUBLINE]",
        "[\r-]",
        "[Other\\Key]",
        "[ ]",
        "[]",
        "\"SearchKey\"=\"evil.example\"",
        "\"SEARCHKEY\"=\"[\\r-]\"",
        "\"SearchPath\"=hex(2):25,00,54,00,00,00",
        "@=\"d\"",
        "\"A\"=dword:0000001",
        "\"B\"=hex:01,\\",
        "  02,03",
        "\"C\"=hex(ffff):",
        "; comment \\",
        "  ; comment \\",
        "",
        "  ",
        "\"F\"=\"a\\\"b\\\\\"",
        QByteArray("\"N\"=\"nul\0in\"", 13),
        "\"Q\"=hex(b):01,02,03,04,05,06,07,08",
        "\"SearchKey\"=hex(1):61,00,62",
        "\"SearchPath\"=\"C:\\\\\"",
        "\"SearchKey\"=\"\r\"",
        "\"R\"=\"\\\"\\\\\\",
    };
    // Pieces that the refusal tests show parse rejects, or that cannot stand where they land, such
    // as a second header line.
    const QList<QByteArray> bad = {
        "REGEDIT4", "[-Gone]", "\"D\"=\"unterminated", "\"E\"=-", "\"G\"=str(2):\"x\"", "garbage"};
    // Plain \n makes up 4 of the 9 choices and CRLF 2. The rest are a bare CR, nothing at all (so
    // two pieces join into one line), and a backslash continuation.
    const QList<QByteArray> breaks = {"\n", "\n", "\n", "\n", "\r\n", "\r\n", "\r", "", "\\\n"};
    // A fixed seed builds the same 4000 files on every run; a failure prints the round and the
    // text so it can be replayed.
    std::mt19937 random(20261213);
    // Returns a value from 0 to n-1. Every call passes a non-zero n: the lists are never empty,
    // and the text is checked non-empty before indexing it.
    auto pick = [&](qsizetype n) { return qsizetype(random() % quint32(n)); };
    int read = 0;
    for (int round = 0; round < 4000; ++round) {
        QByteArray text = pick(20) ? QByteArray("REGEDIT4\n") : QByteArray();
        if (pick(4)) text += "[" + Key + "]\n";
        for (qsizetype n = pick(12); n > 0; --n) {
            const QList<QByteArray>& pieces = pick(10) ? good : bad;
            text += pieces[pick(pieces.size())] + breaks[pick(breaks.size())];
        }
        // One file in 4 gets 1 to 3 bytes overwritten. pick(11) can reach index 10, which is the
        // literal's terminating NUL, so NUL is drawn twice as often as each other byte.
        for (qsizetype n = pick(4) ? 0 : pick(3) + 1; n > 0 && !text.isEmpty(); --n)
            text[pick(text.size())] = "\\\"\r\n\0[]=;,"[pick(11)];
        // One file in 8 gets a UTF-8 byte order mark, and one in 8 is converted to UTF-16. In that
        // conversion QString::fromUtf8 replaces invalid bytes with U+FFFD.
        if (pick(8) == 0) text.prepend("\xEF\xBB\xBF");
        if (pick(8) == 0) text = utf16File(QString::fromUtf8(text));
        read += TRegFile::parse(text).has_value();
        for (const QList<Change>& changes : ChangeSets)
            ASSERT_TRUE(roundTrips(text, changes))
                << "round " << round << ": " << text.toStdString();
    }
    EXPECT_GT(read, 500); // the loop reaches files that are read, not only refused ones
}

// New lines follow the file's own line breaks, and a version 5.00 export stays one.
TEST(RegFile, WritesNewLinesInTheFilesOwnForm) {
    // The added key and value follow the file's CRLF breaks, with a blank CRLF line before the new
    // key, as format writes for a fresh file.
    std::optional<TRegFile> crlf = TRegFile::parse("REGEDIT4\r\n; kept\r\n");
    ASSERT_TRUE(crlf.has_value());
    ASSERT_TRUE(crlf->setValue(Key, "SearchKey", TRegValue::string("k")));
    EXPECT_EQ(crlf->format(), "REGEDIT4\r\n; kept\r\n\r\n[" + Key + "]\r\n\"SearchKey\"=\"k\"\r\n");

    // A version 5 export in UTF-16. After the change it must still be UTF-16, and its expandable
    // string is written as hex(2) of UTF-16LE units: "%T%" becomes 25,00,54,00,25,00,00,00, three
    // units and a terminating zero.
    const QString export5 = "Windows Registry Editor Version 5.00\r\n\r\n[" +
                            QString::fromUtf8(Key) + "]\r\n\"Other\"=hex(2):41,00,00,00\r\n";
    std::optional<TRegFile> utf16 = TRegFile::parse(utf16File(export5));
    ASSERT_TRUE(utf16.has_value());
    ASSERT_TRUE(utf16->setValue(Key, "SearchKey", TRegValue::string("木马")));
    ASSERT_TRUE(utf16->setValue(Key, "SearchPath", TRegValue::string("%T%", rtExpandString)));
    EXPECT_EQ(utf16->format(),
              utf16File(export5 + "\"SearchKey\"=\"\u6728\u9A6C\"\r\n"
                                  "\"SearchPath\"=hex(2):25,00,54,00,25,00,00,00\r\n"));
    // Text that is not UTF-8 has no UTF-16 form: refused, nothing changed.
    EXPECT_FALSE(utf16->setValue(Key, "SearchKey", TRegValue::string("\xB0\xA1")));
    EXPECT_EQ(utf16->value(Key, "SearchKey"), TRegValue::string("木马"));
}

// A key or a value whose line would not read back as given is refused, and nothing changes.
TEST(RegFile, RefusesWhatWouldNotReadBack) {
    // Each refused call is one whose line would read back otherwise. A newline would split the
    // line, a leading "-" would read as a deletion, and a leading blank would be trimmed away. A
    // CR or newline in a value name or key path fails the same way.
    TRegFile file;
    ASSERT_TRUE(file.setValue(Key, "SearchKey", TRegValue::string("k")));
    const QByteArray before = file.format();
    EXPECT_FALSE(file.createKey("HKEY_LOCAL_MACHINE\\A\nB"));
    EXPECT_FALSE(file.createKey("-HKEY_LOCAL_MACHINE\\A"));
    EXPECT_FALSE(file.createKey(" HKEY_LOCAL_MACHINE\\A"));
    EXPECT_FALSE(file.setValue(Key, "line\nbreak", TRegValue::string("v")));
    EXPECT_FALSE(file.setValue("HKEY_LOCAL_MACHINE\\A\rB\n", "N", TRegValue::string("v")));
    EXPECT_EQ(file.format(), before);

    // The last line is continued with a backslash: a line added after it would be joined to it.
    std::optional<TRegFile> continued = TRegFile::parse("REGEDIT4\n[" + Key + "]\n\"B\"=hex:01\\");
    ASSERT_TRUE(continued.has_value());
    EXPECT_FALSE(continued->setValue(Key, "SearchKey", TRegValue::string("k")));
    EXPECT_EQ(continued->format(), "REGEDIT4\n[" + Key + "]\n\"B\"=hex:01\\");
    // Replacing the continued line itself is fine.
    EXPECT_TRUE(continued->setValue(Key, "B", TRegValue::string("k")));
    // The new line takes the continued line's place, and the file still ends without a line break,
    // as it did when read.
    EXPECT_EQ(continued->format(), "REGEDIT4\n[" + Key + "]\n\"B\"=\"k\"");
}

} // namespace
