// Helper of the filter tests: a filter definition child with "src" and "dst", and its run-time filter
// initialised with the collector and attached.
#pragma once

#include "Audio/CAudioParamFilter.h"
#include "LiveParamTestSupport.h"

#include <memory>

namespace qel::test {

inline std::unique_ptr<CAudioParamFilter> attachFilter(CObject* parent, CAudioParamCollector* collector,
                                                       const char* tag, const char* src, const char* dst) {
    CObject* child = nullptr;
    EXPECT_EQ(errorText(parent->addChild(&child, S(tag), S("filter"), true)), "");
    EXPECT_EQ(errorText(child->setAttribute(S("src"), S(src), false)), "");
    EXPECT_EQ(errorText(child->setAttribute(S("dst"), S(dst), false)), "");
    EXPECT_EQ(errorText(child->init()), "");
    auto* def = dynamic_cast<CAudioParamFilterDef*>(child);
    std::unique_ptr<CAudioParamFilter> filter(def->createFilter());
    EXPECT_EQ(errorText(filter->init(def, collector, def->srcNames, def->dstNames)), "");
    filter->attach();
    return filter;
}

} // namespace qel::test
