#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

namespace pw {

// Registry value types, with the numbers of the Windows registry.
enum TRegType : quint32 {
    rtNone = 0,
    rtString = 1,       // REG_SZ
    rtExpandString = 2, // REG_EXPAND_SZ
    rtBinary = 3,       // REG_BINARY
    rtDWord = 4,        // REG_DWORD (little-endian)
    rtMultiString = 7,  // REG_MULTI_SZ
    rtQWord = 11,       // REG_QWORD
};

// A value as the registry keeps it: a type and raw bytes (a string value holds its text and a
// terminating NUL).
struct TRegValue {
    quint32 type = rtNone;
    QByteArray data;
    bool operator==(const TRegValue&) const = default;

    static TRegValue string(QByteArrayView text, quint32 type = rtString);
    static TRegValue dword(quint32 number);
};

// The text of one `.reg` file. Key paths are full paths from the hive
// ("HKEY_LOCAL_MACHINE\SoftWare\Scrubline"); key and value names compare ignoring the case of
// ASCII letters, as the registry does, and where a key or a value appears twice the last one
// counts, as when the file is imported. A new file is written as REGEDIT4 (the narrow-text
// export); a version 5.00 export (UTF-16 or UTF-8) is read and written in its own form.
//
// The file is kept as the text it was read from: a change replaces or adds the lines of the keys
// and values it sets, so every other byte (other keys and values, comments, line breaks, the
// spelling of each escape) is written back exactly as it was read. Every operation takes a few
// passes over the text, none of which looks back, so its time grows with the file's size alone.
class TRegFile {
public:
    struct Named {
        QByteArray name; // empty for the key's default value ("@")
        TRegValue value;
        bool operator==(const Named&) const = default;
    };
    struct Key {
        QByteArray path;
        QList<Named> values;
        bool operator==(const Key&) const = default;
    };

    TRegFile(); // an empty REGEDIT4 file

    // No file when the text is not a `.reg` file this reader understands.
    static std::optional<TRegFile> parse(QByteArrayView bytes);
    QByteArray format() const;

    bool hasKey(QByteArrayView path) const;
    std::optional<TRegValue> value(QByteArrayView path, QByteArrayView name) const;
    // Every key in the order of its first line, with its values in the order of their first
    // line, each spelled as it first appears and holding the value that counts.
    QList<Key> keys() const;

    // No change when the key exists. Both return false, changing nothing, when the line they
    // would write would not read back as given (a path with a line break, say), or when the file
    // ends in a line continued with a backslash that the new line would be joined to.
    bool createKey(QByteArrayView path);
    bool setValue(QByteArrayView path, QByteArrayView name, const TRegValue& value);

private:
    enum class Encoding { Bytes, Utf8Mark, Utf16 };

    bool setExisting(QByteArrayView path, QByteArrayView name, const TRegValue& value);
    bool insertLine(qsizetype at, const QByteArray& line, qsizetype lineOffset,
                    const std::function<bool(const TRegFile&)>& holds);
    bool commit(QByteArray text, qsizetype lineStart,
                const std::function<bool(const TRegFile&)>& holds);

    QByteArray m_text; // UTF-8 for a UTF-16 file, without its byte-order mark
    Encoding m_encoding = Encoding::Bytes;
    bool m_unicode = false; // version 5.00: texts in hex form are UTF-16LE
    QByteArray m_lineBreak = "\n";
};

} // namespace pw
