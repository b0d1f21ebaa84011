#include "cleaning/CleaningRule.h"
#include "cleaning/FileCleaner.h"
#include "cli/CleaningOptions.h"
#include "cli/CommandParser.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "cli/SearchOptions.h"
#include "history/HistoryJob.h"
#include "search/FindFile.h"
#include "search/TargetSearch.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace pw::cli {

namespace {

const QByteArray IncompleteReason =
    "not fully cleaned: the rule ran out of matching limits on a line, left as it was";
const QByteArray InfectedReason = "keyword still present";

QByteArray errorText(const CleanReport& report) {
    if (report.left == LeftReason::Binary)
        return "starts with a binary file signature (--binary cleans it all the same)";
    return report.reason();
}

// Why a file counts as a failure: a short word for its line, a message for stderr.
struct Failure {
    QByteArray word, message;
};

std::optional<Failure> failureOf(const CleanReport& report) {
    if (report.outcome == CleanOutcome::Infected) return Failure{InfectedReason, InfectedReason};
    if (report.outcome != CleanOutcome::Failed) return std::nullopt;
    return Failure{leftReasonWord(report.left), errorText(report)};
}

void print(const Output& out, const QByteArray& path, const CleanReport& report, CleanMode mode) {
    for (const QByteArray& leftover : report.leftovers)
        Output::error(leftover.left(leftover.indexOf(": ")),
                      leftover.mid(leftover.indexOf(": ") + 2));
    const auto failure = failureOf(report);
    if (failure) Output::error(path, failure->message);
    if (out.json()) {
        JsonLine json;
        json.add("path", path).add("status", statusWord(report, mode));
        if (mode == CleanMode::DryRun || report.outcome == CleanOutcome::Cleaned ||
            report.outcome == CleanOutcome::Infected)
            json.add("removed", report.removed);
        if (failure) json.add("reason", failure->word).add("error", failure->message);
        out.line(json);
        return;
    }
    QByteArray line = statusWord(report, mode) + ('\t' + path);
    if (failure) line += '\t' + failure->word;
    out.line(line);
    if (mode == CleanMode::DryRun)
        for (const QByteArray& text : report.removed)
            out.line('\t' + escapedLine(text));
}

// The files a search of the window would list for the same settings, in search order. Folder
// entries (listed by a search without keyword) are not files and are left out.
// Each is cleaned beneath the searched folder it was found in. The folders and files that could
// not be read are named on stderr and counted on `unreadable`.
QList<CleanTarget> findFiles(const SearchOptions& options, int& unreadable) {
    QList<CleanTarget> files;
    TFindFile findFile;
    options.applyTo(findFile, unreadable);
    const QByteArrayList roots = SearchRoots(options.Criteria);
    findFile.OnFileMatch = [&](QObject*, const QByteArray& folder, const TSearchRec& info) {
        if (!(info.Attr & FILE_ATTRIBUTE_DIRECTORY))
            files.append(CleanTarget::beneath(roots, folder + info.Name));
    };
    findFile.Execute();
    return files;
}

// The one line that ends a job stopped by a signal, and its exit status.
int interrupted(qsizetype done, qsizetype total, qsizetype cleaned) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "pagewarden-cli: stopped by %s after %lld of %lld files (%lld cleaned); the "
                 "other %lld files were left as they were\n",
                 interruptName(), static_cast<long long>(done), static_cast<long long>(total),
                 static_cast<long long>(cleaned), static_cast<long long>(total - done));
    return interruptedStatus();
}

} // namespace

int runClean(const Invocation& invocation) {
    CommandParser parser(invocation);
    parser.addKeywordOptions();
    addSearchOptions(parser);
    parser.addOption({"files", "Clean exactly the FILEs given, without searching."});
    parser.addOption({"dry-run", "Change nothing; print each text that would be removed."});
    addLineBreaksOption(parser);
    parser.addOption({"binary", "Clean FILEs that start with a binary file signature too (with "
                                "--files only: a search never rewrites them)."});
    parser.addBackupOption();
    parser.addOutputOptions();
    parser.addPositional("PATH", "Folders to search and clean (FILEs with --files).", "PATH...");
    if (auto status = parser.parse()) return *status;
    const QList<QByteArray> paths = parser.positional();
    if (paths.isEmpty())
        return parser.usageError(parser.isSet("files") ? "no FILE given" : "no PATH given");
    if (parser.isSet("binary") && !parser.isSet("files"))
        return parser.usageError("--binary cleans only FILEs named with --files");
    SearchOptions search;
    if (!parser.isSet("files")) {
        if (auto error = readSearchOptions(parser, paths, search)) return parser.usageError(*error);
        if (!checkSearchPaths(paths)) return ExitUsage;
    }
    // Refused before any file is touched.
    const QByteArray rule = parser.rule();
    if (parser.refuseRule(rule)) return ExitUsage;
    if (refuseEmptyKeyword(parser.keyword())) return ExitUsage;
    parser.announceKeywordAndRule();
    if (!catchInterrupts(true)) {
        Output::error("clean", "cannot catch SIGINT, SIGTERM and SIGHUP");
        return ExitUsage;
    }
    // A second signal ends the process at once: it must not cut a line in half.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QList<CleanTarget> files;
    int unreadable = 0;
    if (parser.isSet("files"))
        for (const QByteArray& path : paths)
            files.append(CleanTarget::inOwnFolder(path));
    else
        files = findFiles(search, unreadable);
    // What could not be read may hold what was to be cleaned: that outweighs a file left.
    const auto exitStatus = [&](int status) { return unreadable > 0 ? int{ExitUsage} : status; };

    const QByteArray keyword = parser.keyword();
    const KeywordSource keywordSource = [keyword] { return keyword; };
    const CleanMode mode = parser.isSet("dry-run") ? CleanMode::DryRun : CleanMode::Write;
    const Output out(parser.json(), parser.quiet());

    // Each file once, reported in the order given or found.
    int status = ExitSuccess;
    const auto reportOn = [&](const CleanTarget& file, const CleanReport& report) {
        if (failureOf(report)) status = ExitNothing;
        print(out, file.path, report, mode);
        if (!report.complete) {
            Output::error(file.path, IncompleteReason);
            status = ExitNothing;
        }
    };
    FileCleaner cleaner;
    cleaner.setBinaryAllowed(parser.isSet("binary"));
    cleaner.setLineBreaks(lineBreaks(parser));
    // From here on an interrupt stops between groups, each file either as it was or cleaned
    // with its record.
    jobStarted();
    cleaner.setStopRequest(&interruptRequested());
    if (mode == CleanMode::DryRun) {
        qsizetype done = 0;
        for (; done < files.size() && !interruptRequested(); ++done)
            reportOn(files[done], cleaner.clean(files[done], rule, keywordSource, mode));
        return done < files.size() ? interrupted(done, files.size(), 0) : exitStatus(status);
    }
    if (!parser.isSet("no-backup"))
        cleaner.setHistory(std::make_shared<HistoryJob>(origin::Clean, jobFolder(paths)));
    // Rewritten in groups flushed together; each file is printed once its group is on disk.
    qsizetype printed = 0;
    const auto printUpTo = [&](const QList<CleanReport>& reports, qsizetype settled) {
        for (; printed < settled; ++printed)
            reportOn(files[printed], reports[printed]);
    };
    const QList<CleanReport> reports = cleaner.cleanTogether(files, rule, keywordSource, printUpTo);
    printUpTo(reports, reports.size());
    if (reports.size() < files.size()) {
        const auto cleaned = std::count_if(reports.cbegin(), reports.cend(), [](const auto& r) {
            return r.outcome == CleanOutcome::Cleaned;
        });
        return interrupted(reports.size(), files.size(), cleaned);
    }
    return exitStatus(status);
}

} // namespace pw::cli
