// Values read by many threads at once, as the shared document's definitions are by every instance's
// audio thread: the first reads of a form convert and cache it, and no reader sees a half-written form.
// Run under ThreadSanitizer as well.
#include "Core/CAttrValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

// One primary value and what every form reads (the conversion table's results).
struct TShared {
    const char* what;
    std::function<void(CAttrValue&)> store;
    bool boolValue;
    double realValue;
    bool realOk;
    int32_t intValue;
    const char* text;
};

const TShared kShared[] = {
    {"real 2.5", [](CAttrValue& v) { v.setReal(2.5); }, true, 2.5, true, 3, "2.5000"},
    {"integer 7", [](CAttrValue& v) { v.setInt(7); }, true, 7.0, true, 7, "7"},
    {"text 0.05", [](CAttrValue& v) { v.setFromString(CString("0.05")); }, false, 0.05, true, 0, "0.05"},
    {"text true", [](CAttrValue& v) { v.setFromString(CString("true")); }, true, 0.0, false, 1, "true"},
    {"none", [](CAttrValue& v) { v.setNone(); }, false, 0.0, true, 0, ""},
};

// Fresh values, each read in every form by several threads that start together; every thread reads
// the forms in its own order, so first conversions of one value happen on different threads at once.
TEST(AttrValueThreads, ManyReadersConvertOnceAndAgree) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    for (const TShared& c : kShared) {
        SCOPED_TRACE(c.what);
        std::vector<CAttrValue> values(kRounds);
        for (CAttrValue& v : values) c.store(v);
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t)
            readers.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                for (const CAttrValue& v : values) {
                    for (int k = 0; k < 4; ++k) {
                        bool ok = true;
                        switch ((k + t) % 4) {
                        case 0:
                            ok = v.getBool() == c.boolValue;
                            break;
                        case 1: {
                            bool realOk = false;
                            ok = v.getReal(&realOk) == c.realValue && realOk == c.realOk;
                            break;
                        }
                        case 2:
                            ok = v.getInt() == c.intValue;
                            break;
                        default:
                            ok = v.getString().toStdString() == c.text;
                            break;
                        }
                        if (!ok) ++wrong;
                    }
                }
            });
        for (std::thread& r : readers) r.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

} // namespace
} // namespace qel
