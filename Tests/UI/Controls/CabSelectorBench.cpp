// bench_ui row of the impulse selector's sibling list: listing a folder of 10,000 files (9,000 sound
// files of the six extensions in mixed case, 1,000 others) with the selector's masks and sorting the
// full paths as the selector does (CSystem::collectFiles, CCabSelector::sortFileList), beside the
// reference in the same iteration: plain opendir/readdir, the same extension test on the lower-cased
// name and std::sort of the std::string paths. Counter "ratio" = ours / reference in thread CPU time
// (aim: at most 1.5); "files" = the paths each side kept (they must agree).
#include "Core/CSystem.h"
#include "Support/BenchClock.h"
#include "Support/TempDir.h"
#include "UI/Controls/CCabSelector.h"

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::threadCpuSeconds;

constexpr int kFileCount = 10000;

struct SiblingFolder {
    SiblingFolder() : dir("cab-bench") {
        const char* extensions[] = {"wav", "WAV", "w64", "rf64", "bwf", "aif", "AIFF", "Wav", "aiff", "txt"};
        for (int i = 0; i < kFileCount; ++i) {
            const std::string name =
                "impulse " + std::to_string((i * 7919) % kFileCount) + "." + extensions[i % 10];
            std::ofstream(dir.file(name)) << 'x';
        }
        folder = dir.path() + "/";
    }
    qel::test::TempDir dir;
    std::string folder;
};

bool isSoundName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* sound : {"wav", "w64", "rf64", "bwf", "aif", "aiff"})
        if (ext == sound) return true;
    return false;
}

size_t referenceList(const std::string& folder) {
    std::vector<std::string> paths;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (isSoundName(name)) paths.push_back(folder + name);
        }
        closedir(d);
    }
    std::sort(paths.begin(), paths.end());
    benchmark::DoNotOptimize(paths.data());
    return paths.size();
}

size_t ourList(const CString& folder, const CArray<CString*>& masks) {
    CFileList list;
    CError::printAndDelete(CSystem::collectFiles(folder, false, false, list, masks, CArray<CString*>()));
    CArray<CString*> files;
    for (const auto& node : list) *files.addNew() = node.key;
    CCabSelector::sortFileList(files);
    benchmark::DoNotOptimize(files.begin());
    return size_t(files.size());
}

void BM_CabSelector_SiblingList(benchmark::State& state) {
    static SiblingFolder folder;
    const CString path(folder.folder.c_str());
    CArray<CString*> masks;
    for (const auto& type : CCabSelector::kFileTypes)
        *masks.addNew() = CString("*.") + CString(type.extension);
    double ours = 0.0, reference = 0.0;
    size_t ourFiles = 0, referenceFiles = 0;
    for (auto _ : state) {
        double t0 = threadCpuSeconds();
        ourFiles = ourList(path, masks);
        double t1 = threadCpuSeconds();
        referenceFiles = referenceList(folder.folder);
        double t2 = threadCpuSeconds();
        ours += t1 - t0;
        reference += t2 - t1;
    }
    state.counters["ratio"] = reference > 0.0 ? ours / reference : 0.0;
    state.counters["files"] = double(ourFiles);
    state.counters["referenceFiles"] = double(referenceFiles);
}
BENCHMARK(BM_CabSelector_SiblingList)->Unit(benchmark::kMillisecond);

} // namespace
