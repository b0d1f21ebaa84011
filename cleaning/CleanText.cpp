#include "cleaning/CleanText.h"

#include "cleaning/LineBreaks.h"
#include "common/Text.h"
#include "regex/PcreRegEx.h"
#include "search/PhraseFinder.h"

#include <QHash>

#include <cstring>

namespace pw {

qsizetype removeAll(QByteArray& text, const QByteArray& pattern, QList<qsizetype>* seams) {
    if (pattern.isEmpty()) return 0;
    const char* begin = text.constData();
    const char* end = begin + text.size();
    const char* from = begin;
    const auto find = [&](const char* at) {
        return static_cast<const char*>(
            ::memmem(at, size_t(end - at), pattern.constData(), size_t(pattern.size())));
    };
    const char* hit = find(from);
    if (!hit) return 0;

    QByteArray out;
    out.reserve(text.size());
    qsizetype count = 0;
    for (; hit; hit = find(from)) {
        out.append(from, hit - from);
        if (seams) seams->append(out.size());
        from = hit + pattern.size();
        ++count;
    }
    out.append(from, end - from);
    text = std::move(out);
    return count;
}

namespace {

// Removes every occurrence of m followed by a line break as it stands in the text (CR LF, LF or
// CR), the break with it; searching on as removeAll does.
qsizetype removeAllWithBreak(QByteArray& text, const QByteArray& m) {
    if (m.isEmpty()) return 0;
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    const auto breakAt = [end](const char* p) -> qsizetype {
        if (p == end) return 0;
        if (*p == '\n') return 1;
        if (*p != '\r') return 0;
        return p + 1 < end && p[1] == '\n' ? 2 : 1;
    };
    QByteArray out;
    qsizetype count = 0;
    const char* from = begin; // the first byte not yet copied
    for (const char* at = begin;;) {
        const auto* hit = static_cast<const char*>(
            ::memmem(at, size_t(end - at), m.constData(), size_t(m.size())));
        if (!hit) break;
        const qsizetype length = breakAt(hit + m.size());
        if (length == 0) {
            at = hit + 1;
            continue;
        }
        if (count++ == 0) out.reserve(text.size());
        out.append(from, hit - from);
        from = at = hit + m.size() + length;
    }
    if (count == 0) return 0;
    out.append(from, end - from);
    text = std::move(out);
    return count;
}

// The line break a text ends with (CR LF, LF or CR), or nothing.
QByteArray finalBreak(const QByteArray& text) {
    if (text.endsWith("\r\n")) return "\r\n";
    if (text.endsWith('\n')) return "\n";
    if (text.endsWith('\r')) return "\r";
    return {};
}

// Runs the removal passes on a text: with LineBreaks::ToCrLf kept in line-list form (every line
// ends with CR LF), with LineBreaks::Kept left as it is but for what is removed.
class Remover {
public:
    Remover(QByteArray text, LineBreaks breaks)
        : m_text(std::move(text))
        , m_breaks(breaks)
        , m_finalBreak(finalBreak(m_text)) {}

    // The three passes for one accepted match text; how many copies went.
    qsizetype remove(const QByteArray& m) {
        // A text known to be absent from this version of the text needs no passes: this keeps
        // a file with thousands of copies of one element linear.
        if (m_absentAt.value(m, -1) == m_version) return 0;
        const qsizetype first = passWithBreak(m);
        const qsizetype second = pass(m);
        if (second == 0) {
            // With m gone from the text, m and a line break cannot be found either.
            if (first == 0)
                m_absentAt.insert(m, m_version);
            else
                ++m_version;
            return first;
        }
        const qsizetype third = passWithBreak(m);
        ++m_version;
        return first + second + third;
    }

    const QByteArray& text() const { return m_text; }

private:
    qsizetype passWithBreak(const QByteArray& m) {
        if (m_breaks == LineBreaks::Kept) return keepFinalBreak(removeAllWithBreak(m_text, m));
        return pass(m + CrLf.toByteArray());
    }

    qsizetype pass(const QByteArray& pattern) {
        if (m_breaks == LineBreaks::Kept) return keepFinalBreak(removeAll(m_text, pattern));
        m_seams.clear();
        const qsizetype removed = removeAll(m_text, pattern, &m_seams);
        if (removed > 0) recut();
        return removed;
    }

    // Cutting into lines and joining with CR LF again. The runs between removals keep their
    // CR LF pairs, so a lone CR or LF can only sit right at a seam: the whole text is
    // normalised only then.
    void recut() {
        const qsizetype size = m_text.size();
        for (qsizetype seam : m_seams) {
            if ((seam > 0 && m_text[seam - 1] == '\r') || (seam < size && m_text[seam] == '\n')) {
                m_text = lineListText(m_text);
                return;
            }
        }
        if (size > 0 && m_text.back() != '\n') m_text.append("\r\n", 2);
    }

    // A last line that ended with a line break still does once an element at its end went with
    // that break, as a line list would have it.
    qsizetype keepFinalBreak(qsizetype removed) {
        if (removed > 0 && !m_text.isEmpty() && finalBreak(m_text).isEmpty())
            m_text.append(m_finalBreak);
        return removed;
    }

    QByteArray m_text;
    const LineBreaks m_breaks;
    const QByteArray m_finalBreak; // of the text as it was
    qint64 m_version = 0;
    QHash<QByteArray, qint64> m_absentAt;
    QList<qsizetype> m_seams;
};

// The finder of the keyword last prepared on this thread: a run of files with one keyword
// builds it once.
const TPhraseFinder& finderFor(const QByteArray& prepared) {
    thread_local QByteArray last;
    thread_local TPhraseFinder finder;
    if (prepared != last) {
        finder = TPhraseFinder(prepared, LowerCaseTable);
        last = prepared;
    }
    return finder;
}

// The keyword as the cleaner compares it: trimmed and lower-cased, prepared again only when the
// source gives another text. One test for a match's text and for the whole cleaned text.
class Keyword {
public:
    explicit Keyword(const KeywordSource& source)
        : m_source(source) {}

    // Whether the text, as if lower-cased, holds the keyword (an empty keyword is never held).
    bool heldBy(const QByteArray& text) {
        const QByteArray raw = m_source ? m_source() : QByteArray();
        if (raw != m_raw) {
            m_raw = raw;
            m_prepared = lowerAscii(trimmed(raw));
        }
        if (m_prepared.isEmpty()) return false;
        const auto* data = reinterpret_cast<const unsigned char*>(text.constData());
        return finderFor(m_prepared).next(data, text.size(), 0) >= 0;
    }

private:
    const KeywordSource& m_source;
    QByteArray m_raw;
    QByteArray m_prepared;
};

// The successive matches of the rule in the subject. When a search gives up (a matching limit
// reached) nothing is known about the text from where it began, so from there on every search is
// held to matches that start on one line: a line that exhausts the limits is passed over alone.
class Matches {
public:
    Matches(TPcreRegEx& matcher, const QByteArray& subject)
        : m_matcher(matcher)
        , m_subject(subject) {
        m_matcher.setStartLimit(0);
        m_matcher.setSubject(subject);
    }
    ~Matches() { m_matcher.setStartLimit(0); }

    bool first() { return settle(m_matcher.Match()); }
    bool next() { return m_byLine ? searchLines() : settle(m_matcher.MatchNext()); }
    bool complete() const { return m_complete; }

private:
    bool settle(bool found) {
        if (found || m_matcher.matchError() == 0) return found;
        // Again from where the search began, one line at a time.
        m_byLine = true;
        return searchLines();
    }

    bool searchLines() {
        while (m_matcher.start() <= m_subject.size()) {
            const qsizetype end = lineEnd();
            m_matcher.setStartLimit(end);
            if (m_matcher.MatchNext()) return true;
            if (m_matcher.matchError() != 0) m_complete = false;
            m_matcher.setStart(end + 1);
        }
        return false;
    }

    // The 1-based position of the LF ending the line MatchNext resumes on (the subject's last
    // byte when no LF follows).
    qsizetype lineEnd() const {
        const qsizetype lf = m_subject.indexOf('\n', m_matcher.start() - 1);
        return lf < 0 ? m_subject.size() : lf + 1;
    }

    TPcreRegEx& m_matcher;
    const QByteArray& m_subject;
    bool m_byLine = false;
    bool m_complete = true;
};

// One round over text: the rule's matches in it, and the passes for each one holding the
// keyword. How many copies went; the text is left as it was when the rule found nothing.
qsizetype removeElements(QByteArray& text, TPcreRegEx& matcher, Keyword& key, LineBreaks breaks,
                         TextCleaning& result) {
    QByteArray subject = text;
    if (breaks == LineBreaks::ToCrLf && !subject.isEmpty() && subject.back() != '\n')
        subject.append("\r\n", 2);
    Matches matches(matcher, subject);
    if (!matches.first()) {
        // No rewrite from the line list: a missing final line break stays missing.
        result.complete = result.complete && matches.complete();
        return 0;
    }
    result.ruleMatched = true;
    Remover remover(subject, breaks);
    qsizetype removed = 0;
    do {
        const QByteArray m = matcher.Group(0);
        if (!key.heldBy(m)) continue;
        const qsizetype copies = remover.remove(m);
        for (qsizetype i = 0; i < copies; ++i)
            result.removed.append(m);
        removed += copies;
    } while (matches.next());
    text = remover.text();
    result.complete = result.complete && matches.complete();
    return removed;
}

} // namespace

TextCleaning cleanText(const QByteArray& data, TPcreRegEx& matcher, const KeywordSource& keyword,
                       LineBreaks breaks) {
    TextCleaning result;
    Keyword key(keyword);
    QByteArray text = breaks == LineBreaks::ToCrLf ? normaliseLineBreaks(data) : data;
    // The keyword test of each round is the report's too: a text without the keyword holds no
    // element a further round could take.
    for (int round = 1;; ++round) {
        const qsizetype removed = removeElements(text, matcher, key, breaks, result);
        result.keywordLeft = key.heldBy(text);
        if (removed == 0 || !result.keywordLeft || round == MaxCleaningRounds) break;
    }
    result.text = std::move(text);
    return result;
}

} // namespace pw
