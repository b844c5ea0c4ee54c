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
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qeldoc {

struct Result {
    bool ok = true;
    std::string message; // "file:line: reason" on failure
};

// Compiles XML source text; `sourceName` names the source in messages.
Result compileDocument(const std::string& xml, const std::string& sourceName, std::vector<uint8_t>& out);

// Prints a compiled document back as XML source that compiles to the same bytes.
Result dumpDocument(const std::vector<uint8_t>& data, std::string& xml);

} // namespace qeldoc
