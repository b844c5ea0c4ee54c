// Loading a compiled document: strings and node data in place (embedded resources) against read into
// buffers (files), and objects made from a run-time template whose body is reread each time.
#include "Core/CClassInfo.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "DocCompiler.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// About the shape of the product's documents: groups of objects with a few attributes each.
std::vector<uint8_t> compiledDocument() {
    std::string xml = "<doc>";
    for (int g = 0; g < 100; ++g) {
        xml += "<core:object name=\"group" + std::to_string(g) + "\" kind=\"panel\" x=\"" +
               std::to_string(g) + "\" y=\"10\" visible=\"true\" hidden=\"false\">";
        for (int c = 0; c < 8; ++c)
            xml +=
                "<core:object name=\"item\" value=\"" + std::to_string(c) + "\" unit=\"dB\" step=\"0.5\"/>";
        xml += "</core:object>";
    }
    xml += "<template name=\"row\"><core:object w=\"100\" h=\"20\">";
    for (int c = 0; c < 8; ++c) xml += "<core:object name=\"cell\" text=\"c" + std::to_string(c) + "\"/>";
    xml += "</core:object></template></doc>";
    std::vector<uint8_t> out;
    if (!qeldoc::compileDocument(xml, "bench.xml", out).ok) out.clear();
    return out;
}

// The core creators and a shared object, once per process; the compiled document.
const std::vector<uint8_t>& setUp() {
    static const std::vector<uint8_t> bytes = [] {
        delete qel::registerCreatorTable(qel::coreCreatorTable);
        qel::CObject* shared = qel::createPlainObject();
        qel::CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        return compiledDocument();
    }();
    return bytes;
}

template <class Reader> void loadDocument(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = setUp();
    for (auto _ : state) {
        qel::CObject* root = qel::createPlainObject();
        root->initRoot(new qel::CNotifyServer());
        Reader in(bytes.data(), int32_t(bytes.size()));
        qel::CError* error = root->loadXMLStream(&in, qel::CString("bench"), true);
        if (error) state.SkipWithError("load failed");
        delete error;
        root->destroy();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_LoadXMLInPlace(benchmark::State& state) {
    loadDocument<qel::CMemoryReaderStatic>(state);
}

void BM_LoadXMLCopied(benchmark::State& state) {
    loadDocument<qel::CMemoryReader>(state);
}

void BM_ObjectFromTemplate(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = setUp();
    qel::CObject* root = qel::createPlainObject();
    root->initRoot(new qel::CNotifyServer());
    qel::CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
    delete root->loadXMLStream(&in, qel::CString("bench"), true);
    for (auto _ : state) {
        qel::CObject* row = nullptr;
        qel::CError* error = root->createChild(row, qel::CString("row"), qel::CString("r"), true, nullptr);
        if (error) state.SkipWithError("template failed");
        delete error;
        if (row) row->destroy();
    }
    root->destroy();
}

} // namespace

BENCHMARK(BM_LoadXMLInPlace);
BENCHMARK(BM_LoadXMLCopied);
BENCHMARK(BM_ObjectFromTemplate);
