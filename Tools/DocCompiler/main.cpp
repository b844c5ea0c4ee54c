// qeldoc: compiles a readable XML document into the framework's compiled form, or dumps one back.
//   qeldoc compile SOURCE.xml OUT
//   qeldoc dump COMPILED [OUT.xml]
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

int usage() {
    std::fputs("usage: qeldoc compile SOURCE.xml OUT\n       qeldoc dump COMPILED [OUT.xml]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    std::string input;
    if (!readFile(argv[2], input)) {
        std::fprintf(stderr, "qeldoc: cannot read %s\n", argv[2]);
        return 1;
    }
    if (command == "compile" && argc == 4) {
        std::vector<uint8_t> out;
        const qeldoc::Result r = qeldoc::compileDocument(input, argv[2], out);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
        if (!writeFile(argv[3], out.data(), out.size())) {
            std::fprintf(stderr, "qeldoc: cannot write %s\n", argv[3]);
            return 1;
        }
        return 0;
    }
    if (command == "dump" && (argc == 3 || argc == 4)) {
        std::string xml;
        const qeldoc::Result r = qeldoc::dumpDocument(std::vector<uint8_t>(input.begin(), input.end()), xml);
        if (!r.ok) {
            std::fprintf(stderr, "%s: %s\n", argv[2], r.message.c_str());
            return 1;
        }
        if (argc == 4) return writeFile(argv[3], xml.data(), xml.size()) ? 0 : 1;
        std::fwrite(xml.data(), 1, xml.size(), stdout);
        return 0;
    }
    return usage();
}
