// The expansion step: parts spliced in where they are included, patterns written out where they are
// used. It works on lines of text, so that the expanded document keeps the source's own layout and each
// of its lines knows where it was written.
#include "DocCompiler.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace qeldoc {
namespace {

constexpr const char* kIncludeTag = "include";
constexpr const char* kIncludePartAttr = "part";
constexpr const char* kPartTag = "part";
constexpr const char* kPatternTag = "pattern";
constexpr const char* kPatternNameAttr = "name";
constexpr const char* kPatternArgsAttr = "args";
constexpr const char* kUseTag = "use";
constexpr const char* kUsePatternAttr = "pattern";
constexpr const char* kBlockTag = "pattern-body"; // wraps a pattern's lines so that they parse alone

// One line of text and where it was written.
struct Line {
    std::string text;
    int file = 0;
    long line = 0;
    int context = -1; // index into Expansion::contexts_, -1: none
};

// An include, pattern or use element of a block, by its place in the block's text.
struct Directive {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attrs; // as written, entities not replaced
    size_t start = 0;                                       // byte of "<"
    size_t startTagEnd = 0;                                 // byte after the start tag's ">"
    size_t endTagStart = 0;                                 // byte of "</" (elements with content)
    size_t end = 0;                                         // byte after the element
};

// The source attributes of a start tag exactly as written ("a = 'x'" gives a, x).
std::vector<std::pair<std::string, std::string>> rawAttributes(const std::string& tag) {
    std::vector<std::pair<std::string, std::string>> attrs;
    size_t i = tag.find_first_of(" \t\r\n");
    while (i != std::string::npos && i < tag.size()) {
        i = tag.find_first_not_of(" \t\r\n", i);
        if (i == std::string::npos || tag[i] == '/' || tag[i] == '>') break;
        const size_t eq = tag.find('=', i);
        if (eq == std::string::npos) break;
        std::string name = tag.substr(i, eq - i);
        name.erase(name.find_last_not_of(" \t\r\n") + 1);
        const size_t open = tag.find_first_of("\"'", eq);
        if (open == std::string::npos) break;
        // The value ends at the same kind of quote that opened it, so the other kind, "/" and ">"
        // may stand inside it.
        const size_t close = tag.find(tag[open], open + 1);
        if (close == std::string::npos) break;
        attrs.emplace_back(name, tag.substr(open + 1, close - open - 1));
        i = close + 1;
    }
    return attrs;
}

// What a parse of one block found: its root element and the directives outside pattern bodies.
struct Scan {
    XML_Parser parser = nullptr;
    const std::string* text = nullptr;
    std::string rootTag;
    size_t rootStartTagEnd = 0;
    size_t rootEndTagStart = 0;
    bool rootEmpty = false; // <part/>
    std::vector<Directive> directives;
    int depth = 0;
    int openDirective = -1; // the include, pattern or use whose content is being read
    int openDepth = 0;
    // The first fault: its byte and reason.
    bool failed = false;
    size_t failByte = 0;
    std::string failReason;

    // Keeps the first fault by its byte; expandLines later turns the byte into a line and its
    // origin.
    void fail(size_t byte, const std::string& reason) {
        if (failed) return;
        failed = true;
        failByte = byte;
        failReason = reason;
        XML_StopParser(parser, XML_FALSE);
    }
};

bool isDirective(const char* tag) {
    return std::strcmp(tag, kIncludeTag) == 0 || std::strcmp(tag, kPatternTag) == 0 ||
           std::strcmp(tag, kUseTag) == 0;
}

void XMLCALL scanStart(void* user, const XML_Char* tag, const XML_Char**) {
    auto* scan = static_cast<Scan*>(user);
    const size_t at = size_t(XML_GetCurrentByteIndex(scan->parser));
    const size_t count = size_t(XML_GetCurrentByteCount(scan->parser));
    // The element's own depth, 0 for the root. scanEnd gets the same number back by decrementing
    // first.
    const int depth = scan->depth++;
    // The root is recorded and never taken as a directive, whatever its tag.
    if (depth == 0) {
        scan->rootTag = tag;
        scan->rootStartTagEnd = at + count;
        return;
    }
    if (scan->openDirective >= 0) {
        const Directive& open = scan->directives[size_t(scan->openDirective)];
        if (open.tag != kPatternTag)
            scan->fail(at, "<" + open.tag + "> holds no elements");
        else if (std::strcmp(tag, kPatternTag) == 0)
            scan->fail(at, "a pattern is not defined inside another");
        // An include or use inside a pattern is left unrecorded here. It is found when the
        // pattern's lines are expanded for a use, after its arguments have been filled in.
        return;
    }
    if (!isDirective(tag)) return;
    Directive d;
    d.tag = tag;
    d.start = at;
    d.startTagEnd = at + count;
    d.end = d.startTagEnd;
    // Taken from the text and not from expat's attribute list, where entities are already
    // replaced.
    d.attrs = rawAttributes(scan->text->substr(at, count));
    scan->directives.push_back(std::move(d));
    scan->openDirective = int(scan->directives.size()) - 1;
    scan->openDepth = depth;
}

void XMLCALL scanEnd(void* user, const XML_Char*) {
    auto* scan = static_cast<Scan*>(user);
    const int depth = --scan->depth;
    const size_t at = size_t(XML_GetCurrentByteIndex(scan->parser));
    const size_t count = size_t(XML_GetCurrentByteCount(scan->parser));
    if (depth == 0) {
        scan->rootEmpty = count == 0;
        scan->rootEndTagStart = count == 0 ? scan->rootStartTagEnd : at;
        return;
    }
    // The depth test tells the directive's own end from the ends of elements inside a pattern's
    // body.
    if (scan->openDirective >= 0 && depth == scan->openDepth) {
        Directive& d = scan->directives[size_t(scan->openDirective)];
        // An empty element reports its end with no bytes of its own.
        d.endTagStart = count == 0 ? d.startTagEnd : at;
        d.end = count == 0 ? d.startTagEnd : at + count;
        scan->openDirective = -1;
    }
}

// A tab counts as one, like a space, so this is a number of bytes and not a visual column.
size_t indentOf(const std::string& s) {
    size_t n = 0;
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
    return n;
}

bool isBlank(const std::string& s) {
    return indentOf(s) == s.size();
}

} // namespace

// Expands one source by recursion: expandLines copies plain lines and hands directives to include,
// use and define, and the first two call expandLines again on the lines they bring in. Patterns
// live in one table across files, so one defined in an included part can be used after that
// include. Failures are recorded in result_ and not returned, so callers must look there. An
// instance serves one run, as its tables and chains are not reset.
class Expander {
public:
    Expander(Expansion& out, const FileReader& read) : out_(out), read_(read) {}

    Result run(const std::string& path) {
        std::vector<Line> lines;
        const int file = readFile(path, lines);
        if (file < 0 || lines.empty()) {
            result_.ok = false;
            result_.reason = file < 0 ? "cannot read the file" : "the file is empty";
            result_.message = path + ": " + result_.reason;
            return result_;
        }
        std::vector<Line> emitted;
        // The source itself opens the chain, so a part that includes it is reported as a loop.
        includeChain_.push_back(normalise(path));
        // The source is emitted with its root element and its own indentation; -1 means no moving.
        expandLines(lines, false, false, -1, emitted);
        if (!result_.ok) return result_;
        out_.text.clear();
        out_.lines_.clear();
        // Text and origins grow together, one newline for each entry, so line k of the text
        // belongs to lines_[k - 1]. Expansion::where depends on that.
        for (const Line& l : emitted) {
            out_.text += l.text;
            out_.text += '\n';
            out_.lines_.push_back({l.file, l.line, l.context});
        }
        return result_;
    }

private:
    // Works on the spelling alone, without consulting the disk: "ui/../main.xml" becomes
    // "main.xml". Thus different spellings of a path compare equal in the include chain.
    static std::string normalise(const std::string& path) {
        return std::filesystem::path(path).lexically_normal().generic_string();
    }

    // Reads a file into lines; returns its index in the expansion's files, or -1.
    int readFile(const std::string& path, std::vector<Line>& lines) {
        std::string bytes;
        if (!read_(path, bytes)) return -1;
        const int file = int(out_.files.size());
        out_.files.push_back(path);
        long number = 1;
        size_t from = 0;
        while (from < bytes.size()) {
            size_t to = bytes.find('\n', from);
            if (to == std::string::npos) to = bytes.size();
            lines.push_back({bytes.substr(from, to - from), file, number++, -1});
            from = to + 1;
        }
        return file;
    }

    std::string where(const Line& l) const { return out_.where(l.file, l.line, l.context); }

    void fail(const Line& l, const std::string& reason) {
        if (!result_.ok) return;
        result_.ok = false;
        result_.line = l.line;
        result_.reason = reason;
        result_.message = where(l) + ": " + reason;
    }

    // Expands a block of lines into `emit`. `wrapped`: the lines are a pattern's body, parsed inside a
    // wrapper element. `isPart`: the lines are an included file whose <part> content is emitted.
    // `indent` (>= 0): the emitted lines are moved so that the least indented starts there.
    void expandLines(const std::vector<Line>& lines, bool wrapped, bool isPart, long indent,
                     std::vector<Line>& emit) {
        std::string text;
        std::vector<size_t> lineStart; // byte where each line of `lines` starts in `text`
        // A pattern's body may hold several elements side by side, while XML allows a single root;
        // the wrapper supplies it.
        if (wrapped) text = std::string("<") + kBlockTag + ">\n";
        for (const Line& l : lines) {
            // Taken after the wrapper's opening line, so these positions match the ones expat
            // reports. With a wrapper the first line starts at 15 and not at 0.
            lineStart.push_back(text.size());
            text += l.text;
            text += '\n';
        }
        if (wrapped) text += std::string("</") + kBlockTag + ">\n";
        // The line of `lines` holding a byte (the wrapper's lines count as the first and last).
        auto lineAt = [&](size_t byte) -> size_t {
            const auto it = std::upper_bound(lineStart.begin(), lineStart.end(), byte);
            if (it == lineStart.begin()) return 0;
            return std::min(size_t(it - lineStart.begin()) - 1, lines.size() - 1);
        };
        // A pattern whose tags stand on neighbouring lines has no body lines, so there is nothing
        // to emit. Leaving here also keeps lineAt from being called without lines.
        if (lines.empty()) return;

        Scan scan;
        scan.text = &text;
        scan.parser = XML_ParserCreate("UTF-8");
        XML_SetUserData(scan.parser, &scan);
        XML_SetElementHandler(scan.parser, scanStart, scanEnd);
        const bool parsed = XML_Parse(scan.parser, text.data(), int(text.size()), XML_TRUE) == XML_STATUS_OK;
        if (!parsed && !scan.failed)
            scan.fail(size_t(XML_GetCurrentByteIndex(scan.parser)),
                      XML_ErrorString(XML_GetErrorCode(scan.parser)));
        XML_ParserFree(scan.parser);
        // The byte is mapped to its line, and that line carries its origin, so an XML error inside
        // a pattern names the pattern's line and the use.
        if (scan.failed) return fail(lines[lineAt(scan.failByte)], scan.failReason);

        // A directive stands on lines of its own: only blanks before it and after it on its lines.
        auto ownsLines = [&](size_t start, size_t end, const std::string& what) {
            // end is exclusive, so the last byte of the stretch is end - 1. Using end itself could
            // land on the following line.
            const size_t first = lineAt(start), last = lineAt(end == 0 ? 0 : end - 1);
            const std::string before = text.substr(lineStart[first], start - lineStart[first]);
            const size_t lastEnd = lineStart[last] + lines[last].text.size();
            const std::string after = end <= lastEnd ? text.substr(end, lastEnd - end) : std::string();
            if (!isBlank(before) || !isBlank(after)) {
                fail(lines[first], what + " stands on lines of its own");
                return false;
            }
            return true;
        };

        size_t from = 0, to = lines.size(); // the lines emitted, [from, to)
        if (isPart) {
            if (scan.rootTag != kPartTag)
                return fail(lines[lineAt(scan.rootStartTagEnd - 1)],
                            "an included file holds one <part> element, not <" + scan.rootTag + ">");
            if (scan.rootEmpty) return;
            // The last "<" before the end of the start tag is the tag's own, since XML forbids a
            // raw "<" in attribute values.
            if (!ownsLines(text.rfind('<', scan.rootStartTagEnd - 1), scan.rootStartTagEnd, "<part>") ||
                !ownsLines(scan.rootEndTagStart, text.find('>', scan.rootEndTagStart) + 1, "</part>"))
                return;
            from = lineAt(scan.rootStartTagEnd - 1) + 1;
            to = lineAt(scan.rootEndTagStart);
        }

        long shift = 0;
        if (indent >= 0) {
            // One shift applies to the whole block, so lines keep their indentation relative to
            // each other. An include at column 8 of a part whose least indented line has 2 gives a
            // shift of 6, and a line at 4 moves to 10. Blank lines neither count nor move.
            size_t least = std::string::npos;
            for (size_t i = from; i < to; ++i)
                if (!isBlank(lines[i].text)) least = std::min(least, indentOf(lines[i].text));
            if (least != std::string::npos) shift = indent - long(least);
        }
        auto moved = [shift](Line l) {
            if (isBlank(l.text)) return l;
            if (shift > 0) l.text.insert(0, size_t(shift), ' ');
            // Removes blanks only: the shift is at most the least indent found, and no line here
            // has less than that.
            if (shift < 0) l.text.erase(0, size_t(-shift));
            return l;
        };

        // The directives are in text order, so a single index keeps pace with the lines.
        size_t next = 0; // the next directive
        // include, use and define return nothing, so the loop condition is what stops the
        // expansion after one of them fails.
        for (size_t i = from; i < to && result_.ok; ++i) {
            if (next < scan.directives.size() && lineAt(scan.directives[next].start) == i) {
                const Directive& d = scan.directives[next++];
                if (!ownsLines(d.start, d.end, "<" + d.tag + ">")) return;
                const size_t last = lineAt(d.end - 1);
                // The column where the directive would stand after this block's own move. Nested
                // parts and patterns therefore line up with their surroundings at whatever depth.
                const long at = long(indentOf(lines[i].text)) + shift;
                if (d.tag == kIncludeTag)
                    include(d, lines[i], at, emit);
                else if (d.tag == kUseTag)
                    use(d, lines[i], at, emit);
                else
                    define(d, lines, lineAt, ownsLines);
                // Continues after the directive's last line, so a pattern's body and tags spread
                // over several lines are not emitted as plain text.
                i = last;
                continue;
            }
            emit.push_back(moved(lines[i]));
        }
    }

    // The name of the argument whose "{$" stands at `open`; empty when no "}" closes it on its line.
    static std::string argumentAt(const std::string& text, size_t open) {
        const size_t from = open + std::strlen(kArgumentOpen);
        const size_t close = text.find(kArgumentClose, from);
        return close == std::string::npos ? std::string() : text.substr(from, close - from);
    }

    // found tells an absent attribute from an empty one, which the result alone cannot.
    static std::string attr(const Directive& d, const char* name, bool& found) {
        for (const auto& [n, v] : d.attrs)
            if (n == name) {
                found = true;
                return v;
            }
        found = false;
        return {};
    }

    void include(const Directive& d, const Line& at, long indent, std::vector<Line>& emit) {
        bool found = false;
        const std::string part = attr(d, kIncludePartAttr, found);
        if (!found || part.empty() || d.attrs.size() != 1)
            return fail(at, std::string("<include> takes one attribute, \"") + kIncludePartAttr + "\"");
        // The path is relative to the file in which the include was written. For an include inside
        // a pattern that is the file defining the pattern, not the one using it, because lines
        // keep their file when a pattern is used.
        const std::filesystem::path dir = std::filesystem::path(out_.files[size_t(at.file)]).parent_path();
        const std::string path = (dir / part).generic_string();
        const std::string key = normalise(path);
        // Tested before reading, which is what ends the recursion. If a.xml includes b.xml and
        // b.xml includes a.xml, the message shows a.xml -> b.xml -> a.xml.
        const auto loop = std::find(includeChain_.begin(), includeChain_.end(), key);
        if (loop != includeChain_.end()) {
            std::string chain;
            for (auto it = loop; it != includeChain_.end(); ++it) chain += *it + " -> ";
            return fail(at, "the include of \"" + part + "\" loops: " + chain + key);
        }
        std::vector<Line> lines;
        const int file = readFile(path, lines);
        if (file >= 0 && lines.empty()) return fail(at, "included part \"" + part + "\" is empty");
        if (file < 0) return fail(at, "included part \"" + part + "\" is not found (" + path + ")");
        // The chain lists the files being expanded at this moment. Popping afterwards lets the
        // same part be included again further on, since that is no loop.
        includeChain_.push_back(key);
        expandLines(lines, false, true, indent, emit);
        includeChain_.pop_back();
    }

    // A template because lineAt and ownsLines are lambdas local to expandLines. The pattern is
    // stored only after all checks have passed, and use relies on them.
    template <class LineAt, class OwnsLines>
    void define(const Directive& d, const std::vector<Line>& lines, LineAt lineAt, OwnsLines ownsLines) {
        const Line& at = lines[lineAt(d.start)];
        bool hasName = false, hasArgs = false;
        const std::string name = attr(d, kPatternNameAttr, hasName);
        const std::string args = attr(d, kPatternArgsAttr, hasArgs);
        if (!hasName || name.empty()) return fail(at, "a pattern needs a non-empty \"name\"");
        // XML forbids repeating an attribute in a tag, so comparing the count is enough to detect
        // a foreign one.
        if (d.attrs.size() != size_t(1 + (hasArgs ? 1 : 0)))
            return fail(at, "a pattern takes only \"name\" and \"args\"");
        // Names are shared by the source and its parts. It follows that a part defining a pattern
        // cannot be included a second time.
        if (patterns_.count(name) != 0)
            return fail(at, "pattern \"" + name + "\" is defined twice (first at " +
                                where(patterns_[name].at) + ")");
        // True for both <pattern .../> and <pattern ...></pattern>, where no byte lies between the
        // tags.
        if (d.endTagStart == d.startTagEnd) return fail(at, "pattern \"" + name + "\" is empty");
        if (!ownsLines(d.start, d.startTagEnd, "<pattern>") || !ownsLines(d.endTagStart, d.end, "</pattern>"))
            return;
        Pattern p;
        p.at = at;
        const size_t first = lineAt(d.startTagEnd - 1) + 1, last = lineAt(d.endTagStart);
        p.body.assign(lines.begin() + long(first), lines.begin() + long(last));
        std::istringstream names(args);
        std::vector<std::string> declared; // in the order written
        for (std::string arg; names >> arg;) {
            // Extraction with >> yields no empty word, so arg[0] exists. The casts matter because
            // the character functions are undefined for negative values, which UTF-8 bytes can be
            // as plain char.
            const bool named = std::isalpha(static_cast<unsigned char>(arg[0])) &&
                               std::all_of(arg.begin(), arg.end(), [](char c) {
                                   return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                               });
            if (!named)
                return fail(at, "argument name \"" + arg +
                                    "\" is not a letter then letters, digits, \"-\" or \"_\"");
            if (!p.args.insert(arg).second) return fail(at, "argument \"" + arg + "\" is named twice");
            declared.push_back(arg);
        }
        // The lines use declared arguments only, each in its own form: a misspelt one, or one written
        // without its "$" (which would reach the document as a reference to an attribute), is refused
        // where it is written.
        for (const Line& l : p.body) {
            for (size_t open = l.text.find(kArgumentOpen); open != std::string::npos;
                 open = l.text.find(kArgumentOpen, open + 1)) {
                const std::string arg = argumentAt(l.text, open);
                if (arg.empty())
                    return fail(l, std::string("\"") + kArgumentOpen + "\" opens no argument: write \"" +
                                       kArgumentOpen + "name" + kArgumentClose + "\"");
                if (p.args.count(arg) == 0)
                    return fail(l, "pattern \"" + name + "\" has no argument \"" + arg +
                                       "\" (\"args\" declares " +
                                       (args.empty() ? std::string("none") : "\"" + args + "\"") + ")");
            }
            // Only the names this pattern declares are refused in the form without "$". Another
            // "{name}" belongs to the document and passes through.
            for (const std::string& arg : declared)
                if (l.text.find("{" + arg + kArgumentClose) != std::string::npos)
                    return fail(l, "\"{" + arg + "}\" is no argument: pattern \"" + name + "\" writes it \"" +
                                       kArgumentOpen + arg + kArgumentClose + "\"");
        }
        std::string body;
        for (const Line& l : p.body) body += l.text + "\n";
        // Makes sure that a value given in a use ends up somewhere in the lines.
        for (const std::string& arg : declared)
            if (body.find(kArgumentOpen + arg + kArgumentClose) == std::string::npos)
                return fail(at, "argument \"" + arg + "\" of pattern \"" + name + "\" is unused");
        patterns_.emplace(name, std::move(p));
    }

    // Fills the arguments into a copy of the pattern's lines and expands the result as a block of
    // its own. Filling comes before the scan, so a use inside the pattern may pass an argument on:
    // text="{$title}" reaches the inner pattern as the outer value.
    void use(const Directive& d, const Line& at, long indent, std::vector<Line>& emit) {
        bool found = false;
        const std::string name = attr(d, kUsePatternAttr, found);
        if (!found || name.empty()) return fail(at, "<use> needs a \"pattern\"");
        const auto it = patterns_.find(name);
        if (it == patterns_.end())
            return fail(at, "unknown pattern \"" + name + "\" (a pattern is defined before its use)");
        const Pattern& p = it->second;
        // Looks at all uses now open, so it also catches a pattern that comes back to itself
        // through another one.
        if (std::find(useChain_.begin(), useChain_.end(), name) != useChain_.end())
            return fail(at, "pattern \"" + name + "\" uses itself");
        std::map<std::string, std::string> values;
        for (const auto& [arg, value] : d.attrs) {
            if (arg == kUsePatternAttr) continue;
            if (p.args.count(arg) == 0)
                return fail(at, "argument \"" + arg + "\" is unused: pattern \"" + name +
                                    "\" takes no such argument");
            values[arg] = value;
        }
        // Together with the loop above this makes values hold exactly the declared arguments, so
        // the lookup during replacement does not create empty entries.
        for (const std::string& arg : p.args)
            if (values.count(arg) == 0)
                return fail(at, "pattern \"" + name + "\" needs the argument \"" + arg + "\"");

        // Lines of the pattern, their place kept, marked with the use they stand for.
        const int context = out_.addContext(name, at.file, at.line, at.context);
        // A copy, because the stored pattern must keep its "{$...}" for later uses.
        std::vector<Line> body = p.body;
        for (Line& l : body) {
            l.context = context;
            // One pass: a value is not searched again, so a value holding "{$name}" stays as written.
            // Every argument of the lines is declared and given (checked where it is defined and here).
            std::string text;
            size_t from = 0;
            for (size_t open = l.text.find(kArgumentOpen); open != std::string::npos;
                 open = l.text.find(kArgumentOpen, from)) {
                const std::string arg = argumentAt(l.text, open);
                text += l.text.substr(from, open - from) + values[arg];
                // Skips "{$", the name and "}". In <a t="{$title}"/> the argument opens at 6, so
                // from becomes 6 + 2 + 5 + 1 = 14, the closing quote. The text before and the
                // value have been added by then.
                from = open + std::strlen(kArgumentOpen) + arg.size() + 1;
            }
            l.text = text + l.text.substr(std::min(from, l.text.size()));
        }
        useChain_.push_back(name);
        expandLines(body, true, false, indent, emit);
        useChain_.pop_back();
    }

    // The body keeps its arguments unreplaced, and its lines keep the place where they were
    // written. at is the line of the definition, named when a second one is refused.
    struct Pattern {
        Line at;
        std::set<std::string> args;
        std::vector<Line> body;
    };

    Expansion& out_;
    // A reference, so the caller's reader must live until run returns.
    const FileReader& read_;
    Result result_;
    std::map<std::string, Pattern> patterns_;
    std::vector<std::string> includeChain_;
    // Names of the patterns being written out at this moment, innermost last; the counterpart of
    // includeChain_ for uses.
    std::vector<std::string> useChain_;
};

bool readFileBytes(const std::string& path, std::string& bytes) {
    // Binary mode keeps the bytes as they are on disk, without line end translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string Expansion::where(int file, long line, int context) const {
    std::string s =
        (file >= 0 && size_t(file) < files.size() ? files[size_t(file)] : "?") + ":" + std::to_string(line);
    // The stored context text brings its own leading space and brackets, so it is appended
    // directly.
    if (context >= 0) s += contexts_[size_t(context)];
    return s;
}

std::string Expansion::where(long expandedLine) const {
    if (expandedLine < 1 || size_t(expandedLine) > lines_.size()) {
        // Past the last line (the parser's end of input): the last line's place.
        if (lines_.empty()) return files.empty() ? "?" : files.front() + ":1";
        const Origin& o = lines_.back();
        return where(o.file, o.line, o.context);
    }
    const Origin& o = lines_[size_t(expandedLine) - 1];
    return where(o.file, o.line, o.context);
}

int Expansion::addContext(const std::string& pattern, int file, long line, int context) {
    // The place of the use is written out in full now, including the context it stood in, so one
    // index is enough for a chain of nested uses. Entries are only appended, which keeps the
    // indexes held by lines valid.
    contexts_.push_back(" (in pattern \"" + pattern + "\" used at " + where(file, line, context) + ")");
    return int(contexts_.size()) - 1;
}

Result expandSource(const std::string& path, Expansion& out, const FileReader& read) {
    // Clears what an earlier expansion left behind, because the Expander appends to files and
    // contexts.
    out = Expansion();
    return Expander(out, read).run(path);
}

Result compileSource(const std::string& path, std::vector<uint8_t>& out, Expansion& expansion,
                     const FileReader& read) {
    Result r = expandSource(path, expansion, read);
    if (!r.ok) return r;
    r = compileDocument(expansion.text, path, out);
    // The compiler counts lines in the expanded text, so its message is rebuilt with the place
    // where that line was written. r.line keeps the number in the expanded text. Errors of the
    // expansion itself return earlier, as they already name the original place.
    if (!r.ok && r.line > 0) r.message = expansion.where(r.line) + ": " + r.reason;
    return r;
}

} // namespace qeldoc
