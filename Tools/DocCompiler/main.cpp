// qeldoc: compiles a readable XML document into the framework's compiled form, or dumps one back.
//   qeldoc compile SOURCE.xml -o OUT      (or --output=OUT)
//   qeldoc dump COMPILED [-o OUT.xml]
// The command line is checked by the framework's argument checker; the compiler itself (qeldoc_lib)
// does not use the framework.
#include "Core/CArguments.h"
#include "DocCompiler.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

bool readFile(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const char* path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

} // namespace

// Prints the first line of a failed check (help and the empty command line print their own text).
int failed(qel::CError* error) {
    qel::CString text;
    qel::CError::toString(error, text, false);
    text = text.trimmed();
    if (!text.isEmpty()) std::fprintf(stderr, "qeldoc: %s\n", text.toStdString().c_str());
    return 2;
}

int main(int argc, char** argv) {
    qel::CArguments args(argc, argv);
    args.setDate(__DATE__);
    args.setDescription("Compiles a readable XML document into the framework's compiled form, or writes a "
                        "compiled document back as XML.");
    args.addRequired("command", qel::kArgCIdent, "<command>: compile or dump.");
    args.addRequired("input", qel::kArgFile,
                     "<input>: the XML document to compile, or the compiled document to dump.");
    args.addOptional(
        'o', "output", qel::kArgOptionalFile,
        "-o, --output <file>: the compiled document to write (needed by compile); dump writes the XML "
        "there instead of to standard output.",
        "");
    if (qel::CError* error = args.check()) return failed(error);

    const std::string command = args.getRequiredText(0).toStdString();
    const std::string inputPath = args.getRequiredText(1).toStdString();
    const std::string outputPath = args.getText("output").toStdString();
    if (command != "compile" && command != "dump") {
        std::fprintf(stderr, "qeldoc: unknown command \"%s\" (compile or dump)\n", command.c_str());
        return 2;
    }
    if (command == "compile" && outputPath.empty()) {
        std::fputs("qeldoc: compile needs -o or --output=FILE\n", stderr);
        return 2;
    }
    std::string input;
    if (!readFile(inputPath.c_str(), input)) {
        std::fprintf(stderr, "qeldoc: cannot read %s\n", inputPath.c_str());
        return 1;
    }
    if (command == "compile") {
        std::vector<uint8_t> out;
        const qeldoc::Result r = qeldoc::compileDocument(input, inputPath, out);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
        if (!writeFile(outputPath.c_str(), out.data(), out.size())) {
            std::fprintf(stderr, "qeldoc: cannot write %s\n", outputPath.c_str());
            return 1;
        }
        return 0;
    }
    std::string xml;
    const qeldoc::Result r = qeldoc::dumpDocument(std::vector<uint8_t>(input.begin(), input.end()), xml);
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", inputPath.c_str(), r.message.c_str());
        return 1;
    }
    if (!outputPath.empty()) return writeFile(outputPath.c_str(), xml.data(), xml.size()) ? 0 : 1;
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    return 0;
}
