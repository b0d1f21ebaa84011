#include "platform/RegFile.h"

#include <QHash>
#include <QString>
#include <QUtf8StringView>

#include <utility>

namespace pw {

namespace {

const QByteArrayView Header4 = "REGEDIT4";
const QByteArrayView Header5 = "Windows Registry Editor Version 5.00";
const QByteArrayView Utf8Mark = "\xEF\xBB\xBF";
const QByteArrayView Utf16Mark = "\xFF\xFE";

char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameName(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

QByteArray folded(QByteArrayView name) {
    QByteArray out(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        out[i] = foldAscii(name[i]);
    return out;
}

bool isTextType(quint32 type) {
    return type == rtString || type == rtExpandString || type == rtMultiString;
}

// --- Reading ------------------------------------------------------------------------------

// One logical line: physical lines joined where one ends with a backslash (outside a comment),
// each continuation without its surrounding blanks.
struct Line {
    QByteArrayView content; // without the joining backslashes and a final CR
    qsizetype begin = 0;    // the first byte of its first physical line
    qsizetype end = 0;      // after its last byte before the line break
    qsizetype next = 0;     // after its line break: where the next line begins
};

// Calls visit(line) for each logical line until it returns false; false when it was stopped.
// continuedAtEnd tells whether the last line ends with a backslash that joined nothing.
template <typename Visit>
bool forEachLine(QByteArrayView text, Visit&& visit, bool* continuedAtEnd = nullptr) {
    QByteArray joined; // only a continued line is copied
    QByteArrayView first;
    bool isJoined = false;
    bool continued = false;
    Line line;
    for (qsizetype pos = 0;;) {
        const qsizetype nl = text.indexOf('\n', pos);
        QByteArrayView physical = text.sliced(pos, (nl < 0 ? text.size() : nl) - pos);
        if (physical.endsWith('\r')) physical.chop(1);
        if (continued) {
            if (!isJoined) joined = first.toByteArray();
            isJoined = true;
            joined += physical.trimmed();
        } else {
            line.begin = pos;
            first = physical;
            isJoined = false;
        }
        line.end = pos + physical.size();
        line.next = nl < 0 ? text.size() : nl + 1;
        const QByteArrayView content = isJoined ? QByteArrayView(joined) : first;
        continued = content.endsWith('\\') && !content.startsWith(';');
        if (continued) {
            if (isJoined)
                joined.chop(1);
            else
                first.chop(1);
        }
        if (!continued || nl < 0) {
            line.content = isJoined ? QByteArrayView(joined) : first;
            if (!visit(std::as_const(line))) return false;
        }
        if (nl < 0) break;
        pos = nl + 1;
    }
    if (continuedAtEnd) *continuedAtEnd = continued;
    return true;
}

// Reads one quoted text at `pos` (on the opening quote): a backslash takes the next byte as it
// is, so \\ and \" are a backslash and a quote. Moves `pos` past the closing quote.
std::optional<QByteArray> readQuoted(QByteArrayView line, qsizetype& pos) {
    if (pos >= line.size() || line[pos] != '"') return std::nullopt;
    QByteArray text;
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            return text;
        }
        if (c == '\\' && pos + 1 < line.size()) ++pos;
        text += line[pos];
    }
    return std::nullopt; // no closing quote
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Comma-separated bytes of one or two hex digits each ("hex:" alone holds none).
std::optional<QByteArray> readHexBytes(QByteArrayView list) {
    QByteArray bytes;
    bytes.reserve(list.size() / 3 + 1);
    for (qsizetype pos = 0;;) {
        const qsizetype comma = list.indexOf(',', pos);
        const QByteArrayView item =
            list.sliced(pos, (comma < 0 ? list.size() : comma) - pos).trimmed();
        if (!item.isEmpty() || !bytes.isEmpty()) {
            if (item.isEmpty() || item.size() > 2) return std::nullopt;
            int byte = 0;
            for (char c : item) {
                const int digit = hexDigit(c);
                if (digit < 0) return std::nullopt;
                byte = byte * 16 + digit;
            }
            bytes += static_cast<char>(byte);
        }
        if (comma < 0) return bytes;
        pos = comma + 1;
    }
}

QString fromUtf16Le(QByteArrayView utf16) {
    QString text(utf16.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] =
            QChar(static_cast<uchar>(utf16[2 * i]) | static_cast<uchar>(utf16[2 * i + 1]) << 8);
    return text;
}

QByteArray toUtf16Le(const QString& text) {
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<char>(text[i].unicode() & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i].unicode() >> 8);
    }
    return out;
}

// UTF-16LE text as UTF-8, when the conversion can be undone exactly (no odd byte, no lone
// surrogate): what cannot be written back as it was is not read.
std::optional<QByteArray> utf8FromUtf16(QByteArrayView utf16) {
    if (utf16.size() % 2 != 0) return std::nullopt;
    const QString text = fromUtf16Le(utf16);
    QByteArray utf8 = text.toUtf8();
    if (QString::fromUtf8(utf8) != text) return std::nullopt;
    return utf8;
}

std::optional<TRegValue> readData(QByteArrayView data, bool unicode) {
    if (data.startsWith('"')) {
        qsizetype pos = 0;
        std::optional<QByteArray> text = readQuoted(data, pos);
        if (!text || !data.sliced(pos).trimmed().isEmpty()) return std::nullopt;
        return TRegValue::string(*text);
    }
    if (data.startsWith("dword:")) {
        bool ok = false;
        const QByteArrayView digits = data.sliced(6).trimmed();
        const uint number = digits.toUInt(&ok, 16);
        if (!ok || digits.size() > 8) return std::nullopt;
        return TRegValue::dword(number);
    }
    quint32 type = rtBinary;
    qsizetype listStart = 0;
    if (data.startsWith("hex:")) {
        listStart = 4;
    } else if (data.startsWith("hex(")) {
        const qsizetype close = data.indexOf("):");
        bool ok = false;
        type = close > 4 ? data.sliced(4, close - 4).toUInt(&ok, 16) : 0;
        if (!ok) return std::nullopt;
        listStart = close + 2;
    } else {
        return std::nullopt; // a deletion ("-") or something unknown
    }
    std::optional<QByteArray> bytes = readHexBytes(data.sliced(listStart));
    // A version 5.00 export keeps text values in hex form as UTF-16LE; the store keeps them as
    // the narrow (UTF-8) text the program reads.
    if (bytes && unicode && isTextType(type)) {
        if (bytes->size() % 2 != 0) return std::nullopt;
        bytes = fromUtf16Le(*bytes).toUtf8();
    }
    if (!bytes) return std::nullopt;
    return TRegValue{type, *bytes};
}

// A key line or a value line, with the key it belongs to.
struct Entry {
    bool isKey = false;
    QByteArrayView path;
    QByteArray name;     // of a value
    QByteArrayView data; // of a value: what follows the "=", unread
    const Line* line = nullptr;
};

// Calls visit(entry) for each key and value line until it returns false. False when it was
// stopped or a line is not understood; `unicode` tells whether the header is version 5.00.
template <typename Visit>
bool scan(QByteArrayView text, bool& unicode, Visit&& visit) {
    bool headerSeen = false;
    bool inKey = false;
    QByteArray key;
    const bool complete = forEachLine(text, [&](const Line& line) {
        const QByteArrayView trimmed = line.content.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(';')) return true;
        if (!headerSeen) {
            headerSeen = trimmed == Header4 || trimmed == Header5;
            unicode = trimmed == Header5;
            return headerSeen;
        }
        Entry entry;
        entry.line = &line;
        if (trimmed.startsWith('[')) {
            if (!trimmed.endsWith(']') || trimmed.startsWith("[-")) return false; // a deletion
            key = trimmed.sliced(1, trimmed.size() - 2).trimmed().toByteArray();
            inKey = true;
            entry.isKey = true;
            entry.path = key;
            return visit(std::as_const(entry));
        }
        if (!inKey) return false; // a value outside any key
        qsizetype pos = 0;
        if (trimmed.startsWith('@')) {
            pos = 1;
        } else {
            std::optional<QByteArray> quotedName = readQuoted(trimmed, pos);
            if (!quotedName) return false;
            entry.name = std::move(*quotedName);
        }
        const QByteArrayView rest = trimmed.sliced(pos).trimmed();
        if (!rest.startsWith('=')) return false;
        entry.path = key;
        entry.data = rest.sliced(1).trimmed();
        return visit(std::as_const(entry));
    });
    return complete && headerSeen;
}

// The text holds a `.reg` file every value of which reads; `unicode` as for scan().
bool understood(QByteArrayView text, bool& unicode) {
    return scan(text, unicode,
                [&](const Entry& e) { return e.isKey || readData(e.data, unicode).has_value(); });
}

// A logical line begins at `offset`: text inserted there is not joined to the line before it.
bool lineBeginsAt(QByteArrayView text, qsizetype offset) {
    bool found = false;
    forEachLine(text, [&](const Line& line) {
        found = line.begin == offset;
        return line.next <= offset && !found;
    });
    return found;
}

// --- Writing ------------------------------------------------------------------------------

QByteArray quoted(QByteArrayView text) {
    QByteArray out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// A string value is written in quotes when it reads back exactly: one final NUL, and text a
// line-based editor shows as it is. Anything else is written in hex form.
bool fitsQuotes(const TRegValue& v) {
    if (v.type != rtString || !v.data.endsWith('\0')) return false;
    const QByteArrayView text = QByteArrayView(v.data).chopped(1);
    for (char c : text)
        if (static_cast<uchar>(c) < 0x20 || c == 0x7F) return false;
    return QUtf8StringView(text).isValidUtf8();
}

QByteArray formatHex(QByteArray line, const QByteArray& bytes, const QByteArray& lineBreak) {
    constexpr int Width = 76;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (line.size() - lineStart + 3 > Width) {
            line += "\\" + lineBreak + "  ";
            lineStart = line.size() - 2;
        }
        line += QByteArray::number(static_cast<uchar>(bytes[i]), 16).rightJustified(2, '0');
        if (i + 1 < bytes.size()) line += ',';
    }
    return line;
}

QByteArray formatValue(QByteArrayView name, const TRegValue& v, bool unicode,
                       const QByteArray& lineBreak) {
    QByteArray line = name.isEmpty() ? QByteArray("@=") : quoted(name) + '=';
    if (fitsQuotes(v)) return line + quoted(QByteArrayView(v.data).chopped(1));
    if (v.type == rtDWord && v.data.size() == 4) {
        const quint32 n = static_cast<uchar>(v.data[0]) | static_cast<uchar>(v.data[1]) << 8 |
                          static_cast<uchar>(v.data[2]) << 16 |
                          static_cast<quint32>(static_cast<uchar>(v.data[3])) << 24;
        return line + "dword:" + QByteArray::number(n, 16).rightJustified(8, '0');
    }
    line +=
        v.type == rtBinary ? QByteArray("hex:") : "hex(" + QByteArray::number(v.type, 16) + "):";
    const QByteArray bytes =
        unicode && isTextType(v.type) ? toUtf16Le(QString::fromUtf8(v.data)) : v.data;
    return formatHex(line, bytes, lineBreak);
}

} // namespace

TRegValue TRegValue::string(QByteArrayView text, quint32 type) {
    return {type, text.toByteArray() + '\0'};
}

TRegValue TRegValue::dword(quint32 number) {
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>(number >> (8 * i));
    return {rtDWord, data};
}

TRegFile::TRegFile()
    : m_text(Header4.toByteArray() + '\n') {}

std::optional<TRegFile> TRegFile::parse(QByteArrayView bytes) {
    TRegFile file;
    if (bytes.startsWith(Utf16Mark)) {
        std::optional<QByteArray> text = utf8FromUtf16(bytes.sliced(Utf16Mark.size()));
        if (!text) return std::nullopt;
        file.m_text = std::move(*text);
        file.m_encoding = Encoding::Utf16;
    } else if (bytes.startsWith(Utf8Mark)) {
        file.m_text = bytes.sliced(Utf8Mark.size()).toByteArray();
        file.m_encoding = Encoding::Utf8Mark;
    } else {
        file.m_text = bytes.toByteArray();
    }
    if (!understood(file.m_text, file.m_unicode)) return std::nullopt;
    const qsizetype firstBreak = file.m_text.indexOf('\n');
    if (firstBreak > 0 && file.m_text[firstBreak - 1] == '\r') file.m_lineBreak = "\r\n";
    return file;
}

QByteArray TRegFile::format() const {
    switch (m_encoding) {
    case Encoding::Bytes:
        return m_text;
    case Encoding::Utf8Mark:
        return Utf8Mark.toByteArray() + m_text;
    case Encoding::Utf16:
        return Utf16Mark.toByteArray() + toUtf16Le(QString::fromUtf8(m_text));
    }
    return m_text;
}

bool TRegFile::hasKey(QByteArrayView path) const {
    bool found = false;
    bool unicode = false;
    scan(m_text, unicode, [&](const Entry& e) {
        found = e.isKey && sameName(e.path, path);
        return !found;
    });
    return found;
}

std::optional<TRegValue> TRegFile::value(QByteArrayView path, QByteArrayView name) const {
    std::optional<TRegValue> result;
    bool inKey = false;
    bool unicode = false;
    scan(m_text, unicode, [&](const Entry& e) {
        if (e.isKey)
            inKey = sameName(e.path, path);
        else if (inKey && sameName(e.name, name))
            result = readData(e.data, unicode);
        return true;
    });
    return result;
}

QList<TRegFile::Key> TRegFile::keys() const {
    QList<Key> out;
    QHash<QByteArray, qsizetype> keyIndex;
    QList<QHash<QByteArray, qsizetype>> valueIndex;
    qsizetype current = -1;
    bool unicode = false;
    scan(m_text, unicode, [&](const Entry& e) {
        if (e.isKey) {
            const QByteArray id = folded(e.path);
            auto it = keyIndex.constFind(id);
            if (it == keyIndex.cend()) {
                it = keyIndex.insert(id, out.size());
                out.append({e.path.toByteArray(), {}});
                valueIndex.append(QHash<QByteArray, qsizetype>());
            }
            current = *it;
            return true;
        }
        TRegValue value = *readData(e.data, unicode);
        const QByteArray id = folded(e.name);
        QHash<QByteArray, qsizetype>& names = valueIndex[current];
        if (auto it = names.constFind(id); it != names.cend()) {
            out[current].values[*it].value = std::move(value);
        } else {
            names.insert(id, out[current].values.size());
            out[current].values.append({e.name, std::move(value)});
        }
        return true;
    });
    return out;
}

bool TRegFile::createKey(QByteArrayView path) {
    if (hasKey(path)) return true;
    const QByteArray line = '[' + path.toByteArray() + ']';
    TRegFile alone;
    alone.m_text = (m_unicode ? Header5 : Header4).toByteArray() + '\n' + line + '\n';
    if (alone.keys() != QList<Key>{{path.toByteArray(), {}}}) return false;
    // A blank line before each key, as an export has.
    return insertLine(m_text.size(), m_lineBreak + line, m_lineBreak.size(),
                      [&](const TRegFile& file) { return file.hasKey(path); });
}

bool TRegFile::setValue(QByteArrayView path, QByteArrayView name, const TRegValue& value) {
    if (this->value(path, name) == value) return true; // its line stays as it was written
    const QByteArray before = m_text;
    if (createKey(path) && setExisting(path, name, value)) return true;
    m_text = before;
    return false;
}

bool TRegFile::setExisting(QByteArrayView path, QByteArrayView name, const TRegValue& value) {
    // The line that counts for the value, else the end of the key's last section.
    std::optional<Line> counting;
    QByteArray spelling = name.toByteArray(); // a value keeps the name it was first given
    qsizetype sectionEnd = 0;
    bool inKey = false;
    bool unicode = false;
    scan(m_text, unicode, [&](const Entry& e) {
        if (e.isKey) inKey = sameName(e.path, path);
        if (!inKey) return true;
        sectionEnd = e.line->next;
        if (!e.isKey && sameName(e.name, name)) {
            counting = *e.line;
            spelling = e.name;
        }
        return true;
    });

    const QByteArray line = formatValue(spelling, value, m_unicode, m_lineBreak);
    TRegFile alone;
    alone.m_text = (m_unicode ? Header5 : Header4).toByteArray() + "\n[k]\n" + line + '\n';
    if (alone.keys() != QList<Key>{{"k", {{spelling, value}}}}) return false;
    const auto holds = [&](const TRegFile& file) { return file.value(path, name) == value; };
    if (!counting) return insertLine(sectionEnd, line, 0, holds);
    QByteArray text = m_text;
    text.replace(counting->begin, counting->end - counting->begin, line);
    return commit(std::move(text), counting->begin, holds);
}

bool TRegFile::insertLine(qsizetype at, const QByteArray& line, qsizetype lineOffset,
                          const std::function<bool(const TRegFile&)>& holds) {
    QByteArray insert = line + m_lineBreak;
    // The last line of a file that ends without a line break gets one first.
    if (at == m_text.size() && !m_text.isEmpty() && !m_text.endsWith('\n')) {
        insert.prepend(m_lineBreak);
        lineOffset += m_lineBreak.size();
    }
    QByteArray text = m_text;
    text.insert(at, insert);
    return commit(std::move(text), at + lineOffset, holds);
}

// Takes the changed text only when it is still understood, the new line is a line of its own
// (not joined to a continued line before it), the file can be written in its encoding, and
// the change reads back as meant.
bool TRegFile::commit(QByteArray text, qsizetype lineStart,
                      const std::function<bool(const TRegFile&)>& holds) {
    bool unicode = false;
    if (!understood(text, unicode) || !lineBeginsAt(text, lineStart)) return false;
    if (m_encoding == Encoding::Utf16 && !QUtf8StringView(text).isValidUtf8()) return false;
    TRegFile changed = *this;
    changed.m_text = std::move(text);
    if (!holds(changed)) return false;
    *this = std::move(changed);
    return true;
}

} // namespace pw
