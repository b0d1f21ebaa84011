#pragma once

#include <QByteArray>

namespace pw {

// What cleaning does with the line breaks of a file.
enum class LineBreaks {
    ToCrLf, // every line break becomes CR LF, as the system writes them
    Kept,   // each stays as it is: only the removed elements, and the break after each, go
};

// CR LF stays, a CR without LF and an LF without CR each become CR LF; nothing else changes.
// Returns the input itself (shared, not copied) when it has no other breaks.
QByteArray normaliseLineBreaks(const QByteArray& text);

// The text cut into lines and joined back with CR LF after every line: the normalised text with
// a final CR LF added when it lacks one. An empty text stays empty.
QByteArray lineListText(const QByteArray& text);

} // namespace pw
