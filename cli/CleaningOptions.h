#pragma once

#include "cleaning/FileCleaner.h"
#include "cleaning/LineBreaks.h"

#include <QByteArray>

namespace pw::cli {

class CommandParser;

// What clean and watch share beyond the search options.

// --keep-line-breaks; without it the line breaks of every file rewritten become CR LF.
void addLineBreaksOption(CommandParser& parser);
LineBreaks lineBreaks(const CommandParser& parser);

// A keyword that is empty once trimmed matches no element, so cleaning with it would say it
// cleaned what it did not: said on stderr; true when refused.
bool refuseEmptyKeyword(const QByteArray& keyword);

// The word clean and watch print for what became of a file ("cleaned", "would-clean", ...).
const char* statusWord(const CleanReport& report, CleanMode mode = CleanMode::Write);

} // namespace pw::cli
