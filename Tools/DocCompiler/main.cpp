// qeldoc: compiles a readable XML document into the framework's compiled form, or dumps one back.
//   qeldoc compile SOURCE.xml -o OUT [--expanded=OUT.xml] [--depfile=OUT.d]
//   qeldoc expand SOURCE.xml -o OUT.xml
//   qeldoc dump COMPILED [-o OUT.xml]
// compile and expand first splice the source's parts in and write its patterns out (DocCompiler.h);
// --expanded keeps that text, --depfile lists the files read (for the build's dependencies).
// The command line is checked by the framework's argument checker; the compiler itself (qeldoc_lib)
// does not use the framework.
#include "Core/CArguments.h"
#include "DocCompiler.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool writeFile(const char* path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

bool writeText(const std::string& path, const std::string& text) {
    return writeFile(path.c_str(), text.data(), text.size());
}

// A make rule "target: file file..." with the spaces of a path escaped.
std::string depfileText(const std::string& target, const std::vector<std::string>& files) {
    auto escaped = [](const std::string& path) {
        std::string e;
        for (char c : path) {
            if (c == ' ' || c == '#') e += '\\';
            if (c == '$') e += '$';
            e += c;
        }
        return e;
    };
    std::string text = escaped(target) + ":";
    for (const std::string& f : files) text += " \\\n  " + escaped(f);
    return text + "\n";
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
    args.addRequired("command", qel::kArgCIdent, "<command>: compile, expand or dump.");
    args.addRequired("input", qel::kArgFile,
                     "<input>: the XML source to compile or expand, or the compiled document to dump.");
    args.addOptional('o', "output", qel::kArgOptionalFile,
                     "-o, --output <file>: the compiled document (compile) or the expanded source (expand) "
                     "to write, needed by both; dump writes the XML there instead of to standard output.",
                     "");
    args.addOptional(0, "expanded", qel::kArgOptionalFile,
                     "--expanded <file>: compile also writes the expanded source there.", "");
    args.addOptional(0, "depfile", qel::kArgOptionalFile,
                     "--depfile <file>: compile and expand also write there a make rule naming every file "
                     "read.",
                     "");
    if (qel::CError* error = args.check()) return failed(error);

    const std::string command = args.getRequiredText(0).toStdString();
    const std::string inputPath = args.getRequiredText(1).toStdString();
    const std::string outputPath = args.getText("output").toStdString();
    const std::string expandedPath = args.getText("expanded").toStdString();
    const std::string depfilePath = args.getText("depfile").toStdString();
    if (command != "compile" && command != "expand" && command != "dump") {
        std::fprintf(stderr, "qeldoc: unknown command \"%s\" (compile, expand or dump)\n", command.c_str());
        return 2;
    }
    if (command != "dump" && outputPath.empty()) {
        std::fprintf(stderr, "qeldoc: %s needs -o or --output=FILE\n", command.c_str());
        return 2;
    }
    if (command != "dump") {
        qeldoc::Expansion expansion;
        std::vector<uint8_t> out;
        const qeldoc::Result r = command == "compile" ? qeldoc::compileSource(inputPath, out, expansion)
                                                      : qeldoc::expandSource(inputPath, expansion);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
        const bool written = command == "compile" ? writeFile(outputPath.c_str(), out.data(), out.size())
                                                  : writeText(outputPath, expansion.text);
        if (!written || (!expandedPath.empty() && !writeText(expandedPath, expansion.text)) ||
            (!depfilePath.empty() && !writeText(depfilePath, depfileText(outputPath, expansion.files)))) {
            std::fprintf(stderr, "qeldoc: cannot write %s\n", outputPath.c_str());
            return 1;
        }
        return 0;
    }
    std::string input;
    if (!qeldoc::readFileBytes(inputPath, input)) {
        std::fprintf(stderr, "qeldoc: cannot read %s\n", inputPath.c_str());
        return 1;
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
