/*
 * Options and words shared by the clean and watch commands: the line-break switch and how the
 * parser's state maps to a LineBreaks mode, a guard that refuses a keyword that trimming leaves
 * empty, and the status word for a file's clean outcome, which depends on whether the run is a dry
 * run.
 */
#include "cli/CleaningOptions.h"

#include "cli/CommandParser.h"
#include "common/Text.h"

#include <cstdio>

namespace pw::cli {

void addLineBreaksOption(CommandParser& parser) {
    parser.addOption({"keep-line-breaks",
                      "Keep every line break as it is (LF, CR LF or CR): only the removed "
                      "elements change, each with the line break after it, and a file is "
                      "written only when an element goes. Without it, the line breaks of each "
                      "file rewritten become CR LF."});
}

LineBreaks lineBreaks(const CommandParser& parser) {
    // Only the presence of the switch counts; it takes no value.
    return parser.isSet("keep-line-breaks") ? LineBreaks::Kept : LineBreaks::ToCrLf;
}

bool refuseEmptyKeyword(const QByteArray& keyword) {
    if (!trimmed(keyword).isEmpty()) return false;
    std::fputs("pagewarden-cli: an empty keyword matches no element\n", stderr);
    return true;
}

const char* statusWord(const CleanReport& report, CleanMode mode) {
    const bool dryRun = mode == CleanMode::DryRun;
    // Only Cleaned and Normalised have a would- form for a dry run; Infected and Failed read the
    // same in both modes.
    switch (report.outcome) {
    case CleanOutcome::Cleaned:
        return dryRun ? "would-clean" : "cleaned";
    case CleanOutcome::Normalised:
        return dryRun ? "would-normalise" : "normalised";
    case CleanOutcome::Infected:
        return "infected";
    case CleanOutcome::Failed:
        return "skipped";
    case CleanOutcome::Unchanged:
        break;
    }
    // Unchanged and any value outside the listed cases end here.
    return "unchanged";
}

} // namespace pw::cli
