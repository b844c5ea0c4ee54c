// Plug-in instances whose visualisation collectors export through the process-wide slots: a small
// shared document with the switch definition and test parameters for the slot numbers, the two
// options, the group names, the instance name and the host track name; helpers for the core's block
// hand-over, parameter writes and packet reading.
#pragma once

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Params/ParamsTestSupport.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"

#include <memory>
#include <string>
#include <vector>

namespace qel::test {

// Builds whole plug-in instances for the export tests and reads back what their collectors write.
// The fixture loads one shared document, and makeInstance builds an object tree on it and hands
// out a reference. A test then writes parameters and calls block() so that the collector acts on
// them. It reads the results through packet() or slotNames(), which parse the serialised bytes.
// The slots belong to the process, so two instances in one test meet there, and what a test leaves
// in a slot outlives its fixture.
inline constexpr const char* kSlotParam = "plugin.test.slots";
inline constexpr const char* kOpt1Param = "plugin.test.opt1";
inline constexpr const char* kOpt2Param = "plugin.test.opt2";

// One item of a packet, with the name of its group.
struct PacketItem {
    std::string name;
    uint32_t type = 0;
    // Zero-based slot index for a remote reading, CAudioVizData::kOwnSlot for one of the
    // instance's own.
    uint32_t slot = 0;
    // Play time for an own reading; readings taken from an export slot arrive with 0.0.
    double time = 0.0;
    // Filled for meter items only; items of other types keep 0.0.
    double level = 0.0;
};

// Plain pointers into one object tree. There is no destructor, so the fixture has to call
// root->destroy() before it drops an Instance.
struct Instance {
    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* params = nullptr;
    CAudioVizCollector* viz = nullptr;

    // The plug-in core's hand-over before a host block.
    void block() {
        // The taken array belongs to the caller, so it is deleted once processBlock has used it.
        CArray<TVizListenerRef>* changes = viz->takeListenerChanges();
        const bool force = viz->takeExportSlotsChanged();
        viz->processBlock(changes, force);
        delete changes;
    }
    CAudioParam* param(const char* name) { return params->findParam(CString(name)); }
    // Writes one element. The name must be a parameter that already has its info, because the
    // format is read from there.
    void setNumber(const char* name, int32_t element, double value) {
        CAudioParam* p = param(name);
        CAudioParamUpdate u;
        u.firstElement = element;
        u.elementCount = 1;
        u.format = p->info->getFormat();
        // Points at this call's own argument, so the update must not be kept beyond the call.
        u.values = &value;
        p->setValues(u, nullptr, TValueCapture{});
    }
    // The group is the element index and the number counts from one: 1 selects slot index 0, 48
    // selects 47, and 49, 0 or -2 select none. The slot is taken or given up in a later block().
    void setSlot(int32_t group, double number) { setNumber(kSlotParam, group, number); }
    void setText(const char* name, int32_t element, const char* text) {
        param(name)->setText(0, element, CString(text), nullptr, nullptr, TValueCapture{});
    }
    double enableValue(const char* name) {
        return param((std::string(name) + kVizEnableSuffix).c_str())->getValue(0, 0);
    }
    // A packet, parsed; the stream's bytes must end right after the end mark.
    std::vector<PacketItem> packet() {
        CWriteSeqBuffer out;
        EXPECT_EQ(errorText(viz->writeVizData(out, 30.0)), "");
        std::vector<uint8_t> bytes(size_t(out.getSize()));
        out.copyTo(bytes.data());
        return parsePacket(bytes);
    }
    // Layout: a double stamp, then for each name a uint32_t count, the name and that many items; a
    // count of 0 ends the packet. A packet without readings is therefore 8 + 4 = 12 bytes.
    static std::vector<PacketItem> parsePacket(const std::vector<uint8_t>& bytes) {
        std::vector<PacketItem> items;
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        double stamp = 0;
        EXPECT_EQ(errorText(in.readDouble(&stamp)), "");
        for (;;) {
            uint32_t count = 0;
            EXPECT_EQ(errorText(in.readUInt32(&count)), "");
            if (!count) break;
            CString name;
            EXPECT_EQ(errorText(in.readString(name)), "");
            for (uint32_t i = 0; i < count; ++i) {
                CAudioVizData* item = nullptr;
                EXPECT_EQ(errorText(CAudioVizData::createFromStream(in, item)), "");
                // Without an item the position in the stream is unknown, so parsing stops with
                // what it has.
                if (!item) return items;
                PacketItem p{name.toStdString(), item->type, item->slot, item->time, 0.0};
                if (auto* m = dynamic_cast<CAudioVizDataMeter*>(item)) p.level = m->level;
                items.push_back(p);
                // createFromStream hands over the item; its fields were copied above.
                delete item;
            }
        }
        uint64_t at = 0, size = 0;
        EXPECT_EQ(errorText(in.getPosition(&at)), "");
        EXPECT_EQ(errorText(in.getSize(&size)), "");
        EXPECT_EQ(at, size);
        return items;
    }
};

class VizExportTest : public SharedDocTest {
protected:
    void SetUp() override {
        SharedDocTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({audioVizCreatorTable}), "");
        // The number range of -1000 to 1000 reaches well past the 48 slots, so tests can write
        // numbers such as 49 or -2 that name no slot.
        ASSERT_EQ(load(R"(<shared><core:object name="audio">
            <core:object name="paramcvt">
              <audio:cvt-enum name="enum-enable" is-discrete="true" is-boolean="true" state-names="Off;On"/>
              <audio:cvt-enum name="enum" is-discrete="true"/>
              <audio:cvt-text name="text" is-discrete="true"/>
            </core:object>
            <audio:param name="param-enable-viz" element-size="1" is-global="true" is-single-group="true"
                is-single-element="true" converter="shared::audio.paramcvt.enum-enable" min-values="0" max-values="1" def-values="0"/>
            <audio:param name="number" element-size="1" is-single-group="true"
                converter="shared::audio.paramcvt.enum" min-values="-1000" max-values="1000" def-values="0"/>
            <audio:param name="text" element-size="1" data-type="string" is-single-group="true"
                converter="shared::audio.paramcvt.text"/>
            </core:object></shared>)"),
                  "");
    }
    void TearDown() override {
        // Instances go before the shared document, because their parameters were given pointers to
        // definitions inside it.
        for (auto& instance : instances) instance->root->destroy();
        instances.clear();
        SharedDocTest::TearDown();
    }

    // An instance whose collector exports (or not, with exporting false).
    Instance& makeInstance(bool exporting = true) {
        auto instance = std::make_unique<Instance>();
        instance->root = new CObject();
        instance->root->initRoot(new CNotifyServer());
        CObject* plugin = addChild(instance->root, "plugin", "core:object", {});
        instance->env = dynamic_cast<CAudioEnv*>(addChild(plugin, "audio-env", kTagAudioEnv, {}));
        // The attributes name sibling objects, so the environment comes first, then the
        // parameters, and the collector last.
        instance->params = dynamic_cast<CAudioParamCollector*>(
            addChild(plugin, "param-collector", kTagParamCollector, {{"env", "^audio-env"}}));
        auto* number = find<CAudioParamDef>("audio.number");
        auto* text = find<CAudioParamDef>("audio.text");
        // Definitions are set before the collector is created, so it meets parameters that already
        // have their info.
        for (const char* name : {kSlotParam, kOpt1Param, kOpt2Param})
            giveInfo(instance->params->findParam(CString(name)), number);
        for (const char* name : {kParamVizGroupNames, kParamVizInstanceName, kParamVizHostTrackName})
            giveInfo(instance->params->findParam(CString(name)), text);
        std::vector<std::pair<const char*, const char*>> attrs = {{"env", "^audio-env"},
                                                                  {"param-collector", "^param-collector"}};
        // Without these three attributes the collector gets no slot parameter to export by.
        if (exporting) {
            attrs.push_back({"export-slot-param", kSlotParam});
            attrs.push_back({"export-opt-param1", kOpt1Param});
            attrs.push_back({"export-opt-param2", kOpt2Param});
        }
        instance->viz =
            dynamic_cast<CAudioVizCollector*>(addChild(plugin, "viz-collector", kTagVizCollector, attrs));
        EXPECT_NE(instance->viz, nullptr);
        instances.push_back(std::move(instance));
        // The local pointer is empty after the move, hence back(). The reference stays good until
        // destroyInstance or TearDown.
        return *instances.back();
    }
    // The reference passed in dangles afterwards. An instance that is not in the list is left
    // alone.
    void destroyInstance(Instance& instance) {
        for (size_t i = 0; i < instances.size(); ++i)
            if (instances[i].get() == &instance) {
                instance.root->destroy();
                instances.erase(instances.begin() + std::ptrdiff_t(i));
                return;
            }
    }
    // The lock is held across setInfo and also passed to it.
    static void giveInfo(CAudioParam* p, CAudioParamDef* def) {
        CAudioParamLock lock(p);
        p->setInfo(&def->info, &lock, TValueCapture{});
    }
    // The "export-slot-names" body as index -> name.
    static std::vector<std::pair<uint32_t, std::string>> slotNames(CAudioVizCollector* viz) {
        CWriteSeqBuffer out;
        EXPECT_EQ(errorText(viz->writeExportSlotNames(out)), "");
        std::vector<uint8_t> bytes(size_t(out.getSize()));
        out.copyTo(bytes.data());
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        uint32_t n = 0;
        EXPECT_EQ(errorText(in.readUInt32(&n)), "");
        std::vector<std::pair<uint32_t, std::string>> names;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t index = 0;
            CString name;
            EXPECT_EQ(errorText(in.readUInt32(&index)), "");
            EXPECT_EQ(errorText(in.readString(name)), "");
            names.push_back({index, name.toStdString()});
        }
        return names;
    }
    // The caller passes the new object on to submitVizData and does not delete it.
    static CAudioVizDataMeter* meter(double level, uint32_t group = 0, double time = 0.0) {
        auto* m = new CAudioVizDataMeter();
        m->level = level;
        m->group = group;
        m->time = time;
        return m;
    }

    // Held by pointer so that growing the vector does not move an Instance that a test refers to.
    std::vector<std::unique_ptr<Instance>> instances;
};

} // namespace qel::test
