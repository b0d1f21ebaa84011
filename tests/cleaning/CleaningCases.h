#pragma once

#include <QByteArray>

#include <span>

namespace pw::test {

// One cleaning case: the file's bytes before and after, with the keyword and rule used.
struct CleaningCase {
    const char* name;
    QByteArray input;
    QByteArray expected; // line breaks to CR LF
    QByteArray keyword;
    QByteArray rule;   // empty: the default rule
    QByteArray status; // the command line's word for it: cleaned, normalised, unchanged, infected
    QByteArray kept;   // the bytes after cleaning with line breaks kept as they are

    // The word with line breaks kept: nothing but an element removed changes a file then.
    QByteArray keptStatus() const {
        if (status == "infected") return status;
        return kept == input ? "unchanged" : "cleaned";
    }
};

// The rule the window shipped with before: each element from its opening tag to the first
// closing tag after it. Kept to show the present rule gives the same results where it should.
inline const QByteArray FirstCloseRule =
    R"((<ifraMe.*?<\\*?/ifrAme>)|(<script.*?<\\*?/script>)|(\[ifraMe.*?\[\\*?/ifrAme\]))";

// The shared table, run through the in-memory routine, the file routine and pagewarden-cli.
std::span<const CleaningCase> cleaningCases();

} // namespace pw::test
