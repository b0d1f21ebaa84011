// libFuzzer target for the settings file reader: whatever the bytes, parsing ends without a
// fault, a file that is read is written back byte for byte, and after the window's two values
// are set the file reads back with every other value as it was. Built only on request (see
// CMakeLists.txt beside it).

#include "platform/RegFile.h"

#include <QMap>

#include <cstdint>
#include <cstdlib>
#include <utility>

using namespace pw;

namespace {

const QByteArray Key = "HKEY_LOCAL_MACHINE\\SoftWare\\Scrubline";

QByteArray fold(QByteArrayView name) {
    QByteArray out = name.toByteArray();
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

QMap<std::pair<QByteArray, QByteArray>, TRegValue> meaningOf(const TRegFile& file) {
    QMap<std::pair<QByteArray, QByteArray>, TRegValue> values;
    for (const TRegFile::Key& key : file.keys()) {
        values[{fold(key.path), QByteArray("\0key", 4)}] = {};
        for (const TRegFile::Named& named : key.values)
            values[{fold(key.path), fold(named.name)}] = named.value;
    }
    return values;
}

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<TRegFile> file = TRegFile::parse(text);
    if (!file) return 0;
    check(file->format() == text);

    auto expected = meaningOf(*file);
    const std::pair<QByteArray, TRegValue> changes[] = {
        {"SearchKey", TRegValue::string("[\r-]\\\"")},
        {"SearchPath", TRegValue::string("C:\\")},
    };
    for (const auto& [name, value] : changes) {
        const QByteArray before = file->format();
        if (!file->setValue(Key, name, value)) {
            check(file->format() == before);
            continue;
        }
        expected[{fold(Key), QByteArray("\0key", 4)}] = {};
        expected[{fold(Key), fold(name)}] = value;
    }
    std::optional<TRegFile> back = TRegFile::parse(file->format());
    check(back.has_value());
    check(meaningOf(*back) == expected);
    return 0;
}
