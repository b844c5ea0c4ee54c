/*
 * Turns XML text into the binary document form and prints that form back as XML. Compiling runs in
 * three stages that must keep their order: expat callbacks build a Node tree and refuse malformed
 * structure, the Checker walks that tree for leftover pattern arguments and unmatched state
 * conditions, and the Writer encodes it. The Writer relies on the earlier stages, for instance on
 * a template having exactly one child. Failures travel as a Result that keeps the first fault
 * found, and the output vector is filled only once everything has succeeded. The Reader goes the
 * opposite way and treats its bytes as possibly damaged.
 */
#include "DocCompiler.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace qeldoc {
namespace {

constexpr const char* kTemplateTag = "template";
constexpr const char* kNameAttr = "name";
constexpr size_t kMaxU16 = 65535;
// What the user interface's state switch reads from a document: its conditions name parameter bridges.
constexpr const char* kStateSwitchTag = "ui:state-switch";
constexpr const char* kStateDataTag = "ui:state-data";
constexpr const char* kParamBridgeTag = "ui:param-bridge";
constexpr const char* kIfAttr = "if";
constexpr const char* kBridgeAttr = "bridge";
constexpr const char* kIsSimpleValueAttr = "is-simple-value";
// Stands in for a bridge name when a switch has is-simple-value set to "true". checkNode accepts
// it without looking for a bridge of that name.
constexpr const char* kSimpleValueName = "*simple-value*";

// Line and reason are also kept apart from the message, because compileSource rebuilds the message
// with the place where an expanded line was written.
Result failure(const std::string& sourceName, long line, const std::string& reason) {
    Result r;
    r.ok = false;
    r.line = line;
    r.reason = reason;
    r.message = sourceName + ":" + std::to_string(line) + ": " + reason;
    return r;
}

// Children are held through unique_ptr, so a Node keeps its address while its parent's vector
// grows. The parse stack depends on this, as it holds raw pointers into the tree.
struct Node {
    std::string tag;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::unique_ptr<Node>> children;
    long line = 0;
};

struct ParseState {
    std::string sourceName;
    XML_Parser parser = nullptr;
    std::unique_ptr<Node> root;
    // The open elements, innermost last. The pointers own nothing; the tree under root does.
    std::vector<Node*> stack;
    Result result;

    // Keeps the first fault. expat may still deliver a few callbacks after a stop, so handlers go
    // on running with a failed result and must leave the stack in order.
    void fail(long line, const std::string& reason) {
        if (!result.ok) return;
        result = failure(sourceName, line, reason);
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* user, const XML_Char* tag, const XML_Char** attrs) {
    auto* st = static_cast<ParseState*>(user);
    auto node = std::make_unique<Node>();
    node->tag = tag;
    node->line = long(XML_GetCurrentLineNumber(st->parser));
    bool hasName = false;
    for (int i = 0; attrs[i]; i += 2) {
        // The document element has no stored name, so a "name" on it stays an ordinary attribute.
        // On other elements it moves to node->name and out of attrs.
        if (!st->stack.empty() && std::strcmp(attrs[i], kNameAttr) == 0) {
            node->name = attrs[i + 1];
            hasName = true;
        } else {
            node->attrs.emplace_back(attrs[i], attrs[i + 1]);
        }
    }
    if (!st->stack.empty()) {
        Node* parent = st->stack.back();
        // The document element does not count as a template even if its tag is "template", so its
        // children still need names.
        const bool parentIsTemplate = parent != st->root.get() && parent->tag == kTemplateTag;
        if (parentIsTemplate) {
            // The template's root: its name is not stored (index 0).
            if (!parent->children.empty()) st->fail(node->line, "a template holds exactly one root element");
            if (hasName) st->fail(node->line, "a template's root element takes no name");
        } else if (!hasName || node->name.empty()) {
            st->fail(node->line, "element <" + node->tag + "> needs a non-empty \"name\"");
        } else if (node->name.find_first_of(".#") != std::string::npos) {
            st->fail(node->line, "name \"" + node->name + "\" must not contain \".\" or \"#\"");
        }
        if (node->tag.empty()) st->fail(node->line, "empty tag");
        if (node->tag == kTemplateTag && !node->attrs.empty())
            st->fail(node->line, "a template takes only a \"name\"");
        // The node is linked and pushed even after a fail above, because onEnd pops
        // unconditionally and needs a matching entry.
        Node* raw = node.get();
        parent->children.push_back(std::move(node));
        st->stack.push_back(raw);
    } else {
        st->root = std::move(node);
        st->stack.push_back(st->root.get());
    }
}

void XMLCALL onEnd(void* user, const XML_Char*) {
    auto* st = static_cast<ParseState*>(user);
    Node* node = st->stack.back();
    // A second child is already refused in onStart, so this catches the template with no child.
    // writeElement takes children.front() without asking and depends on it.
    if (node != st->root.get() && node->tag == kTemplateTag && node->children.size() != 1)
        st->fail(node->line, "a template holds exactly one root element");
    st->stack.pop_back();
}

// Indentation and line breaks between elements arrive here too, so the four XML white space
// characters pass. The text is not NUL-terminated, hence the loop by length.
void XMLCALL onText(void* user, const XML_Char* text, int len) {
    auto* st = static_cast<ParseState*>(user);
    for (int i = 0; i < len; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            st->fail(long(XML_GetCurrentLineNumber(st->parser)), "text content is not part of a document");
            return;
        }
    }
}

std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The pieces of a text between separators, empty pieces dropped.
std::vector<std::string> pieces(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t from = 0;
    // The bound includes text.size() so that a trailing separator ends the loop normally. For
    // "a||b" split at "|", from goes 0, 2, 3, 5 and the pieces are "a" and "b".
    while (from <= text.size()) {
        const size_t to = std::min(text.find(separator, from), text.size());
        if (to > from) out.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

// The names the conditions of a state's "if" look their parameters up by, as the state switch parses
// them; a condition without a name uses the switch's default bridge (empty: none). Conditions the
// switch refuses itself (a bad syntax, no default bridge) give no name.
std::vector<std::string> conditionNames(const std::string& text, const std::string& defaultBridge) {
    std::vector<std::string> names;
    for (const std::string& group : pieces(text, '|')) {
        for (const std::string& condition : pieces(group, '&')) {
            // Traced for "mode[1]!=a": the parts are "mode[1]!" and "a", the "!" goes first, then
            // the index from "[" on, which leaves "mode". A condition "b" has a single part, so it
            // is a bare value and takes the default bridge. Three or more parts give no name.
            const std::vector<std::string> parts = pieces(condition, '=');
            std::string name = parts.size() == 2 ? trimmed(parts[0]) : std::string();
            if (parts.size() == 1) name = defaultBridge;
            if (!name.empty() && name.back() == '!') name = trimmed(name.substr(0, name.size() - 1));
            const size_t open = name.find('[');
            if (open != std::string::npos && name.find(']', open) != std::string::npos)
                name = trimmed(name.substr(0, open));
            if (!name.empty()) names.push_back(name);
        }
    }
    return names;
}

// Checks what the expansion and the state switch would otherwise let pass silently: a pattern's
// argument ("{$name}") left outside any pattern, and a state condition that names no parameter bridge of
// the document by its full name (the switch finds a condition's parameter only by that name, and skips a
// condition that finds none, so that its group holds whatever the parameter's value).
class Checker {
public:
    explicit Checker(const std::string& sourceName) : sourceName_(sourceName) {}

    Result check(const Node& root) {
        // Bridges are gathered from the whole tree first, since a condition may name a bridge that
        // stands later in the document.
        collectBridges(root, "", false);
        checkNode(root, "");
        return result_;
    }

private:
    // The path joins names with dots from below the root: a bridge "gain" inside "panel" is stored
    // as "panel.gain". The root adds nothing to it. Names cannot contain a dot themselves, so a
    // path has one reading.
    void collectBridges(const Node& node, const std::string& path, bool inTemplate) {
        if (node.tag == kParamBridgeTag && !inTemplate) bridges_.insert(path);
        for (const auto& child : node.children) {
            // The objects of a run-time template are named where it is made.
            const bool templ = inTemplate || child->tag == kTemplateTag;
            collectBridges(*child, path.empty() ? child->name : path + "." + child->name, templ);
        }
    }

    // An absent attribute and an empty one both give an empty string, and the callers treat them
    // alike.
    static std::string attr(const Node& node, const char* name) {
        for (const auto& [key, value] : node.attrs)
            if (key == name) return value;
        return {};
    }

    // Walks parents before children and stops at the first fault. defaultBridge is the one of the
    // nearest enclosing switch, handed down through whatever elements stand between the switch and
    // its states.
    void checkNode(const Node& node, const std::string& defaultBridge) {
        if (!result_.ok) return;
        auto outsidePattern = [&](const std::string& key, const std::string& value) {
            const size_t at = value.find(kArgumentOpen);
            if (at == std::string::npos) return false;
            const size_t close = value.find(kArgumentClose, at);
            // Quotes just the argument: in "x{$knob}y" it starts at 1 and closes at 7, so 7
            // characters are taken. Without a closing brace the count is npos and the rest of the
            // value is quoted.
            fail(node.line, "\"" + value.substr(at, close == std::string::npos ? close : close - at + 1) +
                                "\" in \"" + key + "\" is a pattern's argument outside any pattern");
            return true;
        };
        if (outsidePattern(kNameAttr, node.name)) return;
        for (const auto& [key, value] : node.attrs)
            if (outsidePattern(key, value)) return;
        std::string bridge = defaultBridge;
        if (node.tag == kStateSwitchTag) {
            // A nested switch replaces the inherited bridge even when it names none, so the outer
            // switch's default does not leak into its states. An explicit bridge wins over
            // is-simple-value.
            bridge = attr(node, kBridgeAttr);
            if (bridge.empty() && attr(node, kIsSimpleValueAttr) == "true") bridge = kSimpleValueName;
        }
        if (node.tag == kStateDataTag) {
            for (const std::string& name : conditionNames(attr(node, kIfAttr), bridge)) {
                if (name == kSimpleValueName || bridges_.count(name) != 0) continue;
                return fail(node.line, "the condition on \"" + name +
                                           "\" names no parameter bridge of the document by its full name");
            }
        }
        for (const auto& child : node.children) checkNode(*child, bridge);
    }

    void fail(long line, const std::string& reason) {
        if (result_.ok) result_ = failure(sourceName_, line, reason);
    }

    std::string sourceName_;
    std::set<std::string> bridges_;
    Result result_;
};

// Node data goes to nodes_ while strings are numbered on the way, and write puts the string table
// in front at the end, when its size is known. An instance serves one document, as its tables are
// not reset.
class Writer {
public:
    explicit Writer(const std::string& sourceName) : sourceName_(sourceName) {}

    Result write(const Node& root, std::vector<uint8_t>& out) {
        // The empty string is interned before all others and so gets index 0, which the root's tag
        // and name fields must hold. The source's root tag is therefore not stored.
        intern("", 0);
        putU16(intern("", 0));
        putU16(intern("", 0));
        writeElement(root);
        // After an overflow, intern hands out 0 and the walk may go on, so nodes_ can hold wrong
        // indexes by now. Returning here discards them and leaves out as the caller gave it.
        if (!result_.ok) return result_;

        // Strings laid out sorted by their bytes; offsets by index (order of first use).
        const uint32_t n = uint32_t(strings_.size());
        std::vector<uint32_t> order(n);
        for (uint32_t i = 0; i < n; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            // Comparing one byte beyond the shorter length takes in its terminating NUL, so a
            // prefix sorts first: "ab" before "abc". The strings are distinct and XML text holds
            // no NUL, so two different entries do not compare equal.
            return std::memcmp(strings_[a].data(), strings_[b].data(),
                               std::min(strings_[a].size(), strings_[b].size()) + 1) < 0;
        });
        std::vector<int32_t> offsets(n);
        std::vector<uint8_t> pool;
        for (uint32_t idx : order) {
            // Offsets count from the start of the offset table, hence the 4 * n. With "", "a" and
            // "bc" the table takes 12 bytes, the offsets are 12, 13 and 15, and the stored pool
            // size is 18.
            offsets[idx] = int32_t(4 * n + pool.size());
            pool.insert(pool.end(), strings_[idx].begin(), strings_[idx].end());
            pool.push_back(0);
        }
        out.clear();
        appendU32(out, n);
        appendU32(out, uint32_t(4 * n + pool.size()));
        for (int32_t off : offsets) appendU32(out, uint32_t(off));
        out.insert(out.end(), pool.begin(), pool.end());
        out.insert(out.end(), nodes_.begin(), nodes_.end());
        return result_;
    }

private:
    // Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    static void appendU32(std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    }
    void putU8(uint8_t x) { nodes_.push_back(x); }
    // Higher bits are dropped silently, so callers must stay within 16 bits: writeElement checks
    // its counts and intern limits the indexes.
    void putU16(uint32_t x) {
        nodes_.push_back(uint8_t(x));
        nodes_.push_back(uint8_t(x >> 8));
    }
    void putU32(uint32_t x) { appendU32(nodes_, x); }

    // Returns the string's index, adding it at first use. The numbering therefore follows the
    // order of the calls, and reordering them in the write methods changes the compiled bytes. The
    // highest index given out is 65534.
    uint32_t intern(const std::string& s, long line) {
        auto it = index_.find(s);
        if (it != index_.end()) return it->second;
        if (strings_.size() >= kMaxU16) {
            fail(line, "more than 65,535 distinct strings");
            return 0;
        }
        const uint32_t idx = uint32_t(strings_.size());
        strings_.push_back(s);
        index_.emplace(s, idx);
        return idx;
    }

    void fail(long line, const std::string& reason) {
        if (!result_.ok) return;
        result_ = failure(sourceName_, line, reason);
    }

    // Writes a node from its kind byte on. Its tag and name come before that byte and are written
    // by whoever places the node: the parent element, writeTemplate or write.
    void writeElement(const Node& node) {
        if (node.attrs.size() > kMaxU16) return fail(node.line, "more than 65,535 attributes");
        if (node.children.size() > kMaxU16) return fail(node.line, "more than 65,535 children");
        putU8(0);
        putU16(uint32_t(node.attrs.size()));
        for (const auto& [name, value] : node.attrs) {
            putU16(intern(name, node.line));
            putU16(intern(value, node.line));
        }
        putU16(uint32_t(node.children.size()));
        for (const auto& child : node.children) {
            putU16(intern(child->tag, child->line));
            putU16(intern(child->name, child->line));
            if (child->tag == kTemplateTag)
                writeTemplate(*child->children.front());
            else
                writeElement(*child);
        }
    }

    // The root tag index is written twice, once ahead of the size and once as the start of the
    // body, so it can be read without entering the body.
    void writeTemplate(const Node& body) {
        putU8(1);
        const uint32_t tagIndex = intern(body.tag, body.line);
        putU16(tagIndex);
        const size_t sizeAt = nodes_.size();
        // Holds the place of the body size, patched below by position because nodes_ may
        // reallocate meanwhile. The size leaves out its own field: a root without attributes or
        // children gives 2 + 2 + 1 + 2 + 2 = 9.
        putU32(0);
        const size_t bodyStart = nodes_.size();
        putU16(tagIndex);
        putU16(intern("", body.line));
        writeElement(body);
        const uint32_t size = uint32_t(nodes_.size() - bodyStart);
        for (int i = 0; i < 4; ++i) nodes_[sizeAt + i] = uint8_t(size >> (8 * i));
    }

    std::string sourceName_;
    std::vector<std::string> strings_;
    std::map<std::string, uint32_t> index_;
    std::vector<uint8_t> nodes_;
    Result result_;
};

// Bounds-checked reader of a compiled document for the dumper.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& data) : data_(data) {}

    Result dump(std::string& xml) {
        uint32_t count = 0, poolSize = 0;
        if (!readU32(count) || !readU32(poolSize)) return bad("header is cut short");
        // The product is taken in 64 bits so that a huge count cannot wrap. Passing this also
        // means the offset table lies inside the data, so the readU32 in the loop below cannot run
        // out of bytes.
        if (uint64_t(count) * 4 > poolSize || poolSize > data_.size() - pos_)
            return bad("string pool does not fit");
        const size_t poolStart = pos_;
        strings_.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t off = 0;
            readU32(off);
            if (off < 4 * count || off >= poolSize) return bad("string offset out of range");
            const char* s = reinterpret_cast<const char*>(data_.data() + poolStart + off);
            const size_t maxLen = poolSize - off;
            // Searches no further than the pool's end; reaching maxLen means no NUL was found
            // there.
            const size_t len = strnlen(s, maxLen);
            if (len == maxLen) return bad("string without terminator");
            strings_[i].assign(s, len);
        }
        pos_ = poolStart + poolSize;
        uint32_t tag = 0, name = 0;
        // Both indexes are read just to move past them. The root is printed as "document", which
        // costs nothing on recompiling because compileDocument does not store that tag.
        if (!readU16(tag) || !readU16(name)) return bad("root header is cut short");
        xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        if (!node("document", "", 0, xml, true)) return result_.ok ? bad("node data is damaged") : result_;
        if (pos_ != data_.size()) return bad("bytes left after the root node");
        return result_;
    }

private:
    Result bad(const std::string& why) {
        result_.ok = false;
        result_.message = "compiled document: " + why + " (at byte " + std::to_string(pos_) + ")";
        return result_;
    }
    // Subtracting instead of adding keeps a large n from overflowing. It needs pos_ <=
    // data_.size(), which holds because pos_ moves only after a successful check.
    bool take(size_t n) { return n <= data_.size() - pos_; }
    bool readU8(uint32_t& x) {
        if (!take(1)) return false;
        x = data_[pos_++];
        return true;
    }
    bool readU16(uint32_t& x) {
        if (!take(2)) return false;
        x = data_[pos_] | (data_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool readU32(uint32_t& x) {
        if (!take(4)) return false;
        x = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
            uint32_t(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }
    bool str(uint32_t idx, std::string& s) {
        if (idx >= strings_.size()) return false;
        s = strings_[idx];
        return true;
    }

    static std::string escape(const std::string& s) {
        std::string r;
        for (unsigned char c : s) {
            switch (c) {
            case '&':
                r += "&amp;";
                break;
            case '<':
                r += "&lt;";
                break;
            case '>':
                r += "&gt;";
                break;
            case '"':
                r += "&quot;";
                break;
            default:
                // Control characters become references such as "&#10;", since a parser turns a
                // literal line break in an attribute into a space. The unsigned type keeps UTF-8
                // bytes from 0x80 up out of this branch.
                if (c < 0x20)
                    r += "&#" + std::to_string(int(c)) + ";";
                else
                    r += char(c);
            }
        }
        return r;
    }

    // Writes one element node (kind 0) as <tag name=...>; `depth` guards against hostile nesting.
    bool node(const std::string& tag, const std::string& name, int depth, std::string& xml, bool isRoot) {
        if (depth > 1000) return false;
        uint32_t kind = 0;
        if (!readU8(kind) || kind != 0) return false;
        const std::string indent(size_t(depth) * 2, ' ');
        xml += indent + "<" + tag;
        if (!isRoot && !name.empty()) xml += " name=\"" + escape(name) + "\"";
        uint32_t attrCount = 0;
        if (!readU16(attrCount)) return false;
        for (uint32_t i = 0; i < attrCount; ++i) {
            uint32_t a = 0, v = 0;
            std::string an, av;
            if (!readU16(a) || !readU16(v) || !str(a, an) || !str(v, av)) return false;
            xml += " " + an + "=\"" + escape(av) + "\"";
        }
        uint32_t childCount = 0;
        if (!readU16(childCount)) return false;
        if (childCount == 0) {
            xml += "/>\n";
            return true;
        }
        xml += ">\n";
        for (uint32_t i = 0; i < childCount; ++i) {
            uint32_t t = 0, n = 0;
            std::string ct, cn;
            if (!readU16(t) || !readU16(n) || !str(t, ct) || !str(n, cn)) return false;
            if (!take(1)) return false;
            // Looks at the kind byte without consuming it, because node and templ each read it
            // themselves.
            if (data_[pos_] != 0) {
                if (!templ(cn, depth + 1, xml)) return false;
            } else if (!node(ct, cn, depth + 1, xml, false)) {
                return false;
            }
        }
        xml += indent + "</" + tag + ">\n";
        return true;
    }

    // The body must end exactly where its stored size says, otherwise the data counts as damaged.
    // The inner root is printed as a root, without a name, since onStart refuses one there.
    bool templ(const std::string& name, int depth, std::string& xml) {
        uint32_t kind = 0, rootTag = 0, size = 0, tag = 0, rootName = 0;
        if (!readU8(kind) || !readU16(rootTag) || !readU32(size) || !take(size)) return false;
        const size_t end = pos_ + size;
        std::string tagText;
        if (!readU16(tag) || !readU16(rootName) || !str(tag, tagText)) return false;
        const std::string indent(size_t(depth) * 2, ' ');
        xml += indent + "<template name=\"" + escape(name) + "\">\n";
        if (!node(tagText, "", depth + 1, xml, true)) return false;
        if (pos_ != end) return false;
        xml += indent + "</template>\n";
        return true;
    }

    const std::vector<uint8_t>& data_;
    size_t pos_ = 0;
    std::vector<std::string> strings_;
    Result result_;
};

} // namespace

Result compileDocument(const std::string& xml, const std::string& sourceName, std::vector<uint8_t>& out) {
    ParseState st;
    st.sourceName = sourceName;
    st.parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(st.parser, &st);
    XML_SetElementHandler(st.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(st.parser, onText);
    // A fault raised by a handler stops the parser, so XML_Parse reports failure for it as well.
    // The check on st.result.ok keeps the handler's own reason from being replaced by expat's.
    // Line and error code must be read before the parser is freed.
    const bool parsed = XML_Parse(st.parser, xml.data(), int(xml.size()), XML_TRUE) == XML_STATUS_OK;
    if (!parsed && st.result.ok)
        st.result = failure(sourceName, long(XML_GetCurrentLineNumber(st.parser)),
                            XML_ErrorString(XML_GetErrorCode(st.parser)));
    XML_ParserFree(st.parser);
    if (!st.result.ok) return st.result;
    if (!st.root) return failure(sourceName, 1, "no document element");
    const Result checked = Checker(sourceName).check(*st.root);
    if (!checked.ok) return checked;
    return Writer(sourceName).write(*st.root, out);
}

Result dumpDocument(const std::vector<uint8_t>& data, std::string& xml) {
    return Reader(data).dump(xml);
}

} // namespace qeldoc
