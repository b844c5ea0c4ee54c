// The VST3 layer in-process: identifiers, text fields, streams, parameters, the factory and the
// single-component base, together with the host objects of vst3host.
#include "host_objects.h"
#include <vst3/helpers/pluginfactory.h>
#include <vst3/helpers/singlecomponenteffect.h>
#include <vst3/helpers/streams.h>
#include <vst3/helpers/strings.h>
#include <vst3/vst3.h>

#include <gtest/gtest.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

// On Linux the four 32-bit words of an identifier are stored high byte first, so the text form
// simply reads the 16 bytes in order. Hosts compare these bytes directly, so another order would
// make every interface unknown to them.
TEST(Vst3Ids, LinuxByteOrderAndTextForm) {
    const unsigned char expected[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                        0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
    EXPECT_EQ(std::memcmp(IComponent::iid, expected, 16), 0);
    EXPECT_EQ(uidToString(IComponent::iid), "E831FF31F2D54301928EBBEE25697802");
    EXPECT_EQ(uidToString(FUnknown::iid), "0000000000000000C000000000000046");
    TUID parsed{};
    // Lower-case digits are accepted on input, although uidToString writes upper case.
    ASSERT_TRUE(uidFromString("e831ff31f2d54301928ebbee25697802", parsed));
    EXPECT_TRUE(uidEqual(parsed, IComponent::iid));
    // The refused forms are an empty text, 31 digits, 32 characters with a non-hex G, and the
    // dashed notation.
    for (const char* bad : {"", "E831FF31F2D54301928EBBEE2569780", "E831FF31F2D54301928EBBEE2569780G",
                            "E831FF31-F2D5-4301-928E-BBEE25697802"})
        EXPECT_FALSE(uidFromString(bad, parsed)) << bad;
}

TEST(Vst3Strings, FieldsAreCutAndTerminated) {
    // The capacity counts UTF-16 units including the terminator, so "abcdef" in 4 units keeps
    // "abc". The guitar sign needs two units: after "a" a capacity of 3 has room for only one, so
    // the whole sign is dropped. A stray byte or a sequence cut short becomes U+FFFD.
    struct Case {
        std::string utf8;
        int capacity;
        std::u16string expected;
    } cases[] = {
        {"Gain", 128, u"Gain"},
        {"abcdef", 4, u"abc"},
        {"d\xC3\xA9j\xC3\xA0", 128, u"d\u00e9j\u00e0"},
        {"a\xF0\x9F\x8E\xB8", 128, u"a\U0001F3B8"},
        {"a\xF0\x9F\x8E\xB8", 3, u"a"}, // a surrogate pair is never split
        {"x\xFFy\xC3", 128, u"x\uFFFDy\uFFFD"},
    };
    for (const Case& c : cases) {
        // Filling the field with '#' first keeps a missing terminator from being hidden by zeros
        // that were there already.
        std::vector<char16> field(static_cast<size_t>(c.capacity), u'#');
        utf8ToField(c.utf8, field.data(), c.capacity);
        EXPECT_EQ(std::u16string(field.data()), c.expected) << c.utf8;
    }
    // Without a terminator, only the given length of 3 stops the read.
    char16 unterminated[3] = {u'a', u'b', u'c'};
    EXPECT_EQ(fieldToUtf8(unterminated, 3), "abc");
    char8 vendor[PFactoryInfo::kNameSize];
    // The 64-byte field keeps 63 of the 80 characters, as the last byte is needed for the
    // terminator.
    copyField8(std::string(80, 'v'), vendor, sizeof vendor);
    EXPECT_EQ(field8ToString(vendor, sizeof vendor), std::string(63, 'v'));
}

TEST(Vst3Streams, MemoryStreamAndCheckedReaders) {
    IPtr<MemoryStream> s(new MemoryStream);
    StreamWriter w(s.get());
    // These writes put 4 + 8 + 4 = 16 bytes into the stream, the length the seeks below count on.
    ASSERT_TRUE(w.writeU32(0x01020304) && w.writeF64(0.25) && w.writeI32(-7));
    EXPECT_EQ(s->data()[0], 0x04); // little-endian
    int64 pos = -1;
    // Reader and writer share the stream's one position, which now stands at the end, so it has to
    // go back to 0 before reading.
    ASSERT_EQ(s->seek(0, IBStream::kIBSeekSet, &pos), kResultOk);
    EXPECT_EQ(pos, 0);
    StreamReader r(s.get());
    uint32 u = 0;
    double d = 0;
    int32 i = 0;
    ASSERT_TRUE(r.readU32(u) && r.readF64(d) && r.readI32(i));
    EXPECT_EQ(u, 0x01020304u);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(i, -7);
    // A short read is not an error of the stream, but the reader reports it.
    char buffer[8];
    // Starting from -1 shows that read really stores the count, even when it is 0.
    int32 got = -1;
    EXPECT_EQ(s->read(buffer, 8, &got), kResultOk);
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(r.readU32(u));
    // Four bytes back from the end of 16 is position 12.
    EXPECT_EQ(s->seek(-4, IBStream::kIBSeekEnd, &pos), kResultOk);
    EXPECT_EQ(pos, 12);
    // A target before the start and an unknown seek mode are both refused; the position pointer
    // may be null.
    EXPECT_NE(s->seek(-1, IBStream::kIBSeekSet, nullptr), kResultOk);
    EXPECT_NE(s->seek(0, 7, nullptr), kResultOk);
    EXPECT_EQ(s->write(nullptr, -1, nullptr), kInvalidArgument);
}

namespace {

// Counts calls of the changed() hook, so a test can tell a real change from a repeated value.
class CountingParameter : public Parameter {
public:
    using Parameter::Parameter;
    void changed() override { ++changes; }
    int changes = 0;
};

} // namespace

TEST(Vst3Parameters, ClampNotifyConvertAndOwn) {
    // Three steps give four plain values, 0 to 3, at the normalised points 0, 1/3, 2/3 and 1.
    auto* p = new CountingParameter("Mode", 3, "", 0.0, 3);
    // 1.7 is clamped to 1.0 and counts as a change. Setting 1.0 again returns false and does not
    // call the hook, so the count stays at 1.
    EXPECT_TRUE(p->setNormalized(1.7));
    EXPECT_EQ(p->getNormalized(), 1.0);
    EXPECT_FALSE(p->setNormalized(1.0));
    EXPECT_EQ(p->changes, 1);
    // The round trip must be exact: 1 becomes 1/3 and has to come back as 1, not as a neighbouring
    // step.
    for (int k = 0; k <= 3; ++k) EXPECT_EQ(p->toPlain(p->toNormalized(k)), k);
    String128 text{};
    p->toString(2.0 / 3.0, text);
    EXPECT_EQ(fieldToUtf8(text, 128), "2");
    double v = -1;
    ASSERT_TRUE(p->fromString(u"1", v));
    EXPECT_DOUBLE_EQ(v, 1.0 / 3.0);
    EXPECT_FALSE(p->fromString(u"loud", v));

    ParameterContainer container;
    // From here the container owns p, which is why the test never deletes it.
    EXPECT_EQ(container.addParameter(p), p);
    EXPECT_EQ(container.addParameter(new Parameter("Other", 3)), nullptr); // id taken
    EXPECT_EQ(container.getParameter(3), p);
    // Lookup by index is separate from lookup by id. The refused parameter was not appended, so
    // index 1 is already past the end.
    EXPECT_EQ(container.getParameterByIndex(1), nullptr);
}

namespace {

// A minimal effect: stereo in and out, one parameter, added on the first initialize only.
class TestEffect : public SingleComponentEffect {
public:
    // Component and controller are one object, so a host may initialize it through both. The base
    // class counts the depth and must run first; without the depth test a second call would add
    // the buses again. The input is mono and the output stereo, which the arrangement test relies
    // on.
    tresult initialize(FUnknown* context) override {
        tresult r = SingleComponentEffect::initialize(context);
        if (r != kResultOk || initializeDepth() > 1) return r;
        addAudioInput("In", SpeakerArr::kMono);
        addAudioOutput("Out", SpeakerArr::kStereo);
        parameters.addParameter(new Parameter("Level", 0));
        return kResultOk;
    }
};

TUID kTestClass = VST3_UID(0x11111111, 0x22222222, 0x33333333, 0x44444444);
FUnknown* createTestEffect(void*) {
    // The effect reaches FUnknown through several interfaces, so a direct conversion would be
    // ambiguous; the cast picks one path.
    return static_cast<IAudioProcessor*>(new TestEffect);
}

// Builds a factory with a single class. EXPECT is used because ASSERT needs a function returning
// void. Registering the same class id again must fail, so that an id stays unique.
IPtr<CPluginFactory> makeFactory() {
    PFactoryInfo info{};
    copyField8("Vendor", info.vendor, PFactoryInfo::kNameSize);
    info.flags = PFactoryInfo::kUnicode;
    IPtr<CPluginFactory> f(new CPluginFactory(info));
    PClassInfo2 cls{};
    std::memcpy(cls.cid, kTestClass, 16);
    cls.cardinality = PClassInfo::kManyInstances;
    copyField8(kVstAudioEffectClass, cls.category, PClassInfo::kCategorySize);
    // The literal is split because a hex escape takes every hex digit that follows: "\x89ffec"
    // would be read as one number.
    copyField8("Test \xC3\x89"
               "ffect",
               cls.name, PClassInfo::kNameSize);
    copyField8("1.2.3", cls.version, PClassInfo2::kVersionSize);
    EXPECT_TRUE(f->registerClass(cls, createTestEffect));
    EXPECT_FALSE(f->registerClass(cls, createTestEffect));
    return f;
}

} // namespace

TEST(Vst3Factory, DescribesAndCreatesClasses) {
    auto factory = makeFactory();
    PClassInfo c1{};
    PClassInfo2 c2{};
    PClassInfoW cw{};
    ASSERT_EQ(factory->getClassInfo(0, &c1), kResultOk);
    ASSERT_EQ(factory->getClassInfo2(0, &c2), kResultOk);
    ASSERT_EQ(factory->getClassInfoUnicode(0, &cw), kResultOk);
    EXPECT_TRUE(uidEqual(c1.cid, kTestClass) && uidEqual(cw.cid, kTestClass));
    // The 8-bit name stays UTF-8, with the accented letter as two bytes, while the Unicode form
    // below holds it as a single UTF-16 unit.
    EXPECT_EQ(field8ToString(c1.name, sizeof c1.name), "Test \xC3\x89"
                                                       "ffect");
    EXPECT_EQ(std::u16string(cw.name), u"Test \u00c9ffect");
    EXPECT_EQ(std::u16string(cw.version), u"1.2.3");
    EXPECT_NE(factory->getClassInfo(1, &c1), kResultOk);

    // A pointer that is not null at the start shows that a failed createInstance clears it.
    void* obj = reinterpret_cast<void*>(1);
    // An interface id serves here as a class id that was not registered.
    EXPECT_EQ(factory->createInstance(IComponent::iid, IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    ASSERT_EQ(factory->createInstance(kTestClass, IEditController::iid, &obj), kResultOk);
    // The void pointer holds exactly the interface that was asked for, so it may be cast to that
    // type only.
    auto* controller = static_cast<IEditController*>(obj);
    // A result of 2 means the caller received exactly one reference. The second release below
    // brings the count to 0, after which the controller must not be used.
    EXPECT_EQ(controller->addRef(), 2u);
    EXPECT_EQ(controller->release(), 1u);
    EXPECT_EQ(controller->release(), 0u); // the factory's own creation reference is gone
    for (const char* iid : {FUnknown::iid, IPluginFactory::iid, IPluginFactory2::iid, IPluginFactory3::iid})
        EXPECT_TRUE(queryInterfaceOf<FUnknown>(factory.get()) &&
                    queryInterfaceOf<IPluginFactory>(factory.get()))
            << iid;
}

TEST(Vst3SingleComponent, NestedInitializeIdentityAndArrangements) {
    auto factory = makeFactory();
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(kTestClass, IComponent::iid, &obj), kResultOk);
    IPtr<IComponent> component(static_cast<IComponent*>(obj));
    IPtr<vst3host::HostApplication> host(new vst3host::HostApplication);
    FUnknown* context = static_cast<IHostApplication*>(host.get());
    auto controller = queryInterfaceOf<IEditController>(component.get());
    auto processor = queryInterfaceOf<IAudioProcessor>(component.get());
    ASSERT_TRUE(controller && processor);
    // By the COM identity rule, asking any interface of an object for FUnknown gives the same
    // pointer; hosts compare it to see that two interfaces belong to one object.
    EXPECT_EQ(queryInterfaceOf<FUnknown>(controller.get()).get(),
              queryInterfaceOf<FUnknown>(processor.get()).get());
    // A single component is its own controller, so there is no separate controller class to name.
    EXPECT_EQ(component->getControllerClassId(nullptr), kNotImplemented);

    // The host context is counted while the object is initialized, however often that is nested.
    uint32 before = host->getRefCount();
    ASSERT_EQ(component->initialize(context), kResultOk);
    // This reaches the same object a second time and raises the depth to 2, yet parameter, bus and
    // host reference must each still be counted once.
    ASSERT_EQ(controller->initialize(context), kResultOk);
    EXPECT_EQ(controller->getParameterCount(), 1);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(host->getRefCount(), before + 1);

    // Arrangements are accepted by channel count: mono as kSpeakerL (Ardour) works like kMono.
    struct Case {
        SpeakerArrangement in, out;
        tresult expected;
    } cases[] = {{SpeakerArr::kSpeakerL, SpeakerArr::kStereo, kResultOk},
                 {SpeakerArr::kMono, SpeakerArr::kStereo, kResultOk},
                 {SpeakerArr::kStereo, SpeakerArr::kStereo, kResultFalse},
                 {SpeakerArr::kMono, SpeakerArr::k51, kResultFalse}};
    for (const Case& c : cases) {
        // The call takes pointers to non-const values, so the case is copied first.
        SpeakerArrangement in = c.in, out = c.out;
        EXPECT_EQ(processor->setBusArrangements(&in, 1, &out, 1), c.expected)
            << std::hex << c.in << " " << c.out;
    }
    SpeakerArrangement arr = 0;
    ASSERT_EQ(processor->getBusArrangement(kInput, 0, &arr), kResultOk);
    // The last accepted case was mono in, stereo out; the two refused after it must have left that
    // unchanged.
    EXPECT_EQ(arr, SpeakerArr::kMono);
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultOk);
    EXPECT_NE(processor->canProcessSampleSize(kSample64), kResultOk);

    IPtr<vst3host::ComponentHandler> handler(new vst3host::ComponentHandler);
    ASSERT_EQ(controller->setComponentHandler(handler.get()), kResultOk);
    // The downcast is valid because createTestEffect made this object as a TestEffect.
    auto* effect = static_cast<TestEffect*>(processor.get());
    EXPECT_EQ(effect->performEdit(0, 0.5), kResultOk);
    EXPECT_EQ(handler->performedEdits(), 1);

    // Each terminate undoes one initialize: the depth goes from 2 to 1 here and everything stays.
    // The next call reaches 0, which removes the parameter and gives back the host reference.
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(controller->getParameterCount(), 1); // still initialized once
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(controller->getParameterCount(), 0);
    EXPECT_EQ(host->getRefCount(), before);
    EXPECT_EQ(component->terminate(), kResultOk); // a stray terminate is harmless
}

TEST(Vst3HostObjects, QueuesAndAttributeLists) {
    vst3host::ParamValueQueue q;
    q.reset(5);
    int32 index = -1;
    ASSERT_EQ(q.addPoint(100, 0.5, &index), kResultOk);
    // Points are kept in order of offset, not of arrival, so offset 10 goes in front of 100 and
    // reports index 0.
    ASSERT_EQ(q.addPoint(10, 0.1, &index), kResultOk);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(q.addPoint(100, 0.7, &index), kResultOk); // same offset replaces
    EXPECT_EQ(q.getPointCount(), 2);
    int32 offset = 0;
    double value = 0;
    ASSERT_EQ(q.getPoint(1, &offset, &value), kResultOk);
    EXPECT_EQ(offset, 100);
    EXPECT_EQ(value, 0.7);
    EXPECT_NE(q.getPoint(2, &offset, &value), kResultOk);
    // Two points are already stored, so this offers two more than fit. The count must stop at the
    // limit.
    for (int i = 0; i < vst3host::ParamValueQueue::kMaxPoints; ++i) q.addPoint(200 + i, 0, nullptr);
    EXPECT_EQ(q.getPointCount(), vst3host::ParamValueQueue::kMaxPoints);

    IPtr<vst3host::HostAttributeList> list(new vst3host::HostAttributeList);
    ASSERT_EQ(list->setString(ChannelContext::kChannelNameKey, u"Guitar bus"), kResultOk);
    TChar small[4] = {u'x', u'x', u'x', u'x'};
    // The size is in bytes: 8 bytes are 4 characters, so three letters and the terminator fit and
    // the text is cut to "Gui".
    ASSERT_EQ(list->getString(ChannelContext::kChannelNameKey, small, sizeof small), kResultOk);
    EXPECT_EQ(std::u16string(small), u"Gui");
    EXPECT_NE(list->getString("missing", small, sizeof small), kResultOk);
}
