// Compiler and dumper of the framework's compiled documents.
//
// A readable XML source becomes the binary form the loader reads in place:
//   uint32_t string count N, uint32_t pool size (offset table included), N x int32_t offsets (relative to the
//   offset table), the NUL-terminated UTF-8 strings sorted by their bytes, then the node data:
//   uint16_t root tag index, uint16_t root name index (both 0, the empty string) and the root node.
// String indexes count in order of first use. A node is kind 0 (element: attributes, children)
// or kind 1 (run-time template: root-tag index, uint32_t body size, body = uint16_t tag, uint16_t name 0,
// root node).
//
// Source conventions: the document element's attributes and children are the root's; every other
// element is a child whose tag is the element name and whose name is its "name" attribute (required,
// non-empty, without "." or "#"). A child with the tag "template" holds exactly one element, the
// template's root: its element name is the root tag, its attributes and children the root's.
//
// Expansion, before compiling: a source may be split into parts and write repeated blocks once.
// It works on whole lines, so the expanded document keeps the source's layout line for line:
//   <include part="UserInterface/keyboards.xml"/>
//       the lines of that file (relative to the including file) between its <part> and </part>, moved
//       so that the least indented stands where the include stands; a part may include others.
//   <pattern name="knob-column" args="knob title">  ...lines using {$knob} and {$title}...  </pattern>
//       defines a pattern (no lines of its own in the expanded document); its lines use every argument
//       it declares and no other ("{$titel}" is refused where it is written). An argument has a form of
//       its own: "{name}" without "$" is the document's own (a binding, an attribute filled at run time)
//       and stays as written.
//   <use pattern="knob-column" knob="recgain" title="Rec Gain"/>
//       the pattern's lines with each "{$arg}" replaced by the value as written, placed like a part; a
//       pattern is defined before its use, gets every argument it declares and no other, and may use
//       other patterns.
// Each of these stands on lines of its own. Errors name the file and line where the fault was written
// (for a line of a pattern: the pattern's line and the use that placed it).
//
// Checks of the compiled tree, beside its form: an attribute holding "{$" (an argument outside any
// pattern), and a state condition ("if" of "ui:state-data") that names no "ui:param-bridge" of the
// document by its full name, are refused with their line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qeldoc {

// A pattern's argument in its lines: "{$name}".
inline constexpr const char* kArgumentOpen = "{$";
inline constexpr char kArgumentClose = '}';

struct Result {
    bool ok = true;
    std::string message; // "file:line: reason" on failure
    long line = 0;       // the line of the fault in the text given (0: none)
    std::string reason;  // the message without its place
};

// The expanded text of a source and the place each of its lines was written.
class Expansion {
public:
    std::string text;               // the expanded document, every line ending in "\n"
    std::vector<std::string> files; // every file read, the source first

    // "file:line" of a line of `text` (1-based), followed for a pattern's line by
    // ` (in pattern "name" used at file:line)`.
    std::string where(long expandedLine) const;

private:
    friend class Expander;
    struct Origin {
        int file;
        long line;
        int context;
    };
    std::string where(int file, long line, int context) const;
    int addContext(const std::string& pattern, int file, long line, int context);

    std::vector<Origin> lines_;
    std::vector<std::string> contexts_;
};

// Reads a whole file; false when it cannot be read.
using FileReader = std::function<bool(const std::string& path, std::string& bytes)>;
bool readFileBytes(const std::string& path, std::string& bytes);

// Expands the source at `path` and the parts it includes, read by `read`.
Result expandSource(const std::string& path, Expansion& out, const FileReader& read = readFileBytes);

// Expands the source at `path` and compiles the result; the compiler's errors name the line of the
// source or part where the faulty line was written.
Result compileSource(const std::string& path, std::vector<uint8_t>& out, Expansion& expansion,
                     const FileReader& read = readFileBytes);

// Compiles XML source text; `sourceName` names the source in messages.
Result compileDocument(const std::string& xml, const std::string& sourceName, std::vector<uint8_t>& out);

// Prints a compiled document back as XML source that compiles to the same bytes.
Result dumpDocument(const std::vector<uint8_t>& data, std::string& xml);

} // namespace qeldoc
