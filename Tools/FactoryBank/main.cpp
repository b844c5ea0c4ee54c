// qelbank: builds a bank file ("cbf": one compressed "abnk" block) from its readable XML source.
//
//   qelbank <source.xml> <out.cbf>
//
// Source: <bank name="..."> holding <preset name="id:Shown"> elements, each holding
// <entry name="param" type="float|string"> elements with one <v> element per value. Every entry
// becomes one group of element size 1 of the parameter "audio.modMain.<param>", written through the
// framework's own storage, preset and bank writers, so the file is what the bank reader reads.
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CWriteSeqBuffer.h"

#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The entry being read: onStart fills name and type, and onEnd adds one raw string per v element.
// Conversion to numbers waits until the entry closes.
struct Entry {
    std::string name;
    std::string type;
    std::vector<std::string> values;
};

// State shared by the three expat callbacks, which get it as their user pointer. Each preset goes
// into bank as it is met, while entry and text are scratch space reused from element to element.
struct Parser {
    XML_Parser xml = nullptr;
    qel::CAudioPresetBank bank;
    qel::CAudioPreset* preset = nullptr;
    Entry entry;
    bool inEntry = false;
    bool inValue = false;
    std::string text;
    std::string error;

    // Keeps only the first message, because expat can still deliver an end callback after being
    // stopped, for example for an empty element, and that one may fail too.
    void fail(const std::string& why) {
        if (error.empty()) error = "line " + std::to_string(XML_GetCurrentLineNumber(xml)) + ": " + why;
        XML_StopParser(xml, XML_FALSE);
    }
};

// Expat passes attributes as name, value, name, value and a closing null, hence the step of two.
// The result points into expat's memory and lasts only for the current callback.
const char* attr(const XML_Char** attrs, const char* name) {
    for (int i = 0; attrs[i]; i += 2)
        if (std::string(attrs[i]) == name) return attrs[i + 1];
    return nullptr;
}

// One entry's bytes: the definition's full name, then the storage record of one group.
bool entryBytes(Parser& p, qel::CArray<uint8_t>& bytes) {
    const bool isString = p.entry.type == "string";
    if (!isString && p.entry.type != "float") {
        p.fail("entry type must be float or string");
        return false;
    }
    qel::CAudioParamStorage storage;
    const qel::CAudioParamFormat format{1, isString ? 1u : 0u, 1, 0};
    storage.setFormat(format);
    qel::CAudioParamData items;
    std::vector<double> values;
    for (const std::string& v : p.entry.values) {
        if (isString) {
            // A string goes into items, and what addString returns stands for it in the numeric
            // array, so both types share one update below.
            values.push_back(double(items.addString(qel::CString(v.c_str()))));
        } else {
            char* end = nullptr;
            errno = 0;
            const double d = std::strtod(v.c_str(), &end);
            // The empty test is needed because strtod leaves end on the terminator for "", which
            // would pass as 0. "1.5x" fails on the leftover x, and "1e999" on errno, which is why
            // errno is cleared first.
            if (v.empty() || *end != 0 || errno != 0) {
                p.fail("not a number: '" + v + "'");
                return false;
            }
            values.push_back(d);
        }
    }
    qel::CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    // Two v elements, 0.5 and 2, give a count of 2 starting at element 0.
    update.elementCount = int32_t(values.size());
    update.replaceWholeGroup = 1;
    update.format = format;
    // The update points at the local values and items, so both must outlive applyUpdate.
    update.values = values.data();
    update.dataItems = &items;
    storage.applyUpdate(update);
    qel::CWriteSeqBuffer out;
    qel::CError* error = out.writeString(qel::CString(("audio.modMain." + p.entry.name).c_str()));
    // Runs only if the name was written, so the first error is the one reported.
    if (!error) error = storage.save(out, -1);
    if (error) {
        qel::CString text;
        qel::CError::toString(error, text, true);
        p.fail(text.toStdString());
        return false;
    }
    out.getData(bytes);
    return true;
}

void XMLCALL onStart(void* user, const XML_Char* tag, const XML_Char** attrs) {
    auto& p = *static_cast<Parser*>(user);
    const std::string t = tag;
    const char* name = attr(attrs, "name");
    if (t == "bank") {
        p.bank.name = name ? name : "";
    } else if (t == "preset") {
        if (!name) return p.fail("preset without name");
        p.preset = p.bank.addPreset();
        p.preset->name = name;
    } else if (t == "entry") {
        const char* type = attr(attrs, "type");
        if (!p.preset || !name || !type) return p.fail("entry outside a preset, or without name or type");
        // Assigning a whole new Entry also drops the previous entry's values.
        p.entry = {name, type, {}};
        p.inEntry = true;
    } else if (t == "v") {
        if (!p.inEntry) return p.fail("value outside an entry");
        p.inValue = true;
        // onText only appends, so the last value's text must be cleared here.
        p.text.clear();
    } else {
        p.fail("unknown element <" + t + ">");
    }
}

void XMLCALL onEnd(void* user, const XML_Char* tag) {
    auto& p = *static_cast<Parser*>(user);
    const std::string t = tag;
    if (t == "v") {
        p.entry.values.push_back(p.text);
        p.inValue = false;
    } else if (t == "entry") {
        qel::CArray<uint8_t> bytes;
        if (!entryBytes(p, bytes)) return;
        // Looked up before setEntry, so a repeated name within a preset stops the build.
        if (p.preset->findEntry(qel::CString(p.entry.name.c_str())))
            return p.fail("duplicate entry " + p.entry.name);
        // The key is the short name, while the stored bytes begin with the prefixed one.
        p.preset->setEntry(qel::CString(p.entry.name.c_str()), bytes.data, bytes.size());
        p.inEntry = false;
    }
}

// Expat may deliver one value in several pieces, and s is not null-terminated, so len bounds each
// append. Text outside a v element, such as indentation, is ignored.
void XMLCALL onText(void* user, const XML_Char* s, int len) {
    auto& p = *static_cast<Parser*>(user);
    if (p.inValue) p.text.append(s, size_t(len));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qelbank <source.xml> <out.cbf>\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "qelbank: cannot open %s\n", argv[1]);
        return 1;
    }
    std::string source;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) source.append(buffer, n);
    std::fclose(in);

    Parser p;
    p.xml = XML_ParserCreate("UTF-8");
    XML_SetUserData(p.xml, &p);
    XML_SetElementHandler(p.xml, onStart, onEnd);
    XML_SetCharacterDataHandler(p.xml, onText);
    // The whole source goes in as one final chunk, so an element left open is reported as an
    // error.
    const bool parsed = XML_Parse(p.xml, source.data(), int(source.size()), XML_TRUE) == XML_STATUS_OK;
    // A stop requested by fail also makes XML_Parse return an error, but its message is already
    // set. Expat's own errors are described here, before the parser that holds the line number is
    // freed.
    if (!parsed && p.error.empty())
        p.error = "line " + std::to_string(XML_GetCurrentLineNumber(p.xml)) + ": " +
                  XML_ErrorString(XML_GetErrorCode(p.xml));
    XML_ParserFree(p.xml);
    if (!p.error.empty()) {
        std::fprintf(stderr, "%s:%s\n", argv[1], p.error.c_str());
        return 1;
    }

    qel::CWriteSeqBuffer file;
    qel::CString message;
    if (qel::CError* error = p.bank.saveFile(file)) {
        qel::CError::toString(error, message, true);
        std::fprintf(stderr, "qelbank: %s\n", message.toStdString().c_str());
        return 1;
    }
    qel::CArray<uint8_t> bytes;
    file.getData(bytes);
    // Opened only once the bank has been serialized, so a bad source leaves an existing output
    // file untouched.
    std::FILE* out = std::fopen(argv[2], "wb");
    // The fclose result counts too, since buffered data may reach the disk only then.
    if (!out || std::fwrite(bytes.data, 1, size_t(bytes.size()), out) != size_t(bytes.size()) ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "qelbank: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
