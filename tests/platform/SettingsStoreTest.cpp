/*
 * Tests a settings store that keeps keys and string values as text in a .reg file for the machine,
 * with a per-user overlay file that takes the writes the machine file cannot take. Each test
 * builds files in a TempTree and constructs the store from the machine path and then the overlay
 * path. It then checks both what readString returns and the bytes left on disk. Reads take a value
 * from the overlay first and fall back to the machine file for values the overlay lacks. The
 * hostile cases install a notice callback through Notices, then compare an lstat fingerprint from
 * before and after to show an unusable file was left alone.
 */
#include "platform/SettingsStore.h"
#include "tests/support/TempTree.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace pw;
using pw::test::readFile;
using pw::test::statOf;
using pw::test::TempTree;

namespace {

// Key is the path without its hive; Section is the header line the store writes for it, with the
// HKEY_LOCAL_MACHINE prefix added.
const QByteArray Key = "\\SoftWare\\Scrubline";
const QByteArray Section = "[HKEY_LOCAL_MACHINE\\SoftWare\\Scrubline]";

// The store takes QString paths while TempTree hands out bytes, so each path is decoded with Qt's
// file name decoding.
QString str(const QByteArray& path) {
    return QFile::decodeName(path);
}

// With no machine file yet, createKey writes the header, a blank line and the section. A second
// createKey on the existing key still returns true. A value that was never set reads as an empty
// string rather than an error. Because the machine file was writable, the overlay is never
// created.
TEST(SettingsStore, CreatingTheKeyWritesAnEmptyKeyOnce) {
    TempTree tree;
    const TSettingsStore store(str(tree.path("registry.reg")), str(tree.path("overlay.reg")));
    ASSERT_TRUE(store.createKey(Key));
    EXPECT_EQ(readFile(tree.path("registry.reg")), "REGEDIT4\n\n" + Section + "\n");
    EXPECT_TRUE(store.createKey(Key));
    EXPECT_EQ(store.readString(Key, "SearchKey"), "");
    EXPECT_FALSE(QFile::exists(str(tree.path("overlay.reg"))));
}

TEST(SettingsStore, KeepsOtherKeysAndValuesWhenItWrites) {
    TempTree tree;
    // The new value is appended after SearchPath inside its own section, and the other key and its
    // dword line are rewritten byte for byte.
    tree.write("registry.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Other]\n\"A\"=dword:00000001\n\n" +
                                   Section + "\n\"SearchPath\"=\"/srv\"\n");
    const TSettingsStore store(str(tree.path("registry.reg")), str(tree.path("overlay.reg")));
    store.writeString(Key, "SearchKey", "evil.example");
    EXPECT_EQ(readFile(tree.path("registry.reg")),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Other]\n\"A\"=dword:00000001\n\n" + Section +
                  "\n\"SearchPath\"=\"/srv\"\n\"SearchKey\"=\"evil.example\"\n");
}

// One readString case: stored is the raw text after the equals sign. Either readString returns
// expected, or, when error is set, it must throw ERegistryError.
struct ReadCase {
    const char* name;
    QByteArray stored; // the value line, after "SearchKey"=
    QByteArray expected;
    bool error;
};
// Lets gtest show a failing case by its name instead of dumping its byte arrays.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadStringCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadStringCases, ReadsTheTextOrRefusesTheType) {
    TempTree tree;
    // No blank line follows REGEDIT4 here, so these cases also show the reader accepts the section
    // right after the header.
    tree.write("registry.reg",
               "REGEDIT4\n" + Section + "\n\"SearchKey\"=" + GetParam().stored + "\n");
    const TSettingsStore store(str(tree.path("registry.reg")), str(tree.path("overlay.reg")));
    if (GetParam().error) {
        EXPECT_THROW(store.readString(Key, "SearchKey"), ERegistryError);
    } else {
        EXPECT_EQ(store.readString(Key, "SearchKey"), GetParam().expected);
    }
}

// Quoted strings come back verbatim, blanks included. Typed hex data of types 1 and 2 reads as
// text up to the first NUL, or whole when there is none, and %HOME% stays unexpanded. Zero-length
// data of any type reads as empty. Dword, plain hex, type 7 and an unknown type all throw. The
// lambda names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadStringCases,
    ::testing::Values(ReadCase{"string", "\"evil.example\"", "evil.example", false},
                      ReadCase{"blanks_kept", "\"  /srv/www  \"", "  /srv/www  ", false},
                      ReadCase{"empty_string", "\"\"", "", false},
                      ReadCase{"size_zero_of_any_type", "hex(4):", "", false},
                      ReadCase{"up_to_the_first_nul", "hex(1):61,00,62,00", "a", false},
                      ReadCase{"no_nul_at_all", "hex(1):61,62", "ab", false},
                      ReadCase{"expandable_not_expanded", "hex(2):25,48,4f,4d,45,25,00", "%HOME%",
                               false},
                      ReadCase{"number", "dword:00000007", "", true},
                      ReadCase{"binary", "hex:61,62,00", "", true},
                      ReadCase{"multi_string", "hex(7):61,00,00", "", true},
                      ReadCase{"unknown_type", "hex(ffff):61,00", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A machine file in a folder that does not exist (as /var/lib/pagewarden before installation)
// cannot be written: the key and the values go to the user's overlay, and reads find them there.
TEST(SettingsStore, WritesGoToTheOverlayWhenTheMachineFileCannotBeWritten) {
    // The store writes to the overlay under folders that do not exist yet, yet it never creates
    // the missing machine folder.
    TempTree tree;
    const TSettingsStore store(str(tree.path("missing/registry.reg")),
                               str(tree.path("config/pagewarden/registry.reg")));
    ASSERT_TRUE(store.createKey(Key));
    store.writeString(Key, "SearchPath", "/srv/www");
    EXPECT_EQ(store.readString(Key, "SearchPath"), "/srv/www");
    EXPECT_EQ(readFile(tree.path("config/pagewarden/registry.reg")),
              "REGEDIT4\n\n" + Section + "\n\"SearchPath\"=\"/srv/www\"\n");
    EXPECT_FALSE(QFile::exists(str(tree.path("missing"))));
}

// The machine file is a link: it is read through, but never written through.
TEST(SettingsStore, ReadsThroughALinkButWritesTheOverlay) {
    // The overlay wins for SearchKey, while SearchPath falls through to the machine file behind
    // the link; the link target's bytes are unchanged afterwards.
    TempTree tree;
    const QByteArray machine =
        "REGEDIT4\n" + Section + "\n\"SearchKey\"=\"machine\"\n\"SearchPath\"=\"/m\"\n";
    tree.write("real.reg", machine);
    // The link uses an absolute target, so it resolves no matter what the current directory is.
    ASSERT_EQ(::symlink(tree.path("real.reg").constData(), tree.path("registry.reg").constData()),
              0);
    const TSettingsStore store(str(tree.path("registry.reg")), str(tree.path("overlay.reg")));
    store.writeString(Key, "SearchKey", "user");
    EXPECT_EQ(store.readString(Key, "SearchKey"), "user");
    EXPECT_EQ(store.readString(Key, "SearchPath"), "/m"); // not in the overlay: the machine's
    EXPECT_EQ(readFile(tree.path("real.reg")), machine);
}

// A machine file this reader does not understand is left exactly as it is.
TEST(SettingsStore, NeverOverwritesAFileItCannotParse) {
    // The unparsable machine file is left untouched, and the write still lands in the overlay,
    // where the next read finds it.
    TempTree tree;
    tree.write("registry.reg", "garbage\n");
    const TSettingsStore store(str(tree.path("registry.reg")), str(tree.path("overlay.reg")));
    store.writeString(Key, "SearchKey", "x");
    EXPECT_EQ(readFile(tree.path("registry.reg")), "garbage\n");
    EXPECT_EQ(store.readString(Key, "SearchKey"), "x");
}

// When both writes fail, createKey reports false and writeString throws, but readString still
// answers with an empty string instead of throwing.
TEST(SettingsStore, FailsWhenNeitherFileCanBeWritten) {
    TempTree tree;
    tree.write("file", "");
    // A regular file where both folders should be: nothing can be created under it.
    const TSettingsStore store(str(tree.path("file/registry.reg")),
                               str(tree.path("file/overlay/registry.reg")));
    EXPECT_FALSE(store.createKey(Key));
    EXPECT_THROW(store.writeString(Key, "SearchKey", "x"), ERegistryError);
    EXPECT_EQ(store.readString(Key, "SearchKey"), "");
}

// --- Hostile settings files ---------------------------------------------------------------

// Notices given while it lives.
class Notices {
public:
    // Every message the store reports is appended to m_messages while this object lives.
    Notices() {
        SetSettingsNotice([this](const QByteArray& message) { m_messages.append(message); });
    }
    // Installs an empty callback so the store never calls into this object after it is destroyed.
    ~Notices() { SetSettingsNotice({}); }
    const QList<QByteArray>& messages() const { return m_messages; }

private:
    QList<QByteArray> m_messages;
};

// Writes start and then extends the file to size with ftruncate, so the tail reads as zero bytes
// without being written. EXPECT is used rather than ASSERT because ASSERT cannot return from a
// function that returns a value.
QByteArray sparseFile(const QByteArray& path, const QByteArray& start, qint64 size) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, start.constData(), size_t(start.size())), start.size());
    EXPECT_EQ(::ftruncate(fd, size), 0); // no disk spent on the rest
    ::close(fd);
    return path;
}

// The fixed seed 7 gives the same bytes on every run; each byte keeps only the low 8 bits of a
// 32-bit draw.
QByteArray randomBytes(qsizetype size) {
    std::mt19937 random(7);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// For a count of 40000 this gives values v0 through v39999 and then SearchKey, so a reader has to
// get through every value to find the last one.
QByteArray manyValues(int count) {
    QByteArray text = "REGEDIT4\n" + Section + "\n";
    for (int i = 0; i < count; ++i)
        text += "\"v" + QByteArray::number(i) + "\"=\"" + QByteArray::number(i) + "\"\n";
    return text + "\"SearchKey\"=\"last\"\n";
}

// Everything lstat tells of what lies at the path, and its bytes when it is a small file.
QByteArray fingerprint(const QByteArray& path) {
    // Uses lstat, so a link is described as itself and not as its target. The inode changes when a
    // save replaces the file by a rename, and content is added only for regular files under 1 MiB,
    // which keeps the large sparse files from being read.
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return "missing";
    QByteArray out = QByteArray::number(st.st_mode) + ' ' + QByteArray::number(st.st_ino) + ' ' +
                     QByteArray::number(qint64(st.st_size));
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) out += ' ' + readFile(path);
    return out;
}

// One thing put at the machine path. make creates it; used says whether the store reads the file
// and saves into it.
struct HostileFile {
    const char* name;
    std::function<void(const TempTree&, const QByteArray& path)> make;
    bool used;          // read, and written in place of the values the store sets
    QByteArray keyword; // SearchKey as read
    QByteArray kept;    // bytes of the file a save keeps
    const char* notice; // what the one notice says; none when there is none
};
void PrintTo(const HostileFile& c, std::ostream* os) {
    *os << c.name;
}

class SettingsHostile : public ::testing::TestWithParam<HostileFile> {};

// Whatever lies at the machine file's path, the store neither hangs nor fails: it reads what it
// can, keeps the values it sets, and leaves a file it cannot use exactly as it was.
TEST_P(SettingsHostile, ReadsKeepsAndNeverHarms) {
    // The fingerprint is taken before Notices and the store exist, so it records the path exactly
    // as make left it.
    TempTree tree;
    const QByteArray machine = tree.path("registry.reg");
    GetParam().make(tree, machine);
    const QByteArray before = fingerprint(machine);
    const Notices notices;
    const TSettingsStore store(str(machine), str(tree.path("overlay.reg")));

    // Before anything is written, the read shows how much of the hostile file the store
    // understood.
    EXPECT_EQ(store.readString(Key, "SearchKey"), GetParam().keyword);
    ASSERT_TRUE(store.createKey(Key));
    // A carriage return and brackets in one value, and a backslash in the other, must survive a
    // save and a read.
    store.writeString(Key, "SearchKey", "[\r-]");
    store.writeString(Key, "SearchPath", "C:\\");
    EXPECT_EQ(store.readString(Key, "SearchKey"), "[\r-]");
    EXPECT_EQ(store.readString(Key, "SearchPath"), "C:\\");

    // Either the machine file was saved, still holding the bytes listed in kept, and no overlay
    // exists; or the file keeps the very mode, inode, size and bytes it had.
    if (GetParam().used) {
        EXPECT_TRUE(readFile(machine).contains(GetParam().kept));
        EXPECT_FALSE(QFile::exists(str(tree.path("overlay.reg"))));
    } else {
        EXPECT_EQ(fingerprint(machine), before);
    }
    if (GetParam().notice) {
        // Exactly one notice is expected, naming the machine path and containing the expected
        // reason text.
        ASSERT_EQ(notices.messages().size(), 1) << notices.messages().join('\n').constData();
        EXPECT_TRUE(notices.messages()[0].contains(machine));
        EXPECT_TRUE(notices.messages()[0].contains(GetParam().notice));
    } else {
        EXPECT_EQ(notices.messages(), QList<QByteArray>());
    }
    // No temporary is left beside the file.
    EXPECT_EQ(QDir(str(tree.path()))
                  .entryList(QDir::Hidden | QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                  .filter(".registry.reg."),
              QStringList());
}

// Returns a maker that writes bytes at the path; ASSERT is allowed here because the lambda returns
// void.
auto writing(QByteArray bytes) {
    return [bytes](const TempTree&, const QByteArray& path) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    };
}

// The target is stored as given, so a relative name resolves beside the link: "registry.reg"
// points back at the link itself.
auto linkingTo(QByteArray target) {
    return [target](const TempTree&, const QByteArray& path) {
        ASSERT_EQ(::symlink(target.constData(), path.constData()), 0);
    };
}

// A minimal well-formed machine file whose SearchKey is "k".
const QByteArray Valid = "REGEDIT4\n" + Section + "\n\"SearchKey\"=\"k\"\n";

// A fifo, a device reached through a link, a self-link, a folder, an oversize file and unparsable
// text are all left alone with one notice each. A dangling link is also left alone, but gives no
// notice. A NUL cuts the read value to "a". Key lines holding a CR and unknown multi-line values
// are kept on save. With duplicate sections the later value wins, and its name matches
// case-insensitively.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsHostile,
    ::testing::Values(
        HostileFile{"fifo",
                    [](const TempTree&, const QByteArray& path) {
                        // A fifo at the path would block a plain open for reading, so the store
                        // must avoid hanging on it.
                        ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
                    },
                    false, "", "", "not a regular file"},
        HostileFile{"link_to_dev_zero", linkingTo("/dev/zero"), false, "", "",
                    "not a regular file"},
        HostileFile{"link_to_itself", linkingTo("registry.reg"), false, "", "", "symbolic links"},
        HostileFile{"dangling_link", linkingTo("nowhere.reg"), false, "", "", nullptr},
        HostileFile{"folder",
                    [](const TempTree& tree, const QByteArray&) { tree.mkdir("registry.reg"); },
                    false, "", "", "is a folder"},
        HostileFile{"over_the_bound",
                    [](const TempTree&, const QByteArray& path) {
                        // One byte past TSettingsStore::MaxSize, which the notice text calls 16
                        // MiB.
                        sparseFile(path, Valid + ";", TSettingsStore::MaxSize + 1);
                    },
                    false, "", "", "larger than 16 MiB"},
        HostileFile{"garbage", writing(randomBytes(1 << 16)), false, "", "", "not a .reg file"},
        HostileFile{"unterminated_string",
                    writing("REGEDIT4\n" + Section + "\n\"SearchKey\"=\"k\n"), false, "", "",
                    "not a .reg file"},
        HostileFile{"cr_only_lines", writing("REGEDIT4\r" + Section + "\r\"SearchKey\"=\"k\"\r"),
                    false, "", "", "not a .reg file"},
        HostileFile{"nul_inside",
                    writing("REGEDIT4\n" + Section + QByteArray("\n\"SearchKey\"=\"a\0b\"\n", 19)),
                    true, "a", "REGEDIT4\n" + Section + "\n", nullptr},
        HostileFile{"key_line_holding_a_cr",
                    writing("REGEDIT4\n[\r-]\n\"A\"=\"x\"\n" + Section + "\n\"SearchKey\"=\"k\"\n"),
                    true, "k", "REGEDIT4\n[\r-]\n\"A\"=\"x\"\n", nullptr},
        HostileFile{"unknown_value_type", writing(Valid + "\"Other\"=hex(ffff):01,\\\n  02\n"),
                    true, "k", "\"Other\"=hex(ffff):01,\\\n  02\n", nullptr},
        HostileFile{"duplicate_keys",
                    writing(Valid + "[Other]\n" + Section + "\n\"SEARCHKEY\"=\"two\"\n"), true,
                    "two", "\"SearchKey\"=\"k\"\n[Other]\n", nullptr},
        HostileFile{"values_40000", writing(manyValues(40000)), true, "last",
                    "\"v39999\"=\"39999\"\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A file just at the bound is read; a save that would take it past the bound is refused, so
// the settings stay readable.
TEST(SettingsStore, AFileAtTheBoundIsReadButNotGrownPastIt) {
    // A file exactly at MaxSize is still read. A write that would grow it throws instead of
    // falling back to the overlay, so the size is unchanged and no notice is given.
    TempTree tree;
    const QByteArray machine =
        sparseFile(tree.path("registry.reg"), Valid + ";", TSettingsStore::MaxSize);
    const Notices notices;
    const TSettingsStore store(str(machine), str(tree.path("overlay.reg")));
    EXPECT_EQ(store.readString(Key, "SearchKey"), "k");
    EXPECT_THROW(store.writeString(Key, "SearchKey", "longer"), ERegistryError);
    EXPECT_EQ(store.readString(Key, "SearchKey"), "k");
    EXPECT_EQ(statOf(machine).st_size, TSettingsStore::MaxSize);
    EXPECT_EQ(notices.messages(), QList<QByteArray>());
}

// A save replaces the file by a rename: its mode stays, and a hard link to the old file still
// holds the old bytes (nothing was written into it).
TEST(SettingsStore, ASaveReplacesTheFileWhole) {
    TempTree tree;
    // The mode 0640 and a hard link both share the original inode. After the save the link still
    // holds Valid, which shows the store wrote a new file, and the mode is carried over to it.
    const QByteArray machine = tree.write("registry.reg", Valid, 0640);
    ASSERT_EQ(::link(machine.constData(), tree.path("old.reg").constData()), 0);
    const TSettingsStore store(str(machine), str(tree.path("overlay.reg")));
    store.writeString(Key, "SearchKey", "new");
    EXPECT_EQ(readFile(machine), "REGEDIT4\n" + Section + "\n\"SearchKey\"=\"new\"\n");
    EXPECT_EQ(readFile(tree.path("old.reg")), Valid);
    EXPECT_EQ(statOf(machine).st_mode & 07777, 0640u);
}

// PAGEWARDEN_REGISTRY names the machine file, and without it the default path is used. The overlay
// is the registry file in a subfolder of XDG_CONFIG_HOME.
TEST(SettingsStore, EnvironmentNamesTheFiles) {
    qputenv("PAGEWARDEN_REGISTRY", "/tmp/a.reg");
    qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(TSettingsStore::machineFileFromEnvironment(), "/tmp/a.reg");
    EXPECT_EQ(TSettingsStore::overlayFileFromEnvironment(), "/tmp/cfg/pagewarden/registry.reg");
    qunsetenv("PAGEWARDEN_REGISTRY");
    EXPECT_EQ(TSettingsStore::machineFileFromEnvironment(), "/var/lib/pagewarden/registry.reg");
}

} // namespace
