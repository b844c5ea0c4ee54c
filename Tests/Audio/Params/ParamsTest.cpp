// The parameter value layer: converters, definitions, data items, storage and update records,
// presets and banks, and the product's definitions and factory bank.
#include "Audio/CAudioPresetBank.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "ParamsTestSupport.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

// Checks the parameter layer from the outside by comparing exact texts, values and record bytes.
// The ProductDocument tests load object definitions from XML, look up definitions and converters
// by dotted name, and feed them an info whose limits setLimits resets for each converter. The
// plain tests build records by hand with Bytes, load them through CMemoryReader and save them
// again, so a change of layout shows up as a byte difference. Many of them also load damaged input
// into an object that already holds data, to pin down what survives a failure. The factory bank
// test reads the embedded bank entry by entry through readEntry and compares it with a table.
extern const qel::CEmbeddedResource productFactoryBank[];

namespace qel::test {
namespace {

// An info with one component between lo and hi, converted by converter.
void setLimits(CAudioParamInfo& info, CAudioParamConverter* converter, double lo, double hi) {
    // The lists are emptied before anything is added because one info is passed here again for
    // each converter in turn. Without that, index 0 would still give the converter and limits of
    // the previous call.
    info.elementSize = 1;
    info.converters.clearCount();
    info.converters.add(converter);
    info.minValues.clearCount();
    info.maxValues.clearCount();
    info.minValues.add(lo);
    info.maxValues.add(hi);
}

using ProductDocument = SharedDocTest;

// The walk over the whole tree catches a definition that loaded wrongly without an error, and the
// named lookups after it pin single values. A definition added to or taken from the product needs
// the total at the end changed too.
TEST_F(ProductDocument, AllDefinitionsAndConvertersLoad) {
    ASSERT_EQ(loadProduct(), "");
    int definitions = 0;
    // Depth-first walk with an explicit stack. The children are pushed before the cast is tested,
    // so definitions nested below other definitions are reached as well.
    std::vector<CObject*> todo{shared};
    while (!todo.empty()) {
        CObject* o = todo.back();
        todo.pop_back();
        for (CObject* c : o->children) todo.push_back(c);
        if (auto* def = dynamic_cast<CAudioParamDef*>(o)) {
            ++definitions;
            SCOPED_TRACE(def->getFullName().toStdString());
            EXPECT_EQ(def->info.elementSize, 1);
            EXPECT_EQ(def->info.converters.size(), 1);
            EXPECT_GE(def->info.defaults.getGroupCount(), 1);
            // The info carries its own copy of the dotted path, which has to match the object's
            // place in the tree.
            EXPECT_EQ(def->info.name, def->getFullName());
        }
    }
    EXPECT_EQ(definitions, 110);

    auto* os = find<CAudioParamDef>("audio.modMain.oversampling");
    ASSERT_NE(os, nullptr);
    // Five states give the values 0 to 4. ConverterTexts relies on the same definition, where
    // value 2 reads "2X" and "8X" parses to 4.
    EXPECT_EQ(os->info.stateNames.size(), 5);
    EXPECT_TRUE(os->info.isStorable && os->info.isGlobal && os->info.isSingleGroup &&
                os->info.isSingleElement);
    auto* bypass = find<CAudioParamDef>("audio.modMain.bypass-enable");
    // A persistent parameter is not storable, and it is global. The definition named a in
    // DefinitionAndConverterErrors asks for both flags and gets the same outcome.
    EXPECT_TRUE(bypass->info.isPersistent && !bypass->info.isStorable && bypass->info.isGlobal);
    auto* names = find<CAudioParamDef>("audio.modMain.io-params.in-channel-names");
    EXPECT_EQ(names->info.defaults.getElementCount(0), 16);
    // String parameters keep no text in their values. Each value is an item index held as a
    // double, so it is cast to int32_t and looked up in the storage's dataItems; here the second
    // channel's index leads to "R".
    EXPECT_EQ(
        names->info.defaults.dataItems.getString(int32_t(names->info.defaults.getValues(0)[1])).toStdString(),
        "R");
    auto* recgain = find<CAudioParamDef>("audio.modMain.modDarAruva.recgain");
    // The limits are written in decibels but stored as linear gain. 8.685889638065037 is 20 / ln
    // 10, so exp(-30 / 8.6859) equals 10^(-30/20), about 0.0316. The tolerance allows for the last
    // bits of the conversion.
    EXPECT_NEAR(recgain->info.minValues[0], std::exp(-30 / 8.685889638065037), 1e-15);
    EXPECT_EQ(recgain->info.defaults.getValues(0)[0], 1.0);
    auto* window = find<CAudioParamDef>("audio.modMain.main-window-size");
    EXPECT_EQ(window->info.defaults.getElementCount(0), 2);
    auto* palette = find<CAudioParamDef>("audio.modMain.uicolor-params.palette");
    EXPECT_EQ(palette->info.maxValues[0], 8388608.0);
    // The oversampling switches start with no all-pass bank; only the soft resampler's IIR stage
    // starts on the shorter kernel set.
    for (const auto& [sw, kernel] :
         {std::pair{"modUpsamplerFilterSteep", 0.0}, std::pair{"modDownsamplerFilterSteep", 0.0},
          std::pair{"modResamplerFilterSoft", 1.0}}) {
        // Each switch name gives two paths, for example audio.modUpsamplerFilterSteep.count and
        // audio.modUpsamplerFilterSteep.flt1.index. Both lookups are asserted because a missing
        // one would be dereferenced right after.
        const std::string base = std::string("audio.") + sw;
        auto* count = find<CAudioParamDef>((base + ".count").c_str());
        auto* index = find<CAudioParamDef>((base + ".flt1.index").c_str());
        ASSERT_TRUE(count && index) << sw;
        EXPECT_EQ(count->info.defaults.getValues(0)[0], 0.0) << sw;
        EXPECT_EQ(index->info.defaults.getValues(0)[0], kernel) << sw;
    }

    auto* enable = find<CAudioParamConverterEnum>("audio.paramcvt.enum-enable");
    ASSERT_NE(enable, nullptr);
    EXPECT_TRUE(enable->isBoolean && enable->isDiscrete);
    EXPECT_EQ(find<CAudioParamConverterGain>("audio.paramcvt.gain")->label.toStdString(), "dB");
    EXPECT_EQ(find<CAudioParamConverterTime>("audio.paramcvt.time-sec")->scale, 1.0);
}

// One info and one item table serve the whole test, so the order matters: each block calls
// setLimits for its own converter before it converts anything.
TEST_F(ProductDocument, ConverterTexts) {
    ASSERT_EQ(loadProduct(), "");
    CAudioParamData items;
    CAudioParamInfo info;
    // The lambda holds info and items by reference. Later setLimits calls and the strings added
    // near the end are therefore seen without defining it again.
    auto text = [&](CAudioParamConverter* c, double v, int mode) {
        return c->realToText(info, 0, items, mode, v).toStdString();
    };
    auto* gain = find<CAudioParamConverter>("audio.paramcvt.gain");
    setLimits(info, gain, std::exp(-30 / 8.685889638065037), std::exp(30 / 8.685889638065037));
    // 8.6859 * ln 0.5 is -6.02, shown with one decimal as "-6.0". Mode 1 also shows one decimal
    // for this converter, while mode 3 shows two, so -3.24 dB reads "-3.2" in one and "-3.24" in
    // the other.
    EXPECT_EQ(text(gain, 0.5, 0), "-6.0");
    EXPECT_EQ(text(gain, 1.0, 0), "0.0");
    EXPECT_EQ(text(gain, std::exp(-3.24 / 8.685889638065037), 1), "-3.2");
    EXPECT_EQ(text(gain, std::exp(-3.24 / 8.685889638065037), 3), "-3.24");
    bool ok = false;
    // The way back is 10^(-6/20) = 0.501187. It is not 0.5, because "-6.0" was already a rounded
    // text.
    EXPECT_NEAR(gain->textToReal(info, 0, CString("-6"), &ok), 0.501187, 1e-6);
    EXPECT_TRUE(ok);
    // Reading a gain is strict: a unit after the number or a blank before it clears ok. The
    // boolean enum further down does accept surrounding blanks.
    for (const char* bad : {"-6 dB", " -6"}) {
        gain->textToReal(info, 0, CString(bad), &ok);
        EXPECT_FALSE(ok) << bad;
    }
    // parseText takes a null ok pointer. Unreadable text then yields 1.0, which is the linear gain
    // of 0 dB.
    EXPECT_EQ(gain->parseText(info, 0, CString("x"), nullptr), 1.0);

    auto* freq = find<CAudioParamConverter>("audio.paramcvt.freq");
    setLimits(info, freq, 20, 22050);
    // Mode 0 keeps three significant digits and mode 1 two, with k for thousands: 22050 becomes
    // 22.05k and then "22.1k" or "22k". Mode 3 writes the plain number with two decimals.
    EXPECT_EQ(text(freq, 22050, 0), "22.1k");
    EXPECT_EQ(text(freq, 22050, 1), "22k");
    EXPECT_EQ(text(freq, 22050, 3), "22050.00");
    // Rounding has to come before the choice of unit. 999.6 at three digits is 1000, so it must
    // read "1.00k" and not "1000", while 99.94 stays below the step and reads "99.9".
    EXPECT_EQ(text(freq, 999.6, 0), "1.00k");
    EXPECT_EQ(text(freq, 2500, 1), "2.5k");
    EXPECT_EQ(text(freq, 99.94, 0), "99.9");
    // A comma works as the decimal sign, and the k suffix may have either case. The suffix with no
    // number before it is refused.
    EXPECT_EQ(freq->textToReal(info, 0, CString("2,5K"), &ok), 2500.0);
    EXPECT_EQ(freq->textToReal(info, 0, CString("2.5k"), &ok), 2500.0);
    freq->textToReal(info, 0, CString("k"), &ok);
    EXPECT_FALSE(ok);
    setLimits(info, freq, 20, 20000);
    // The frequency scale is logarithmic, so the middle of the normalised range is the geometric
    // mean of the limits: sqrt(20 * 20000) = 632.4555. The next line checks the inverse with the
    // same number.
    EXPECT_NEAR(freq->normToReal(info, 0, 0.5), 632.455532, 1e-5);
    EXPECT_NEAR(freq->realToNorm(info, 0, 632.4555320336759), 0.5, 1e-12);

    auto* time = find<CAudioParamConverter>("audio.paramcvt.time");
    // Values are in seconds and texts in milliseconds: 0.0123 reads "12.3", and "250" parses to
    // 0.25. In mode 1 a value of 1.5 is shown in seconds and marked with an asterisk.
    setLimits(info, time, 0, 5);
    EXPECT_EQ(text(time, 0.0123, 0), "12.3");
    EXPECT_EQ(text(time, 0.5, 0), "500");
    EXPECT_EQ(text(time, 0.005, 0), "5.00");
    EXPECT_EQ(text(time, 1.5, 1), "1.5*");
    EXPECT_EQ(time->textToReal(info, 0, CString("250"), &ok), 0.25);

    auto* percent = find<CAudioParamConverter>("audio.paramcvt.percent");
    // The stored range is 0 to 1 while the text counts to 100, so reading "75" divides by 100.
    setLimits(info, percent, 0, 1);
    EXPECT_EQ(text(percent, 0.5, 0), "50.0");
    EXPECT_EQ(text(percent, 0.5, 1), "50");
    EXPECT_EQ(percent->textToReal(info, 0, CString("75"), &ok), 0.75);

    auto* real = find<CAudioParamConverter>("audio.paramcvt.real");
    setLimits(info, real, -18, 18);
    EXPECT_EQ(text(real, -6.5, 0), "-6.50");
    // Two significant digits turn 9.96 into "10"; the carry adds a digit before the decimal point,
    // and none is left after it.
    EXPECT_EQ(text(real, 9.96, 1), "10");

    auto* enable = find<CAudioParamConverter>("audio.paramcvt.enum-enable");
    setLimits(info, enable, 0, 1);
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(text(enable, 1, mode), "On");
    // Value 2 lies above the upper limit of 1 and still has a text of its own, so realToText does
    // not pull the value into the limits first. Mode 1 gives the short form.
    EXPECT_EQ(text(enable, 2, 0), "Reserve");
    EXPECT_EQ(text(enable, 2, 1), "Rsv");
    // Letter case and surrounding blanks do not matter. "2" is accepted and comes back as 1, the
    // upper limit, while an unknown word returns 0 with ok cleared, so the value alone cannot tell
    // failure from off.
    const struct {
        const char* text;
        double value;
        bool ok;
    } enableReads[] = {
        {" ON ", 1, true}, {"TRUE", 1, true}, {"False", 0, true}, {"2", 1, true}, {"maybe", 0, false}};
    for (const auto& r : enableReads) {
        EXPECT_EQ(enable->textToReal(info, 0, CString(r.text), &ok), r.value) << r.text;
        EXPECT_EQ(ok, r.ok) << r.text;
    }

    auto* os = find<CAudioParamDef>("audio.modMain.oversampling");
    auto* enumCvt = find<CAudioParamConverter>("audio.paramcvt.enum");
    // The plain enum converter takes its texts from the definition's info, which is why os->info
    // is passed here and not the shared info. Matching ignores case: "4x" finds the state at value
    // 3.
    EXPECT_EQ(enumCvt->realToText(os->info, 0, items, 0, 2).toStdString(), "2X");
    EXPECT_EQ(enumCvt->textToReal(os->info, 0, CString("4x"), &ok), 3.0);
    EXPECT_EQ(enumCvt->parseText(os->info, 0, CString("8X"), &ok), 4.0);
    // With no state names in the info the enum shows whole numbers. Halves round away from zero:
    // 2.5 reads "3", and position 0.25 of -3 to 3 is -1.5, which becomes -2.
    setLimits(info, enumCvt, -3, 3);
    EXPECT_EQ(text(enumCvt, -2, 0), "-2");
    EXPECT_EQ(text(enumCvt, 2.5, 0), "3");
    EXPECT_EQ(enumCvt->normToReal(info, 0, 0.25), -2.0);

    auto* textCvt = find<CAudioParamConverter>("audio.paramcvt.text");
    // Items are numbered from 1, so "Default" is item 3. An index that the table does not hold,
    // such as 7, gives an empty text.
    items.addString(CString("a"));
    items.addString(CString("b"));
    items.addString(CString("Default"));
    EXPECT_EQ(text(textCvt, 3, 0), "Default");
    EXPECT_EQ(text(textCvt, 7, 0), "");
}

TEST_F(ProductDocument, DefinitionAndConverterErrors) {
    const std::string cvt = R"(<core:object name="audio"><core:object name="paramcvt">
        <audio:cvt-gain name="gain" decimals="1"/><audio:cvt-enum name="enum"/><audio:cvt-text name="text"/>
        </core:object></core:object>)";
    // Each case holds one faulty element and the start of the message it must give. In the first,
    // element-size is absent, so the message has nothing between its two blanks. In the fourth,
    // three components come with a single converter attribute, so the next one is looked up with
    // an empty name.
    const struct {
        const char* xml;
        const char* message;
    } cases[] = {
        {R"(<audio:param name="p" converter="shared::audio.paramcvt.enum" def-values="0"/>)",
         "Invalid element size  specified.\n"},
        {R"(<audio:param name="p" element-size="0"/>)", "Invalid element size 0 specified.\n"},
        {R"(<audio:param name="p" element-size="2" data-type="raw"/>)",
         "Invalid element size 2 for non-float data specified.\n"},
        {R"(<audio:param name="p" element-size="3" converter="shared::audio.paramcvt.enum"/>)",
         "Audio parameter converter '' not found.\n"},
        {R"(<audio:param name="p" element-size="1" converter="shared::audio.paramcvt.gain" min-values="-30" max-values="-30"/>)",
         "Zero default min-max values difference detected in element 0.\n"},
        {R"(<audio:param name="p" element-size="2" converter="shared::audio.paramcvt.enum" converter2="shared::audio.paramcvt.enum" min-values="0" max-values="1 1"/>)",
         "Not enough minimum values defined 1 (should be 2).\n"},
        {R"(<audio:param name="p" element-size="1" converter="shared::audio.paramcvt.enum" min-values="0" max-values="4" def-values="x"/>)",
         "Default values parsing error.\n"},
        {R"(<audio:param name="p" element-size="1" converter="shared::audio.paramcvt.enum" min-values="0" max-values="4" state-names="@/presets" def-values="0"/>)",
         "No state names data available in '@/presets'.\n"},
        {R"(<audio:cvt-time name="t"/>)", "Invalid scale 0.0000 specified.\n"},
        {R"(<audio:cvt-gain name="g" scale-power="0"/>)",
         "Invalid 'scale-power' attribute value 0 specified.\n"},
        {R"(<audio:cvt-gain name="g" scale-threshold="1.5"/>)",
         "Invalid 'scale-threshold' attribute value 1.5 specified.\n"},
        {R"(<audio:cvt-gain name="g" decimals="11"/>)", "Invalid 'decimals' attribute value 11 specified.\n"},
        {R"(<audio:cvt-real name="r" decimals="-1"/>)", "Invalid decimals -1 specified.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        // The fixture is taken down and set up by hand so that each case loads into a fresh
        // document. The first TearDown undoes the SetUp that the test framework has already run,
        // and the framework's own TearDown matches the last SetUp.
        TearDown();
        SetUp();
        // The shared converters go in front of the faulty element so that its references can
        // resolve. Only the beginning of the result is compared, which allows more text after the
        // message.
        const std::string result = load("<doc>" + cvt + c.xml + "</doc>");
        EXPECT_EQ(result.substr(0, std::string(c.message).size()), c.message);
    }

    TearDown();
    SetUp();
    // This document must load without an error although its attributes are partly odd. The checks
    // below show how each oddity is settled.
    ASSERT_EQ(
        load(
            "<doc>" + cvt +
            R"(<audio:param name="a" element-size="1" is-persistent="true" is-storable="true" converter="shared::audio.paramcvt.enum" min-values="0" max-values="100" def-values="0" switch-values="0,100" switch-names="Off" state-names="Off;;On|Yes;Seventeen chars!!"/>
                      <audio:param name="b" element-size="1" is-storable="true" converter="shared::audio.paramcvt.enum" min-values="0" max-values="1" def-values="0" switch-values="0,abc,5" switch-names="X"/>
                      <audio:param name="s" element-size="1" data-type="string" converter="shared::audio.paramcvt.text"/>
                      <audio:cvt-gain name="g" scale-power="abc" scale-threshold="1"/></doc>)"),
        "");
    const CAudioParamInfo& a = find<CAudioParamDef>("a")->info;
    // Asked to be both persistent and storable, the definition stays persistent and loses the
    // storable flag.
    EXPECT_TRUE(!a.isStorable && a.isGlobal && a.isPersistent);
    // There are two switch values but one name, so the names are filled up with an empty one to
    // keep both lists the same length.
    ASSERT_EQ(a.switchNames.size(), 2);
    EXPECT_EQ(a.switchNames[0]->toStdString(), "Off");
    EXPECT_EQ(a.switchNames[1]->toStdString(), "");
    CString name;
    // A value close to a switch value is enough, as 0.004 matches the switch at 0. The switch at
    // 100 is matched too but has an empty name, which counts as having none.
    EXPECT_TRUE(a.getSwitchName(name, 0.004));
    EXPECT_FALSE(a.getSwitchName(name, 100));
    double v = 0;
    EXPECT_FALSE(a.getSwitchValue(CString("Max"), v));
    // "Off;;On|Yes;Seventeen chars!!" gives three states because the empty part between the two
    // semicolons is dropped. The text after a bar is the short name; without a bar the short name
    // is the first seven characters, hence "Sevente".
    ASSERT_EQ(a.stateNames.size(), 3);
    EXPECT_EQ(a.stateShortNames[1]->toStdString(), "Yes");
    EXPECT_EQ(a.stateShortNames[2]->toStdString(), "Sevente");
    const CAudioParamInfo& b = find<CAudioParamDef>("b")->info;
    EXPECT_TRUE(b.isGlobal);
    // One unreadable number among the switch values discards the whole list, and the names go with
    // it, so no name can end up beside the wrong value.
    EXPECT_EQ(b.switchValues.size(), 0);
    EXPECT_EQ(b.switchNames.size(), 0);
    const CAudioParamInfo& s = find<CAudioParamDef>("s")->info;
    // A string definition without def-values still gets one group with one element, whose item is
    // the empty text. Code that reads element 0 of the defaults therefore finds something.
    ASSERT_EQ(s.defaults.getGroupCount(), 1);
    EXPECT_EQ(s.defaults.getElementCount(0), 1);
    EXPECT_EQ(s.defaults.dataItems.getString(int32_t(s.defaults.getValues(0)[0])).toStdString(), "");
    auto* g = find<CAudioParamConverterGain>("g");
    // A scale-power that is not a number falls back to 1, whereas a readable 0 is refused in the
    // table above. The threshold of 1 on the same element is accepted, though 1.5 is not.
    EXPECT_EQ(g->scalePower, 1.0);

    // Info records: save and load reproduce the fields; another version is refused first.
    std::vector<uint8_t> record = bytesOf([&](COutputStream& out) { return a.save(out); });
    CAudioParamInfo* slot = nullptr;
    CMemoryReader reader(record.data(), int32_t(record.size()));
    ASSERT_EQ(errorText(CAudioParamInfo::loadNew(slot, reader)), "");
    // Saving the loaded copy must give the same bytes, which covers all stored fields at once. The
    // next check adds that the converter is the same object as in the original: the record refers
    // to it and loading does not make a second one.
    EXPECT_EQ(bytesOf([&](COutputStream& out) { return slot->save(out); }), record);
    EXPECT_EQ(slot->converters[0], a.converters[0]);
    // The record begins with its version, so changing the first byte is enough to make it version
    // 2. The slot still points at the earlier result here, and the failed load has to leave it
    // null.
    record[0] = 2;
    CMemoryReader bad(record.data(), int32_t(record.size()));
    EXPECT_EQ(messages(CAudioParamInfo::loadNew(slot, bad)), "Unsupported data set version 2.\n");
    EXPECT_EQ(slot, nullptr);
}

// --- Data items, storage and update records ----------------------------------------------------------

TEST(ParamData, IndexesItemsAndRecords) {
    // Strings and raw blocks share one run of indexes that starts at 1. Asking for an item as the
    // other kind gives an empty result and no error.
    CAudioParamData d;
    EXPECT_EQ(d.addString(CString("a")), 1);
    EXPECT_EQ(d.addString(CString(" ")), 2);
    CArray<uint8_t> raw;
    raw.setCountZeroed(65);
    EXPECT_EQ(d.addRaw(raw), 3);
    // addRaw takes the contents over, so the caller's array is empty afterwards and must not be
    // used as if it still held the data.
    EXPECT_EQ(raw.size(), 0);
    EXPECT_EQ(d.getRaw(3).size(), 65);
    EXPECT_EQ(d.getString(3).toStdString(), "");
    EXPECT_EQ(d.getRaw(1).size(), 0);

    std::vector<uint8_t> record = bytesOf([&](COutputStream& out) { return d.save(out); });
    Bytes expected;
    // The layout is the item count, then for each item its index, its type (1 for a string, 2 for
    // raw bytes) and its content. A raw item has its length first, and the resize below appends
    // its 65 zero bytes.
    expected.putU32(3).putU32(1).putU32(1).str("a").putU32(2).putU32(1).str(" ").putU32(3).putU32(2).putU32(
        65);
    expected.v.resize(expected.v.size() + 65);
    EXPECT_EQ(record, expected.v);
    CAudioParamData loaded;
    CMemoryReader reader(record.data(), int32_t(record.size()));
    ASSERT_EQ(errorText(loaded.load(reader)), "");
    EXPECT_EQ(loaded.getString(2).toStdString(), ""); // one blank reads as empty
    EXPECT_EQ(loaded.getRaw(3).size(), 65);

    Bytes sparse;
    sparse.putU32(2).putU32(3).putU32(1).str("x").putU32(7).putU32(1).str("y");
    CMemoryReader r2(sparse.v.data(), int32_t(sparse.v.size()));
    ASSERT_EQ(errorText(loaded.load(r2)), "");
    // The next index follows the highest one in use and not the count. Items 3 and 7 were loaded,
    // so the new one is 8; counting would give 3 and collide with an existing item.
    EXPECT_EQ(loaded.addString(CString("z")), 8);

    Bytes badType;
    badType.putU32(2).putU32(1).putU32(1).str("kept").putU32(2).putU32(3);
    CMemoryReader r3(badType.v.data(), int32_t(badType.v.size()));
    EXPECT_EQ(messages(loaded.load(r3)), "Unknown data type 3 encountered\n");
    // Unlike a storage, an item table is not put back after a failed load: the items read before
    // the fault stay in it.
    EXPECT_EQ(loaded.getString(1).toStdString(), "kept");
}

// The first number is the element size and the second the data type, where 0 means float values
// and 1 item indexes.
CAudioParamFormat floatFormat(int32_t esize) {
    return {esize, 0, 0, 0};
}

TEST(ParamStorage, RecordsAndDefaultTexts) {
    // A storage without groups still writes its header: version 1, element size 1, data type 0 and
    // a group count of 0.
    CAudioParamStorage empty;
    empty.setFormat(floatFormat(1));
    EXPECT_EQ(bytesOf([&](COutputStream& o) { return empty.save(o, -1); }),
              Bytes().putU32(1).putU32(1).putU32(0).putU32(0).v);

    // String elements: the record numbers its own items from 1 whatever the storage uses.
    CAudioParamStorage names;
    names.setFormat({1, 1, 0, 0});
    // The unused string takes item 1, so "L" and "R" get 2 and 3 here. That is what makes the
    // renumbering visible: the record must hold them as 1 and 2 and leave the unused one out.
    CAudioParamData source;
    source.addString(CString("unused"));
    const double idx[] = {double(source.addString(CString("L"))), double(source.addString(CString("R")))};
    CAudioParamUpdate up{0, 0, 2, 1, nullptr, {1, 1, 0, 0}, idx, &source};
    names.applyUpdate(up);
    // In order the record holds the version, element size, data type and group count, then the
    // table of two items, then the group's element count and its indexes 1 and 2. Indexes are
    // stored as 32-bit integers, float values as 64-bit doubles.
    const std::vector<uint8_t> rec = bytesOf([&](COutputStream& o) { return names.save(o, -1); });
    EXPECT_EQ(rec, Bytes()
                       .putU32(1)
                       .putU32(1)
                       .putU32(1)
                       .putU32(1)
                       .putU32(2)
                       .putU32(1)
                       .putU32(1)
                       .str("L")
                       .putU32(2)
                       .putU32(1)
                       .str("R")
                       .putU32(2)
                       .putU32(1)
                       .putU32(2)
                       .v);

    // Update record of the same values: indexes first, then the table.
    EXPECT_EQ(bytesOf([&](COutputStream& o) { return up.save(o); }), Bytes()
                                                                         .putU32(0)
                                                                         .putU32(0)
                                                                         .putU32(2)
                                                                         .putU32(1)
                                                                         .putU32(1)
                                                                         .putU32(1)
                                                                         .putU32(0)
                                                                         .putU32(0)
                                                                         .putU32(1)
                                                                         .putU32(2)
                                                                         .putU32(2)
                                                                         .putU32(1)
                                                                         .putU32(1)
                                                                         .str("L")
                                                                         .putU32(2)
                                                                         .putU32(1)
                                                                         .str("R")
                                                                         .v);

    // Refused records leave the storage as it was.
    CAudioParamStorage f;
    f.setFormat(floatFormat(1));
    // The 7.0 serves as a marker: it has to be there still after each refused record.
    const double one[] = {7.0};
    f.applyUpdate({0, 0, 1, 1, nullptr, floatFormat(1), one, nullptr});
    // The third record claims a million elements but holds one. Its bytes end at 40, so reading
    // the second value fails there. The last record's group count is refused for its size alone,
    // before any group is read.
    const struct {
        std::vector<uint8_t> record;
        const char* message;
    } bad[] = {
        {Bytes().putU32(2).v, "Unsupported data set version 2.\n"},
        {Bytes().putU32(1).putU32(2).putU32(0).putU32(1).v,
         "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0).\n"},
        {Bytes().putU32(1).putU32(1).putU32(0).putU32(2).putU32(1).f64(3.0).putU32(1000000).f64(4.0).v,
         "Premature end of memory resource while reading (pos 40, count 8, size 40).\n"},
        {Bytes().putU32(1).putU32(1).putU32(0).putU32(0xFFFFFFFF).v,
         "Record too large (4294967295 groups or elements).\n"},
    };
    for (const auto& b : bad) {
        CMemoryReader r(b.record.data(), int32_t(b.record.size()));
        EXPECT_EQ(messages(f.load(r)), b.message);
        ASSERT_EQ(f.getGroupCount(), 1);
        EXPECT_EQ(f.getValues(0)[0], 7.0);
    }
    CAudioParamStorage s;
    s.setFormat({1, 1, 0, 0});
    const std::vector<uint8_t> danglingIndex = Bytes()
                                                   .putU32(1)
                                                   .putU32(1)
                                                   .putU32(1)
                                                   .putU32(1)
                                                   .putU32(1)
                                                   .putU32(1)
                                                   .putU32(1)
                                                   .str("x")
                                                   .putU32(1)
                                                   .putU32(9)
                                                   .v;
    // The record's table holds item 1 only, while its single element points at 9. Refusing this at
    // load time means later lookups need not deal with such an index.
    CMemoryReader r(danglingIndex.data(), int32_t(danglingIndex.size()));
    EXPECT_EQ(messages(s.load(r)), "Item index 9 is not in the record's item table.\n");
    // Index 0 and an index read as negative are ordinary indexes when the record's table holds them.
    const std::vector<uint8_t> lowIndexes = Bytes()
                                                .putU32(1)
                                                .putU32(1)
                                                .putU32(1)
                                                .putU32(1)
                                                .putU32(2)
                                                .putU32(0)
                                                .putU32(1)
                                                .str("zero")
                                                .putU32(0xFFFFFFFF)
                                                .putU32(1)
                                                .str("minus one")
                                                .putU32(2)
                                                .putU32(0xFFFFFFFF)
                                                .putU32(0)
                                                .v;
    CMemoryReader low(lowIndexes.data(), int32_t(lowIndexes.size()));
    ASSERT_EQ(errorText(s.load(low)), "");
    ASSERT_EQ(s.getElementCount(0), 2);
    EXPECT_EQ(s.dataItems.getString(int32_t(s.getValues(0)[0])).toStdString(), "minus one");
    EXPECT_EQ(s.dataItems.getString(int32_t(s.getValues(0)[1])).toStdString(), "zero");
    CMemoryReader r2(rec.data(), int32_t(rec.size()));
    // The same storage has by now refused one record and loaded another, and a further load still
    // replaces its contents completely.
    ASSERT_EQ(errorText(s.load(r2)), "");
    EXPECT_EQ(s.dataItems.getString(int32_t(s.getValues(0)[1])).toStdString(), "R");
}

TEST_F(ProductDocument, DefaultTextsAndUpdates) {
    ASSERT_EQ(
        load(R"(<doc><core:object name="audio"><core:object name="paramcvt"><audio:cvt-real name="real"/>
        </core:object></core:object></doc>)"),
        "");
    CAudioParamInfo info;
    info.elementSize = 1;
    // Default texts are read through the info's converter and limits, so these have to be in place
    // before parseDefValues is called.
    info.converters.add(find<CAudioParamConverter>("audio.paramcvt.real"));
    info.minValues.add(-100);
    info.maxValues.add(100);
    CAudioParamStorage s;
    // A comma separates elements and a semicolon separates groups, so this text holds one group of
    // two elements and one group of a single element.
    ASSERT_EQ(errorText(s.parseDefValues(CString("1,2;3"), info)), "");
    EXPECT_EQ(s.getGroupCount(), 2);
    EXPECT_EQ(s.defaultValues.size(), 2);

    // With two components each needs its own converter and limits. The same converter object may
    // serve both.
    info.elementSize = 2;
    info.converters.add(info.converters[0]);
    info.minValues.add(-100);
    info.maxValues.add(100);
    // Blanks separate the components of one element. "0 1,2 3" is two complete pairs, "0,1" is two
    // elements with one component each and fails on the first, and "0 1 2" has a component too
    // many.
    const struct {
        const char* text;
        const char* message;
    } texts[] = {{"0 1,2 3", ""},
                 {"0,1", "Not enough default elements at pos 1.\n"},
                 {"0 1 2", "Default values parsing error.\n"}};
    for (const auto& t : texts) {
        CAudioParamStorage st;
        EXPECT_EQ(messages(st.parseDefValues(CString(t.text), info)), t.message) << t.text;
    }

    // Skipped elements take default element i, else default element 0.
    info.elementSize = 1;
    CAudioParamStorage d;
    ASSERT_EQ(errorText(d.parseDefValues(CString("10,11,12"), info)), "");
    const double two[] = {1, 2};
    d.applyUpdate({0, 0, 2, 1, nullptr, d.format, two, nullptr});
    const double five[] = {5};
    d.applyUpdate({0, 5, 1, 0, nullptr, d.format, five, nullptr});
    ASSERT_EQ(d.getElementCount(0), 6);
    const double* v = d.getValues(0);
    // Writing at position 5 leaves elements 2 to 4 to be filled. The defaults are 10, 11, 12, so
    // element 2 takes its own default 12, while 3 and 4 have none and take 10.
    EXPECT_EQ(std::vector<double>(v, v + 6), (std::vector<double>{1, 2, 12, 10, 10, 5}));
    // Another format, or a negative or huge position, changes nothing.
    d.applyUpdate({0, 0, 1, 1, nullptr, floatFormat(2), five, nullptr});
    d.applyUpdate({-1, 0, 1, 1, nullptr, d.format, five, nullptr});
    // The position is close to the largest int32_t, so adding the count or sizing memory from it
    // without a limit would go wrong.
    d.applyUpdate({0, 0x7FFFFFF0, 1, 0, nullptr, d.format, five, nullptr});
    // The refused update with element size 2 also shows that the format is compared before values
    // are used, because five holds a single double and not a pair.
    EXPECT_EQ(d.getGroupCount(), 1);
    EXPECT_EQ(d.getElementCount(0), 6);
}

// --- Presets and banks -----------------------------------------------------------------------------

TEST(Presets, RecordsFilesAndSorting) {
    CAudioPreset empty;
    empty.name = "dove:Empty";
    EXPECT_EQ(bytesOf([&](COutputStream& o) { return empty.save(o); }),
              Bytes().str("dove:Empty").putU32(0).v);

    CAudioPreset p;
    p.name = "x";
    const uint8_t z[] = {1}, a[] = {2, 3};
    p.setEntry(CString("alpha"), a, 2);
    // The entries are set in the opposite order to the one expected in the record. They are kept
    // in name order with capitals first, so "Zeta" comes before "alpha".
    p.setEntry(CString("Zeta"), z, 1);
    const std::vector<uint8_t> record = bytesOf([&](COutputStream& o) { return p.save(o); });
    Bytes order;
    order.str("x").putU32(2).str("Zeta").putU32(1);
    order.v.push_back(1);
    order.str("alpha").putU32(2);
    order.v.push_back(2);
    order.v.push_back(3);
    EXPECT_EQ(record, order.v);

    // Two entries under one name are not an error: the later one wins, which leaves one entry with
    // the value 9.
    Bytes dup;
    dup.str("d").putU32(2).str("k").putU32(1);
    dup.v.push_back(1);
    dup.str("k").putU32(1);
    dup.v.push_back(9);
    CAudioPreset loaded;
    CMemoryReader r(dup.v.data(), int32_t(dup.v.size()));
    ASSERT_EQ(errorText(loaded.load(r)), "");
    ASSERT_EQ(loaded.getEntryCount(), 1);
    EXPECT_EQ(loaded.findEntry(CString("k"))->data[0], 9);

    // A damaged record leaves the preset as it was.
    CMemoryReader cut(dup.v.data(), int32_t(dup.v.size()) - 1);
    EXPECT_NE(errorText(loaded.load(cut)), "");
    EXPECT_EQ(loaded.name.toStdString(), "d");
    EXPECT_EQ(loaded.findEntry(CString("k"))->data[0], 9);

    // Bank reload in place, and sorting by lower-cased names.
    CAudioPresetBank bank;
    // The bank starts with more presets than the record holds, so a load that only overwrote the
    // first ones would leave two behind.
    bank.setPresetCount(5);
    CAudioPresetBank three;
    three.name = "Three";
    for (const char* n : {"b", "A", "c"}) three.addPreset()->name = n;
    std::vector<uint8_t> bankRecord = bytesOf([&](COutputStream& o) { return three.save(o); });
    CMemoryReader br(bankRecord.data(), int32_t(bankRecord.size()));
    ASSERT_EQ(errorText(bank.load(br)), "");
    EXPECT_EQ(bank.presets.size(), 3);
    CAudioPresetBank sorted;
    // The source is the first argument and the target the second. The bank's name is copied too,
    // and the presets keep their spelling: b, A, c becomes A, b, c.
    CAudioPresetBank::copySorted(three, sorted);
    EXPECT_EQ(sorted.name.toStdString(), "Three");
    EXPECT_EQ(sorted.presets[0]->name.toStdString() + sorted.presets[1]->name.toStdString() +
                  sorted.presets[2]->name.toStdString(),
              "Abc");

    // A bank file read as a preset fails on the block id and leaves the preset alone.
    registerEmbeddedResources(productFactoryBank);
    const std::string error = messages(loaded.loadFile(CString("FactoryROM.cbf")));
    // rfind with position 0 can match only at the very start, so this tests for a prefix while
    // allowing more text after it.
    EXPECT_EQ(error.rfind("Invalid ID encountered when reading compressed data", 0), 0u) << error;
    EXPECT_EQ(loaded.name.toStdString(), "d");
}

TEST(Presets, BankListRecordReadsWholeBanksOnly) {
    COwnedArray<CAudioPresetBank> banks;
    banks.add(new CAudioPresetBank());
    banks[0]->name = "A";
    banks[0]->addPreset()->name = "dove:One";
    banks.add(new CAudioPresetBank());
    banks[1]->name = "B";
    // A bank is its name, its preset count and its presets; a preset without entries is its name
    // and a zero count. The bytes are kept apart from the list because their length marks where
    // the first bank ends in the cuts below.
    Bytes bankA;
    bankA.str("A").putU32(1).str("dove:One").putU32(0);
    Bytes list;
    list.putU32(2);
    list.v.insert(list.v.end(), bankA.v.begin(), bankA.v.end());
    list.str("B").putU32(0);
    ASSERT_EQ(bytesOf([&](COutputStream& o) { return CAudioPresetBank::saveList(o, banks); }), list.v);

    // A whole record replaces whatever banks there were.
    COwnedArray<CAudioPresetBank> read;
    for (int i = 0; i < 3; ++i) read.add(new CAudioPresetBank());
    CMemoryReader whole(list.v.data(), int32_t(list.v.size()));
    ASSERT_EQ(errorText(CAudioPresetBank::loadList(whole, read)), "");
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0]->name.toStdString() + read[1]->name.toStdString(), "AB");
    ASSERT_EQ(read[0]->presets.size(), 1);
    EXPECT_EQ(read[0]->presets[0]->name.toStdString(), "dove:One");

    // Every cut fails and keeps exactly the banks that were whole before it.
    const size_t endOfA = 4 + bankA.v.size();
    // The same list is used for all cuts and holds two banks before the first, so the sizes also
    // show that old banks are dropped even when the count itself cannot be read. Bank A survives
    // once the cut is at or past endOfA, which is the 4 count bytes plus its own.
    for (size_t cut = 0; cut < list.v.size(); ++cut) {
        SCOPED_TRACE("record cut after " + std::to_string(cut) + " bytes");
        CMemoryReader reader(list.v.data(), int32_t(cut));
        EXPECT_NE(errorText(CAudioPresetBank::loadList(reader, read)), "");
        ASSERT_EQ(read.size(), cut < endOfA ? 0 : 1);
        if (!read.isEmpty()) {
            EXPECT_EQ(read[0]->name.toStdString(), "A");
        }
    }

    // A stored count beyond the data sizes nothing: one bank reads, the second names the fault. A count
    // beyond the cap reads the banks that fit (here the one there is) and names the cap.
    for (const uint32_t count : {uint32_t(kMaxBanksInList), 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "stored bank count " << count);
        Bytes huge;
        huge.putU32(count);
        huge.v.insert(huge.v.end(), bankA.v.begin(), bankA.v.end());
        CMemoryReader reader(huge.v.data(), int32_t(huge.v.size()));
        CError* failure = CAudioPresetBank::loadList(reader, read);
        // The cap error is told apart from a read error by a function and not by its text. A count
        // equal to the cap is still allowed, so with 1000 the failure is an ordinary one from the
        // missing second bank, which the message numbers from 0 as bank 1.
        EXPECT_EQ(CAudioPresetBank::isCapError(failure), count > uint32_t(kMaxBanksInList));
        const std::string error = messages(failure);
        if (count > uint32_t(kMaxBanksInList)) {
            EXPECT_EQ(error.rfind("It holds 4294967295 banks; the list may hold 1000.", 0), 0u) << error;
            EXPECT_EQ(read.size(), 1);
        } else {
            EXPECT_NE(error.find("Bank 1 of the bank list cannot be read."), std::string::npos) << error;
            EXPECT_EQ(read.size(), 1);
        }
    }
}

// A bank name whose stored bytes are not UTF-8 (written by an older or another program) is kept: the
// list saves it back byte for byte; a rename replaces it with the new name as UTF-8.
TEST(Presets, ABankNameThatIsNotUtf8IsKeptUntilRenamed) {
    Bytes list;
    // A hex escape in a string literal runs on as long as hex digits follow; the blank after \xE9
    // ends it. These bytes can't be decoded as UTF-8, so a save that went through decoded text
    // would change them.
    list.putU32(2).str("Caf\xE9 \xFF\xFE").putU32(0).str("Plain").putU32(0);
    COwnedArray<CAudioPresetBank> read;
    CMemoryReader reader(list.v.data(), int32_t(list.v.size()));
    ASSERT_EQ(errorText(CAudioPresetBank::loadList(reader, read)), "");
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(bytesOf([&](COutputStream& o) { return CAudioPresetBank::saveList(o, read); }), list.v);
    read[0]->name = "Cafe";
    Bytes renamed;
    renamed.putU32(2).str("Cafe").putU32(0).str("Plain").putU32(0);
    EXPECT_EQ(bytesOf([&](COutputStream& o) { return CAudioPresetBank::saveList(o, read); }), renamed.v);
}

TEST(Presets, BankAndPresetFilesAreWrittenWhole) {
    TempDir dir("qel-preset-files");
    ASSERT_TRUE(dir.valid());
    CAudioPresetBank bank;
    bank.name = "Mine";
    const uint8_t value[] = {7, 8};
    CAudioPreset* preset = bank.addPreset();
    preset->name = "dove:Warm";
    preset->setEntry(CString("drive"), value, 2);

    const CString bankPath(dir.file("mine.cbf").c_str());
    const CString presetPath(dir.file("warm.cpf").c_str());
    ASSERT_EQ(errorText(bank.writeFile(bankPath)), "");
    ASSERT_EQ(errorText(preset->writeFile(presetPath)), "");
    CAudioPresetBank bankBack;
    ASSERT_EQ(errorText(bankBack.loadFile(bankPath)), "");
    // Comparing the saved records covers names, entries and data at once, without a check for each
    // field.
    EXPECT_EQ(bytesOf([&](COutputStream& o) { return bankBack.save(o); }),
              bytesOf([&](COutputStream& o) { return bank.save(o); }));
    CAudioPreset presetBack;
    ASSERT_EQ(errorText(presetBack.loadFile(presetPath)), "");
    EXPECT_EQ(bytesOf([&](COutputStream& o) { return presetBack.save(o); }),
              bytesOf([&](COutputStream& o) { return preset->save(o); }));

    // A failing write reports and leaves the old file as it was.
    bank.name = "Changed";
    // The setting is made through a static call and outlasts this block, so it is reset to -1
    // straight after. The check between them is an EXPECT because an ASSERT would leave the test
    // on failure and skip the reset.
    CSystem::setReplaceFileFailAfter(3);
    EXPECT_NE(errorText(bank.writeFile(bankPath)), "");
    CSystem::setReplaceFileFailAfter(-1);
    CAudioPresetBank unchanged;
    ASSERT_EQ(errorText(unchanged.loadFile(bankPath)), "");
    EXPECT_EQ(unchanged.name.toStdString(), "Mine");
    // A missing folder is reported as an error and is not created on the way.
    EXPECT_NE(errorText(preset->writeFile(CString(dir.file("missing/warm.cpf").c_str()))), "");
}

// A stored routing entry: definition name, one group of float values.
CArray<uint8_t>* routingEntry(std::vector<double> values, uint32_t dataType = 0) {
    Bytes b;
    // After the definition name comes a storage record: version 1, element size 1, the data type,
    // one group, its element count and then the doubles. With data type 1 this is not a proper
    // string record, as it has no item table.
    b.str("audio.modMain.io-params.x")
        .putU32(1)
        .putU32(1)
        .putU32(dataType)
        .putU32(1)
        .putU32(uint32_t(values.size()));
    for (double v : values) b.f64(v);
    // The array belongs to the caller, who has to delete it.
    auto* bytes = new CArray<uint8_t>();
    for (uint8_t c : b.v) bytes->add(c);
    return bytes;
}

TEST(Presets, RoutingTestOfStoredPresets) {
    struct Case {
        std::vector<std::pair<const char*, std::vector<double>>> entries;
        bool useMidSide, useSidechain, loadable;
    };
    // A preset is loadable unless it needs a feature that is switched off, and an entry that is
    // absent needs nothing. Side-chain routing counts as unused while each element holds its own
    // position, so {0, 1} passes and {1, 0} does not. A mute that is set counts as use even with
    // identity routing.
    const std::vector<Case> cases = {
        {{}, false, false, true},
        {{{"ms-pairs", {0, 0}}}, false, false, true},
        {{{"ms-pairs", {1, 0}}}, false, false, false},
        {{{"ms-pairs", {0.6, 0}}}, true, false, true},
        {{{"sidechain", {0, 1}}}, false, false, true},  // identity routing
        {{{"sidechain", {1, 0}}}, false, false, false}, // routed side-chain
        {{{"sidechain", {1, 0}}}, false, true, true},
        {{{"sidechain", {0, 1}}, {"sidechain-mute", {0, 1}}}, false, false, false},
        {{{"sidechain", {0, 1}}, {"sidechain-mute", {0, 0}}}, false, false, true},
        {{{"sidechain", {1, 0}}, {"sidechain-mute", {0, 1}}}, false, true, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        CAudioPreset preset;
        for (auto& [name, values] : cases[i].entries) {
            CArray<uint8_t>* bytes = routingEntry(values);
            // The preset is given pointer and size, and the array is deleted directly after, so
            // the entry has to hold its own copy of the bytes.
            preset.setEntry(CString(name), bytes->data, bytes->size());
            delete bytes;
        }
        EXPECT_EQ(
            CAudioPreset::checkRoutingParams(preset.entries, cases[i].useMidSide, cases[i].useSidechain),
            cases[i].loadable)
            << i;
    }
    // Unreadable entries, string entries and entries without values count as false.
    std::unique_ptr<CArray<uint8_t>> empty(routingEntry({})), text(routingEntry({1}, 1)),
        cut(routingEntry({1, 0}));
    // Lowering the count by 3 cuts into the last double, so the record announces two values and
    // holds one and a part.
    cut->count -= 3;
    for (CArray<uint8_t>* bytes : {empty.get(), text.get(), cut.get()})
        for (int mode : {0, 1, 2}) EXPECT_FALSE(CAudioPreset::testStoredRouting(*bytes, mode));
}

// Reads one entry: the definition's name and a one-group record of element size 1.
void readEntry(const CArray<uint8_t>& bytes, std::string& defName, uint32_t type,
               std::vector<std::string>& values) {
    // The function returns void because the ASSERT macros need that. A failed one leaves only this
    // function, so the caller goes on with whatever was filled in and fails on its own comparison.
    CMemoryReader r(bytes.data, bytes.size());
    CString name;
    ASSERT_EQ(errorText(r.readString(name)), "");
    defName = name.toStdString();
    CAudioParamStorage s;
    // The format has to be set before loading, since a record whose element size or data type
    // differs from the storage's is refused. This makes the type argument a check as well.
    s.setFormat({1, type, 1, 0});
    ASSERT_EQ(errorText(s.load(r)), "");
    uint64_t pos = 0, size = 0;
    ASSERT_EQ(r.getPosition(&pos), nullptr);
    ASSERT_EQ(r.getSize(&size), nullptr);
    EXPECT_EQ(pos, size); // read to its last byte
    ASSERT_EQ(s.getGroupCount(), 1);
    for (int32_t e = 0; e < s.getElementCount(0); ++e) {
        const double v = s.getValues(0)[e];
        if (type == 1) {
            values.push_back(s.dataItems.getString(int32_t(v)).toStdString());
        } else {
            char text[64];
            // Seventeen significant digits are enough to get the same double back from the text,
            // which the bit comparison in the factory bank test depends on.
            std::snprintf(text, sizeof text, "%.17g", v);
            values.push_back(text);
        }
    }
}

TEST(FactoryBank, EmbeddedBankHoldsTheTableBitExact) {
    // Registered here as well as in the preset test, so that this test also works when it is run
    // alone.
    registerEmbeddedResources(productFactoryBank);
    CAudioPresetBank bank;
    ASSERT_EQ(errorText(bank.loadFile(CString("FactoryROM.cbf"))), "");
    EXPECT_EQ(bank.name.toStdString(), "Bank");
    ASSERT_EQ(bank.presets.size(), 10);

    const char* names[] = {
        "Default",           "Drum Saturator",  "Smashed Lows", "Saturated Highs", "Guitar Drive",
        "Medium Saturation", "Plain Hard Clip", "High Sand",    "Moderate Grit",   "Replica"};
    // cab-enable, cab-index, emphasis, flutter, fluttermode, hardness, highgain, mode, recgain, saturation,
    // out gain
    const char* table[10][11] = {
        {"1", "1", "10", "0.5", "1", "0.2", "0", "0", "1", "1", "1"},
        {"1", "4", "10.969721511201094", "1", "0", "0.015974133451049782", "2.7815131161117", "0",
         "4.115065194747405", "1", "1"},
        {"1", "5", "-12.174566870030214", "0.75", "0", "0", "-2.151736561520373", "2", "4.371368413993119",
         "1", "0.7527811889055069"},
        {"1", "7", "18", "1", "0", "0", "4.35595450259002", "1", "3.3306907114222697", "1",
         "1.228056491794566"},
        {"1", "4", "4.223637868314697", "0.75", "0", "0.35206258780973554", "1.049627590985546", "0",
         "7.196197938281282", "1", "0.7948503665661396"},
        {"1", "1", "10.836291691523645", "0.75", "0", "0.20117862160556318", "1.049627590985546", "0",
         "2.248898332141221", "0.5998294809367603", "1"},
        {"0", "4", "0", "0", "0", "1", "0", "0", "1.9929134712160705", "1", "1"},
        {"1", "4", "15.614323601312137", "1", "0", "0.7791408610634578", "3.0964013934073655", "2",
         "3.646660564569044", "0.7069789641832016", "1"},
        {"1", "6", "7.505950460948782", "0.5145472391691845", "0", "0", "0.7872206932391634", "0",
         "3.4850966227810667", "0.8075682749859832", "1"},
        {"1", "8", "5.512842048536786", "0.7507134471409326", "0", "0.4686260320635669", "0", "0",
         "2.0648489029663724", "1", "1"},
    };
    const char* varying[] = {"modDarAruva.cab-enable", "modDarAruva.cab-index",   "modDarAruva.emphasis",
                             "modDarAruva.flutter",    "modDarAruva.fluttermode", "modDarAruva.hardness",
                             "modDarAruva.highgain",   "modDarAruva.mode",        "modDarAruva.recgain",
                             "modDarAruva.saturation", "modOutGain.gain"};
    // These entries are expected to be the same in all ten presets. For type 1 the values are
    // texts, for type 0 numbers written as text.
    struct Fixed {
        const char* entry;
        uint32_t type;
        std::vector<std::string> values;
    };
    const Fixed fixedEntries[] = {
        {"bypass-enable", 0, {"0"}},
        {"groupsel", 0, {"0"}},
        {"instance-name", 1, {""}}, // stored as one blank, which reads as the empty text
        {"io-params.group-names", 1, {"STEREO", "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}},
        {"io-params.grouping", 0, {"0", "0"}},
        {"io-params.in-channel-names", 1, {"L", "R"}},
        {"io-params.in-routing", 0, {"1", "2"}},
        {"io-params.out-routing", 0, {"1", "2"}},
        {"io-params.show-all-channels", 0, {"0"}},
        {"modDarAruva.cab-filename", 1, {"Default"}},
        {"oversampling", 0, {"1"}},
    };
    for (int p = 0; p < 10; ++p) {
        const CAudioPreset& preset = *bank.presets[p];
        SCOPED_TRACE(names[p]);
        EXPECT_EQ(preset.name.toStdString(), std::string("dove:") + names[p]);
        // The total is the 11 varying entries, the 11 fixed ones and preset-name. As all 23 are
        // checked by name below, this count rules out extra entries in the bank.
        EXPECT_EQ(preset.getEntryCount(), 23);
        std::string previous;
        for (const auto& node : preset.entries) {
            // The comparison is strict, so it rules out duplicate names along with a wrong order.
            // It starts from the empty string, which sorts before any other name.
            EXPECT_LT(previous, node.key.toStdString()); // name order
            previous = node.key.toStdString();
        }
        // An ASSERT inside the lambda ends only that call, so one missing entry is reported and
        // the remaining entries are still checked.
        auto check = [&](const std::string& entry, uint32_t type, const std::vector<std::string>& expected) {
            const CArray<uint8_t>* bytes = preset.findEntry(CString(entry.c_str()));
            ASSERT_NE(bytes, nullptr) << entry;
            std::string defName;
            std::vector<std::string> values;
            readEntry(*bytes, defName, type, values);
            EXPECT_EQ(defName, "audio.modMain." + entry);
            if (type == 1) {
                EXPECT_EQ(values, expected) << entry;
                return;
            }
            // The sizes have to agree before the loop, which indexes expected with positions taken
            // from values.
            ASSERT_EQ(values.size(), expected.size()) << entry;
            for (size_t i = 0; i < values.size(); ++i) {
                // Bit-exact: the stored double is the one the decimal text names.
                const double want = std::strtod(expected[i].c_str(), nullptr);
                const double got = std::strtod(values[i].c_str(), nullptr);
                // Comparing bytes is stricter than ==, which would accept 0 and -0 as equal.
                EXPECT_EQ(std::memcmp(&want, &got, 8), 0) << entry << " " << values[i];
            }
        };
        for (const Fixed& f : fixedEntries) check(f.entry, f.type, f.values);
        for (int c = 0; c < 11; ++c) check(varying[c], 0, {table[p][c]});
        // The entry holds the bare name, whereas the preset's own name has "dove:" in front of it.
        check("preset-name", 1, {names[p]});
    }
}

} // namespace
} // namespace qel::test
