// vst3host check: a validation suite run against every audio effect class of a module.
#include "commands.h"
#include "plugin.h"
#include "probes.h"
#include <vst3/helpers/streams.h>
#include <vst3/helpers/strings.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <set>

namespace vst3host {

namespace {

// Tests each audio effect class of a module and prints a PASS or FAIL line for each check, then a
// summary. runCheck loads the module and gives each such class its own Checker; runAll calls the
// check groups in turn, and each group hands lambdas to run, which executes them at once, counts
// them and prints the result. A check that needs a plug-in creates its own instance, so plug-in
// state does not carry over between checks. What the checks of one class do share is the random
// generator, so the order of the draws decides the test data, and note_, which carries a remark
// from a check to its result line.
constexpr double kSampleRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
// 1 is the shortest block with audio and 7 is odd and no power of two, so code that assumes even
// or padded block lengths is put to the test.
constexpr int32 kBlockSizes[] = {1, 7, 64, 512, 4096};

// Holds what the checks of one class share. The factory pointer, the class description and the
// stream are borrowed and must outlive the object; runCheck keeps the module and the class list
// alive around it.
class Checker {
public:
    Checker(IPluginFactory* factory, const ClassDescription& cls, uint32 seed, std::ostream& out,
            bool verbose)
        : factory_(factory), cls_(cls), rng_(seed), out_(out), verbose_(verbose) {}

    // Runs one check; fn returns an empty text on success, else what went wrong.
    void run(const std::string& name, const std::function<std::string()>& fn) {
        // The check runs before its line is printed, so after a crash or a hang the last line
        // shown belongs to the check before.
        std::string problem = fn();
        if (problem.empty()) {
            ++passed_;
            out_ << "  PASS  " << name;
            if (verbose_ && !note_.empty()) out_ << " (" << note_ << ")";
            out_ << "\n";
        } else {
            ++failed_;
            out_ << "  FAIL  " << name << ": " << problem << "\n";
        }
        // Cleared after a failure too, or the remark would appear beside the next check that
        // passes.
        note_.clear();
        // Flushed after each check, so the results so far are not lost in a buffer when the
        // plug-in brings the process down.
        out_.flush();
    }

    void runAll();
    int passed() const { return passed_; }
    int failed() const { return failed_; }

private:
    // Callers return error as the result when the pointer is null. Since run takes an empty text
    // for success, a failed creation must come with a text.
    std::unique_ptr<PluginInstance> instance(std::string& error) {
        return PluginInstance::create(factory_, cls_.cid, error);
    }
    // Gives code outside the class a seed drawn from rng_, so its data also follows from the seed
    // of the run.
    uint32 seed() { return static_cast<uint32>(rng_()); }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

    // A null controller gives an empty list, so callers can loop without a test. Entries the
    // plug-in refuses to describe are left out, so a position in the list need not be the
    // parameter's index.
    std::vector<ParameterInfo> parameterInfos(IEditController* c) {
        std::vector<ParameterInfo> infos;
        for (int32 i = 0, n = c ? c->getParameterCount() : 0; i < n; ++i) {
            ParameterInfo info{};
            if (c->getParameterInfo(i, &info) == kResultOk) infos.push_back(info);
        }
        return infos;
    }

    // Fills every input channel of every bus by kind: 0 silence, 1 noise at amplitude, 2 denormals,
    // 3 NaN and infinities.
    void fillInputs(Processor& p, int32 n, int kind, double amplitude = 0.5) {
        // Called before each block, not once per run: in-place processing leaves the output in
        // these buffers. amplitude matters for noise only.
        for (int32 b = 0; b < static_cast<int32>(p.inputs().size()); ++b)
            for (int32 c = 0; c < p.inputs()[static_cast<size_t>(b)].channels; ++c)
                for (int32 i = 0; i < n; ++i) {
                    double v = 0;
                    if (kind == 1) v = uniform(-amplitude, amplitude);
                    // Alternating signs at 1 to 64 times the smallest float: sample 0 is +1 step,
                    // sample 1 is -2 steps, sample 63 is -64 steps, and sample 64 starts again at
                    // +1. All are denormal as 32-bit floats; in a 64-bit buffer the same values
                    // are ordinary small numbers.
                    if (kind == 2)
                        v = (i & 1 ? -1 : 1) * std::numeric_limits<float>::denorm_min() * (1 + i % 64);
                    if (kind == 3) {
                        // The fourth value is finite, so the plug-in meets ordinary samples
                        // between the special ones.
                        const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                                   std::numeric_limits<double>::infinity(),
                                                   -std::numeric_limits<double>::infinity(), 0.5};
                        v = specials[i % 4];
                    }
                    if (p.sampleSize() == kSample64)
                        p.input64(b, c)[i] = v;
                    else
                        p.input32(b, c)[i] = static_cast<float>(v);
                }
    }

    // Empty text when every output sample is finite.
    std::string checkOutputs(Processor& p, int32 n, bool inPlace = false) {
        for (int32 b = 0; b < static_cast<int32>(p.outputs().size()); ++b)
            for (int32 c = 0; c < p.outputs()[static_cast<size_t>(b)].channels; ++c) {
                // In place, a channel that exists on both sides is read back from the input
                // buffer. With mono in and stereo out, channel 0 comes from the input buffer and
                // channel 1 from its own output buffer.
                bool fromInputs = inPlace && b < static_cast<int32>(p.inputs().size()) &&
                                  c < p.inputs()[static_cast<size_t>(b)].channels;
                for (int32 i = 0; i < n; ++i) {
                    double v = p.sampleSize() == kSample64
                                   ? (fromInputs ? p.input64(b, c) : p.output64(b, c))[i]
                                   : (fromInputs ? p.input32(b, c) : p.output32(b, c))[i];
                    if (!std::isfinite(v))
                        return format("output bus %d channel %d sample %d is %s", b, c, i,
                                      std::isnan(v) ? "NaN" : "infinite");
                }
            }
        return {};
    }

    // Processes total samples in blocks of at most block (every other block shorter) with the given input.
    std::string processRun(Processor& p, int32 block, int64 total, int kind, bool inPlace = false) {
        int64 done = 0;
        for (int k = 0; done < total; ++k) {
            // Capped by what is left, so exactly total samples are processed however the random
            // lengths fall.
            int32 n = static_cast<int32>(std::min<int64>(block, total - done));
            // Odd rounds draw a length from 1 to n: with n = 512 the remainder is 0 to 511, plus
            // 1. The length thus varies below the announced maximum, as it may in a host. A block
            // of 1 stays as it is, because a block of 0 would make no progress.
            if (k % 2 == 1 && n > 1) n = 1 + static_cast<int32>(rng_() % static_cast<uint32>(n));
            fillInputs(p, n, kind);
            tresult r = p.process(n, inPlace);
            if (r != kResultOk) return format("process returned %d for %d samples", r, n);
            // NaN or infinite input may rightly come out again, so for kind 3 only the result code
            // counts.
            if (kind != 3) {
                std::string bad = checkOutputs(p, n, inPlace);
                if (!bad.empty()) return bad + format(" (block of %d)", n);
            }
            done += n;
        }
        return {};
    }

    // Gives fn a plug-in that is set up and active, and turns any failure on the way there into
    // the result of the check. The processor is declared after the plug-in, so it is destroyed
    // first, while the plug-in it works on still exists.
    std::string withProcessor(double rate, int32 block, int32 sampleSize,
                              const std::function<std::string(PluginInstance&, Processor&)>& fn) {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        Processor p(*plugin);
        tresult r = p.setup(rate, block, kRealtime, sampleSize);
        if (r != kResultOk) return format("setupProcessing(%g Hz, %d) returned %d", rate, block, r);
        if ((r = p.start()) != kResultOk) return format("setActive(true) returned %d", r);
        return fn(*plugin, p);
    }

    void checkFactory();
    void checkLifecycle();
    void checkInterfaces();
    void checkBuses();
    void checkParameters();
    void checkState();
    void checkProcessing();
    void checkUnits();
    void checkView();

    IPluginFactory* factory_;
    const ClassDescription& cls_;
    // The single source of random data of a class. Adding, removing or moving a draw changes the
    // values each later check gets from the same seed.
    std::mt19937 rng_;
    std::ostream& out_;
    bool verbose_;
    // Set by a check, printed and cleared by run; shown only in verbose mode and only beside a
    // pass.
    std::string note_;
    int passed_ = 0, failed_ = 0;
};

// Moving a group changes which random values the others receive, so a failure found with one seed
// may need another seed afterwards.
void Checker::runAll() {
    checkFactory();
    checkLifecycle();
    checkInterfaces();
    checkBuses();
    checkParameters();
    checkState();
    checkProcessing();
    checkUnits();
    checkView();
}

void Checker::checkFactory() {
    run("factory: information and class descriptions", [&]() -> std::string {
        PFactoryInfo fi{};
        if (factory_->getFactoryInfo(&fi) != kResultOk) return "getFactoryInfo failed";
        PClassInfo ci{};
        // Valid indexes end at countClasses() - 1, so the count itself is the first one that must
        // be refused.
        if (factory_->getClassInfo(factory_->countClasses(), &ci) == kResultOk)
            return "getClassInfo accepts an index past the end";
        auto f2 = queryInterfaceOf<IPluginFactory2>(factory_);
        auto f3 = queryInterfaceOf<IPluginFactory3>(factory_);
        PClassInfo2 c2{};
        // The newer factory interfaces are optional, so a missing one is skipped. One that exists
        // must give the same id and name at the same index as the plain description.
        if (f2 && (f2->getClassInfo2(cls_.index, &c2) != kResultOk || !uidEqual(c2.cid, cls_.cid) ||
                   field8ToString(c2.name, sizeof c2.name) != cls_.name))
            return "getClassInfo2 disagrees with getClassInfo";
        PClassInfoW cw{};
        if (f3 && (f3->getClassInfoUnicode(cls_.index, &cw) != kResultOk || !uidEqual(cw.cid, cls_.cid) ||
                   fieldToUtf8(cw.name, PClassInfo::kNameSize) != cls_.name))
            return "getClassInfoUnicode disagrees with getClassInfo";
        if (cls_.name.empty()) return "the class has no name";
        // The flag says that component and controller may run apart, even on different computers,
        // which is impossible when both are one object. If no instance can be created, nothing is
        // reported here; the lifecycle check below does that.
        if (cls_.hasInfo2 && (cls_.classFlags & kDistributable)) {
            std::string error;
            auto plugin = instance(error);
            if (plugin && plugin->isSingleComponent())
                return "a single-component class must not be distributable";
        }
        return {};
    });
    run("factory: unknown class and interface ids", [&]() -> std::string {
        TUID unknown = VST3_UID(0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321);
        // The pointer starts non-null and is never followed. A proper refusal must both return an
        // error and set it to null, so a factory that leaves it untouched fails as well.
        void* obj = reinterpret_cast<void*>(1);
        if (factory_->createInstance(unknown, IComponent::iid, &obj) == kResultOk || obj)
            return "createInstance accepted an unknown class id";
        obj = reinterpret_cast<void*>(1);
        // The other half: a known class asked for an interface that it cannot have.
        if (factory_->createInstance(cls_.cid, unknown, &obj) == kResultOk || obj)
            return "createInstance answered an unknown interface id";
        return {};
    });
}

void Checker::checkLifecycle() {
    run("lifecycle: create, initialize, terminate, release (20 times)", [&]() -> std::string {
        for (int i = 0; i < 20; ++i) {
            std::string error;
            // The unnamed instance is destroyed at the end of the condition, so each round is a
            // whole cycle of creation and release before the next one begins.
            if (!instance(error)) return format("round %d: %s", i, error.c_str());
        }
        return {};
    });
    run("lifecycle: initialize and terminate twice on one object, then again", [&]() -> std::string {
        std::string error;
        auto reference = instance(error);
        if (!reference) return error;
        // The counts of a normally created instance are the reference for the bare object below.
        // Without a controller the parameter count is taken as 0.
        int32 params = reference->controller() ? reference->controller()->getParameterCount() : 0;
        int32 buses = reference->component()->getBusCount(kAudio, kInput) +
                      reference->component()->getBusCount(kAudio, kOutput);
        // Released before the next object is created, so the two do not exist side by side.
        reference.reset();
        void* obj = nullptr;
        if (factory_->createInstance(cls_.cid, IComponent::iid, &obj) != kResultOk || !obj)
            return "createInstance failed";
        IPtr<IComponent> component(static_cast<IComponent*>(obj));
        IPtr<HostApplication> host(new HostApplication);
        FUnknown* context = static_cast<IHostApplication*>(host.get());
        for (int round = 0; round < 2; ++round) {
            if (component->initialize(context) != kResultOk)
                return format("round %d: first initialize failed", round);
            // Null when the controller is a class of its own; then only the bus count is compared.
            auto controller = queryInterfaceOf<IEditController>(component.get());
            if (controller) {
                // The interface belongs to the component's own object, so this is a second
                // initialize on one object. Its result is not judged; what counts is that the
                // parameters and buses are not added twice. With 10 parameters normally, 20 here
                // would fail.
                controller->initialize(context);
                if (controller->getParameterCount() != params)
                    return format("round %d: %d parameters after the second initialize, %d normally", round,
                                  controller->getParameterCount(), params);
            }
            int32 now = component->getBusCount(kAudio, kInput) + component->getBusCount(kAudio, kOutput);
            if (now != buses)
                return format("round %d: %d audio buses after the second initialize, %d normally", round, now,
                              buses);
            // One terminate for each initialize, in reverse order, so the second round starts from
            // a fully terminated object.
            if (controller) controller->terminate();
            component->terminate();
        }
        return {};
    });
    run("lifecycle: processing calls without activation (scan order)", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        // Both calls switch off something that was never on. The results are ignored, because the
        // check is only that the plug-in survives them.
        plugin->processor()->setProcessing(0);
        plugin->component()->setActive(0);
        return {};
    });
}

void Checker::checkInterfaces() {
    run("interfaces: queryInterface identity and refusals", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        auto a = queryInterfaceOf<FUnknown>(plugin->component());
        auto b = queryInterfaceOf<FUnknown>(plugin->processor());
        // An object must answer a query for FUnknown with the same pointer through each of its
        // interfaces, since hosts compare that pointer to tell objects apart. A separate
        // controller is another object, so it is compared only for a single component.
        if (!a || a.get() != b.get()) return "FUnknown differs between the component and its processor";
        if (plugin->isSingleComponent() && queryInterfaceOf<FUnknown>(plugin->controller()).get() != a.get())
            return "FUnknown differs between the component and its controller";
        TUID unknown = VST3_UID(0x0BADF00D, 0x0BADF00D, 0x0BADF00D, 0x0BADF00D);
        // Preset to a non-null value for the same reason as in the factory check: the refusal has
        // to clear it.
        void* obj = reinterpret_cast<void*>(1);
        if (plugin->component()->queryInterface(unknown, &obj) == kResultOk || obj)
            return "queryInterface answered an unknown id or left the pointer set";
        if (plugin->processor()->canProcessSampleSize(kSample32) != kResultOk)
            return "canProcessSampleSize(32-bit) is not kResultOk";
        note_ = plugin->isSingleComponent() ? "single component" : "separate controller";
        return {};
    });
}

void Checker::checkBuses() {
    run("buses: counts, descriptions and arrangements", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        IComponent* c = plugin->component();
        for (MediaType type : {kAudio, kEvent})
            for (BusDirection dir : {kInput, kOutput}) {
                int32 n = c->getBusCount(type, dir);
                if (n < 0) return "negative bus count";
                // Starts afresh for each media type and direction, as the order of buses counts
                // within one such list. Main, aux passes; aux, main fails.
                bool seenAux = false;
                for (int32 i = 0; i < n; ++i) {
                    BusInfo info{};
                    if (c->getBusInfo(type, dir, i, &info) != kResultOk)
                        return format("getBusInfo(%d, %d, %d) failed", type, dir, i);
                    if (info.mediaType != type || info.direction != dir)
                        return format("bus %d describes another media type or direction", i);
                    if (info.busType == kAux) seenAux = true;
                    if (info.busType == kMain && seenAux) return "a main bus follows an aux bus";
                    SpeakerArrangement arr = 0;
                    // Compared only where the plug-in reports an arrangement. A stereo arrangement
                    // has two speakers, so the bus must then say 2 channels.
                    if (type == kAudio && plugin->processor()->getBusArrangement(dir, i, &arr) == kResultOk &&
                        SpeakerArr::getChannelCount(arr) != info.channelCount)
                        return format("audio bus %d: %d channels but an arrangement of %d", i,
                                      info.channelCount, SpeakerArr::getChannelCount(arr));
                }
                // n is the first index past the end; for an empty list that is index 0.
                BusInfo info{};
                if (c->getBusInfo(type, dir, n, &info) == kResultOk)
                    return "getBusInfo accepts an index past the end";
            }
        // Only an output is required, because an instrument may have no audio input.
        if (c->getBusCount(kAudio, kOutput) < 1) return "no audio output bus";
        return {};
    });
    run("buses: mono, mono as left speaker, stereo arrangements", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        Processor p(*plugin);
        // With no input or no output bus there is nothing to negotiate, and the check passes
        // without a remark.
        if (p.inputs().empty() || p.outputs().empty()) return {};
        std::string accepted;
        // left asks for the single channel as a left speaker instead of a mono one, which a
        // plug-in may answer differently although both have one channel.
        struct Case {
            const char* name;
            int32 channels;
            bool left;
        } cases[] = {{"mono", 1, false}, {"mono as L", 1, true}, {"stereo", 2, false}};
        for (const Case& k : cases) {
            // A refusal is no failure. Only a plug-in that accepts a layout and then reports other
            // channel counts fails.
            bool ok = p.negotiate(k.channels, k.channels, k.left);
            if (p.inputs()[0].channels < 0 || p.outputs()[0].channels < 0) return "negative channel count";
            if (ok && (p.inputs()[0].channels != k.channels || p.outputs()[0].channels != k.channels))
                return format("accepted %s but reports %d in, %d out", k.name, p.inputs()[0].channels,
                              p.outputs()[0].channels);
            if (ok) accepted += (accepted.empty() ? "" : ", ") + std::string(k.name);
            // The accepted (or proposed) layout must process.
            if (p.setup(48000, 256) != kResultOk || p.start() != kResultOk)
                return format("cannot start after %s", k.name);
            std::string bad = processRun(p, 256, 1024, 1);
            if (!bad.empty()) return std::string(k.name) + ": " + bad;
            // Arrangements may change only while the plug-in is inactive, so it is stopped before
            // the next case.
            p.stop();
        }
        note_ = "accepts " + (accepted.empty() ? std::string("none") : accepted);
        return {};
    });
}

void Checker::checkParameters() {
    run("parameters: descriptions", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        IEditController* c = plugin->controller();
        if (!c) return {};
        std::set<ParamID> ids;
        int bypass = 0, program = 0;
        for (int32 i = 0, n = c->getParameterCount(); i < n; ++i) {
            ParameterInfo info{};
            if (c->getParameterInfo(i, &info) != kResultOk) return format("getParameterInfo(%d) failed", i);
            // insert reports false when the id is already in the set, which catches a duplicate
            // wherever it stands in the list.
            if (!ids.insert(info.id).second) return format("parameter id %u appears twice", info.id);
            if (info.id == kNoParamId) return format("parameter %d uses the reserved id 0xFFFFFFFF", i);
            if (info.title[0] == 0) return format("parameter %u has no title", info.id);
            // Written as a negated range so that NaN fails too: each comparison with NaN is false,
            // and a plain test for below 0 or above 1 would let it through.
            if (!(info.defaultNormalizedValue >= 0.0 && info.defaultNormalizedValue <= 1.0))
                return format("parameter %u has a default of %g", info.id, info.defaultNormalizedValue);
            // A new instance starts at its defaults: a host's reset to default must not change the sound.
            const double now = c->getParamNormalized(info.id);
            if (!(std::fabs(now - info.defaultNormalizedValue) <= 1e-9))
                return format("parameter %u has a default of %.6f but starts at %.6f", info.id,
                              info.defaultNormalizedValue, now);
            if (info.stepCount < 0) return format("parameter %u has a negative step count", info.id);
            if (info.flags & ParameterInfo::kIsBypass) {
                ++bypass;
                // A step count of 1 means two states, off and on.
                if (info.stepCount != 1)
                    return format("bypass parameter %u has %d steps, not 1", info.id, info.stepCount);
            }
            if (info.flags & ParameterInfo::kIsProgramChange) ++program;
        }
        if (bypass > 1) return "more than one bypass parameter";
        if (program > 1) return "more than one program-change parameter";
        // Both ends are tried: the count itself and -1.
        ParameterInfo info{};
        if (c->getParameterInfo(c->getParameterCount(), &info) == kResultOk ||
            c->getParameterInfo(-1, &info) == kResultOk)
            return "getParameterInfo accepts an index out of range";
        note_ = format("%d parameters", c->getParameterCount());
        return {};
    });
    run("parameters: normalised 0, 1 and random values read back; texts and conversions",
        [&]() -> std::string {
            std::string error;
            auto plugin = instance(error);
            if (!plugin) return error;
            IEditController* c = plugin->controller();
            if (!c) return {};
            for (const ParameterInfo& info : parameterInfos(c)) {
                // The host may not set a read-only parameter, so it has nothing to read back.
                if (info.flags & ParameterInfo::kIsReadOnly) continue;
                // The ends of the range are fixed because rounding and clamping faults show there;
                // the three others are drawn anew for each parameter.
                double values[] = {0.0, 1.0, uniform(0, 1), uniform(0, 1), uniform(0, 1)};
                for (double v : values) {
                    if (c->setParamNormalized(info.id, v) != kResultOk)
                        return format("setParamNormalized(%u, %g) failed", info.id, v);
                    double back = c->getParamNormalized(info.id);
                    // A value set reads back as set: a host stores and automates what it wrote, even
                    // where the plug-in plays a step of its own (a continuous parameter used as a switch).
                    double tolerance = info.stepCount > 0 ? 0.5 / info.stepCount + 1e-9 : 1e-6;
                    if (!(std::fabs(back - v) <= tolerance))
                        return format("parameter %u set to %.6f reads back %.6f", info.id, v, back);
                    String128 text{};
                    if (c->getParamStringByValue(info.id, v, text) != kResultOk)
                        return format("no text for parameter %u at %g", info.id, v);
                    double plain = c->normalizedParamToPlain(info.id, v);
                    if (!std::isfinite(plain))
                        return format("parameter %u: plain value of %g is not finite", info.id, v);
                    // The way to the plain value and back must land within the same tolerance, or
                    // a host that works in plain units would shift the parameter.
                    double again = c->plainParamToNormalized(info.id, plain);
                    if (!(std::fabs(again - v) <= tolerance))
                        return format("parameter %u: %g -> plain %g -> %g", info.id, v, plain, again);
                    double parsed = 0;
                    // Parsing a text may be refused. Where it works, the texts are compared and
                    // not the numbers, because a text is rounded: 0.5012 shown as 0.50 parses to
                    // 0.50, which is another number but the same text.
                    if (c->getParamValueByString(info.id, text, &parsed) == kResultOk) {
                        String128 text2{};
                        c->getParamStringByValue(info.id, parsed, text2);
                        if (fieldToUtf8(text, 128) != fieldToUtf8(text2, 128))
                            return format("parameter %u: text \"%s\" reads back as \"%s\"", info.id,
                                          fieldToUtf8(text, 128).c_str(), fieldToUtf8(text2, 128).c_str());
                    }
                }
                // Refusing or clamping are both fine, so the result code is ignored; only the
                // stored value must stay from 0 to 1.
                for (double wild : {-0.5, 1.5}) {
                    c->setParamNormalized(info.id, wild);
                    double back = c->getParamNormalized(info.id);
                    if (!(back >= 0.0 && back <= 1.0))
                        return format("parameter %u set to %g reads back %g", info.id, wild, back);
                }
            }
            return {};
        });
}

// Four helpers serve all the checks below: randomise moves the plug-in to new values, values takes
// a snapshot, same compares two snapshots, and load restores a state in both halves of the
// plug-in.
void Checker::checkState() {
    // Sets random values on the controller and hands them to the processor the way a host does.
    auto randomise = [&](PluginInstance& plugin) {
        IEditController* c = plugin.controller();
        Processor p(plugin);
        bool running = p.setup(48000, 512) == kResultOk && p.start() == kResultOk;
        for (const ParameterInfo& info : parameterInfos(c)) {
            // A program change may overwrite other parameters as it loads, which would make the
            // values just set unpredictable.
            if (info.flags & (ParameterInfo::kIsReadOnly | ParameterInfo::kIsProgramChange)) continue;
            double v = uniform(0, 1);
            // Rounds down to a real step so that a state can restore the value. With 4 steps, 0.5
            // gives floor(2.5) = 2 and so 0.5, and 0.95 gives floor(4.75) = 4 and so 1. The
            // minimum keeps the top step from being passed.
            if (info.stepCount > 0)
                v = std::min<double>(info.stepCount, std::floor(v * (info.stepCount + 1))) / info.stepCount;
            c->setParamNormalized(info.id, v);
            // Sends what the controller reports back, not the drawn number, so that both halves
            // hold the same value.
            p.inputChanges.add(info.id, 0, c->getParamNormalized(info.id));
        }
        // The queued changes reach the processor only with a process call; the flush makes one
        // without audio.
        if (running) p.flushParameters();
    };
    auto values = [&](IEditController* c) {
        std::vector<double> v;
        for (const ParameterInfo& info : parameterInfos(c))
            v.push_back(c ? c->getParamNormalized(info.id) : 0.0);
        return v;
    };
    // Equal values, or values the plug-in shows alike: a plug-in keeps a host's value as written while it
    // plays a step of its own (a continuous parameter used as a switch), and a state restores the step.
    auto same = [&](IEditController* c, const std::vector<double>& a, const std::vector<double>& b) {
        // Snapshots are compared by position, so they must come from the same parameter list.
        if (a.size() != b.size()) return false;
        const std::vector<ParameterInfo> infos = parameterInfos(c);
        for (size_t i = 0; i < a.size(); ++i) {
            // Beyond the tolerance the displayed texts decide. A switch saved at 0.7 and restored
            // as 1.0 is alike if both show the same text; a value without a text counts as
            // different.
            if (std::fabs(a[i] - b[i]) <= 1e-6) continue;
            String128 ta{}, tb{};
            if (i >= infos.size() || c->getParamStringByValue(infos[i].id, a[i], ta) != kResultOk ||
                c->getParamStringByValue(infos[i].id, b[i], tb) != kResultOk ||
                fieldToUtf8(ta, 128) != fieldToUtf8(tb, 128))
                return false;
        }
        return true;
    };
    auto load = [](PluginInstance& p, const std::vector<uint8>& bytes) {
        IPtr<MemoryStream> s(new MemoryStream(bytes));
        tresult r = p.component()->setState(s.get());
        if (r == kResultOk && p.controller()) {
            // Reading the first stream moved its position, so the controller gets a new one that
            // starts at the beginning. It is told only of a state that the component accepted.
            IPtr<MemoryStream> s2(new MemoryStream(bytes));
            r = p.controller()->setComponentState(s2.get());
        }
        return r;
    };

    run("state: round trip restores every parameter and the same bytes", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        randomise(*plugin);
        auto saved = values(plugin->controller());
        std::vector<uint8> a, b;
        if (!plugin->saveState(a)) return "getState failed";
        // Moves the parameters away from the saved values; otherwise a setState that does nothing
        // would pass.
        randomise(*plugin);
        if (load(*plugin, a) != kResultOk) return "setState refused its own state";
        if (plugin->controller() && !same(plugin->controller(), values(plugin->controller()), saved))
            return "parameters differ after loading the state";
        if (!plugin->saveState(b)) return "getState failed the second time";
        // Compares bytes, not only values, so a state that changes with each save fails even when
        // it restores correctly.
        if (a != b)
            return format("the state changed on a round trip (%zu bytes, then %zu)", a.size(), b.size());
        // A new instance has not seen the saved values, so they can only come from the state
        // itself.
        auto other = instance(error);
        if (!other) return error;
        if (load(*other, a) != kResultOk) return "a new instance refused the state";
        if (other->controller() && !same(other->controller(), values(other->controller()), saved))
            return "a new instance has other parameter values";
        note_ = format("%zu bytes", a.size());
        return {};
    });
    run("state: written and read from the stream's current position", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        randomise(*plugin);
        auto saved = values(plugin->controller());
        // Sixteen marker bytes stand before the state. The stream is moved to their end, so the
        // state has to start at offset 16 and leave them as they are.
        std::vector<uint8> prefix(16, 0xAB);
        IPtr<MemoryStream> s(new MemoryStream(prefix));
        s->seek(0, IBStream::kIBSeekEnd, nullptr);
        if (plugin->component()->getState(s.get()) != kResultOk) return "getState failed";
        std::vector<uint8> all = s->data();
        if (!std::equal(prefix.begin(), prefix.end(), all.begin()))
            return "getState overwrote data before the stream position";
        randomise(*plugin);
        IPtr<MemoryStream> window(new MemoryStream(all));
        window->seek(static_cast<int64>(prefix.size()), IBStream::kIBSeekSet, nullptr);
        if (plugin->component()->setState(window.get()) != kResultOk)
            return "setState refused a state after other data";
        if (plugin->controller()) {
            // The component has read from the first stream, so the controller needs its own, moved
            // to offset 16 again.
            IPtr<MemoryStream> w2(new MemoryStream(all));
            w2->seek(static_cast<int64>(prefix.size()), IBStream::kIBSeekSet, nullptr);
            if (plugin->controller()->setComponentState(w2.get()) != kResultOk)
                return "setComponentState refused it";
            if (!same(plugin->controller(), values(plugin->controller()), saved))
                return "parameters differ after loading from an offset";
        }
        // A state followed by other data: the plug-in must not read past its own block.
        std::vector<uint8> own(all.begin() + static_cast<long>(prefix.size()), all.end());
        // The state without its prefix, followed by 64 bytes of other data. Only acceptance is
        // tested here, not the values.
        std::vector<uint8> trailed = own;
        trailed.insert(trailed.end(), 64, 0xCD);
        if (load(*plugin, trailed) != kResultOk) return "setState refused a state followed by other data";
        return {};
    });
    run("state: controller state round trip", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        if (!plugin->controller()) return {};
        IPtr<MemoryStream> s(new MemoryStream);
        if (plugin->controller()->getState(s.get()) != kResultOk) return "controller getState failed";
        // Writing left the position at the end, where there is nothing to read.
        s->seek(0, IBStream::kIBSeekSet, nullptr);
        if (plugin->controller()->setState(s.get()) != kResultOk)
            return "controller setState refused its own state";
        return {};
    });
    run("state: empty, truncated and random data are refused without harm", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        randomise(*plugin);
        std::vector<uint8> good;
        if (!plugin->saveState(good)) return "getState failed";
        auto before = values(plugin->controller());
        std::vector<std::vector<uint8>> bad;
        bad.push_back({});
        // Limits the number of truncated copies. A state below 512 bytes is cut at each length
        // from 0 to size - 1; one of 10000 bytes is cut at every 39th, which makes 257 copies.
        size_t step = std::max<size_t>(1, good.size() / 256);
        for (size_t len = 0; len < good.size(); len += step)
            bad.emplace_back(good.begin(), good.begin() + static_cast<long>(len));
        for (int i = 0; i < 32; ++i) {
            // Random length from 1 to 512 bytes, with random content.
            std::vector<uint8> junk(1 + rng_() % 512);
            for (uint8& x : junk) x = static_cast<uint8>(rng_());
            bad.push_back(junk);
        }
        int accepted = 0;
        for (const auto& bytes : bad) {
            IPtr<MemoryStream> s(new MemoryStream(bytes));
            // Accepting damaged data is allowed, as some cuts still form a readable state, and is
            // only counted. The good state is then loaded again, so the next round starts from the
            // values in before.
            if (plugin->component()->setState(s.get()) == kResultOk) {
                ++accepted;
                if (load(*plugin, good) != kResultOk) return "the good state is refused after damaged data";
                continue;
            }
            // A refusal must leave nothing half applied: the controller still has to show the
            // values from before.
            if (plugin->controller() && !same(plugin->controller(), values(plugin->controller()), before))
                return format("a refused state of %zu bytes changed parameters", bytes.size());
        }
        if (accepted > 0) note_ = format("%d damaged states accepted", accepted);
        // Processing still works after all of it.
        Processor p(*plugin);
        if (p.setup(48000, 512) != kResultOk || p.start() != kResultOk)
            return "cannot start processing afterwards";
        return processRun(p, 512, 2048, 1);
    });
}

void Checker::checkProcessing() {
    run("processing: block sizes 1, 7, 64, 512, 4096 at 44.1 to 192 kHz", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        Processor p(*plugin);
        // One instance goes through all 30 pairs of rate and block size, so buffers and
        // coefficients kept from an earlier setup would show up here.
        for (double rate : kSampleRates)
            for (int32 block : kBlockSizes) {
                if (p.setup(rate, block) != kResultOk)
                    return format("setupProcessing(%g Hz, %d) failed", rate, block);
                if (p.start() != kResultOk) return format("setActive failed at %g Hz, block %d", rate, block);
                // At least four full blocks and at least 2048 samples: a block of 1 runs 2048, a
                // block of 4096 runs 16384.
                std::string bad = processRun(p, block, std::max<int64>(4 * block, 2048), 1);
                if (!bad.empty()) return format("%g Hz, block %d: ", rate, block) + bad;
                // A new setup is allowed only while the plug-in is inactive.
                p.stop();
            }
        return {};
    });
    // kind is the code that fillInputs takes.
    struct InputCase {
        const char* name;
        int kind;
    } inputs[] = {{"silence", 0}, {"full-scale noise", 1}, {"denormal input", 2}};
    for (const InputCase& k : inputs) {
        run(std::string("processing: ") + k.name + " gives finite output", [&]() -> std::string {
            return withProcessor(48000, 512, kSample32, [&](PluginInstance&, Processor& p) -> std::string {
                int64 done = 0;
                // Whole blocks only: 94 blocks of 512 make 48128 samples, just over a second at 48
                // kHz. That gives feedback paths and decaying tails time to blow up or sink into
                // denormals.
                for (; done < 48000; done += 512) {
                    fillInputs(p, 512, k.kind, 1.0);
                    if (p.process(512) != kResultOk) return "process failed";
                    std::string bad = checkOutputs(p, 512);
                    if (!bad.empty()) return bad;
                }
                return {};
            });
        });
    }
    run("processing: NaN and infinite input, then recovery after reactivation", [&]() -> std::string {
        return withProcessor(48000, 512, kSample32, [&](PluginInstance&, Processor& p) -> std::string {
            // Neither the result nor the output is judged here, since bad input may spread to the
            // output. These blocks only fill the plug-in's memory with NaN and infinities.
            for (int i = 0; i < 8; ++i) {
                fillInputs(p, 512, 3);
                p.process(512);
            }
            // Deactivating and activating again has to clear that memory. The second of silence
            // that follows would reveal a NaN left in a filter or delay line.
            p.stop();
            if (p.start() != kResultOk) return "cannot reactivate";
            return processRun(p, 512, 48000, 0);
        });
    });
    run("processing: in place (outputs share the input buffers)", [&]() -> std::string {
        // checkOutputs must know of the in-place mode as well, because the results then lie in the
        // input buffers; processRun passes the flag to both calls.
        return withProcessor(48000, 512, kSample32, [&](PluginInstance&, Processor& p) {
            return processRun(p, 512, 8192, 1, true);
        });
    });
    run("processing: parameter changes inside blocks", [&]() -> std::string {
        return withProcessor(48000, 512, kSample32, [&](PluginInstance& plugin, Processor& p) -> std::string {
            auto infos = parameterInfos(plugin.controller());
            for (int k = 0; k < 32; ++k) {
                // The first, an inner and the last sample of a 512-sample block, in rising order
                // as the points of one parameter must be. Read-only and program-change parameters
                // are included.
                for (const ParameterInfo& info : infos)
                    for (int32 offset : {0, 100, 511}) p.inputChanges.add(info.id, offset, uniform(0, 1));
                fillInputs(p, 512, 1);
                if (p.process(512) != kResultOk) return "process failed";
                std::string bad = checkOutputs(p, 512);
                if (!bad.empty()) return bad;
            }
            return {};
        });
    });
    run("processing: parameter flush without audio buffers", [&]() -> std::string {
        return withProcessor(48000, 512, kSample32, [&](PluginInstance& plugin, Processor& p) -> std::string {
            for (const ParameterInfo& info : parameterInfos(plugin.controller()))
                p.inputChanges.add(info.id, 0, uniform(0, 1));
            tresult r = p.flushParameters();
            if (r != kResultOk) return format("process with 0 samples and no buffers returned %d", r);
            // Audio has to run normally after the flush, with the new values in place.
            return processRun(p, 512, 2048, 1);
        });
    });
    run("processing: activation and processing toggles", [&]() -> std::string {
        return withProcessor(44100, 256, kSample32, [&](PluginInstance& plugin, Processor& p) -> std::string {
            for (int i = 0; i < 6; ++i) {
                std::string bad = processRun(p, 256, 1024, 1);
                if (!bad.empty()) return format("round %d: ", i) + bad;
                // Even rounds toggle only the processing flag and leave the plug-in active; odd
                // rounds deactivate it and set it up again. Rounds 1 and 5 switch to 96000 Hz and
                // round 3 back to 44100, so both directions of a rate change occur.
                if (i % 2 == 0) {
                    plugin.processor()->setProcessing(0);
                    plugin.processor()->setProcessing(1);
                } else {
                    p.stop();
                    if (p.setup(i % 4 == 1 ? 96000 : 44100, 256) != kResultOk || p.start() != kResultOk)
                        return "cannot restart";
                }
            }
            return {};
        });
    });
    run("processing: bypass toggles and passes the input through", [&]() -> std::string {
        return withProcessor(48000, 512, kSample32, [&](PluginInstance& plugin, Processor& p) -> std::string {
            // Points into infos, which must therefore stay unchanged for as long as the pointer is
            // used.
            const ParameterInfo* bypass = nullptr;
            auto infos = parameterInfos(plugin.controller());
            for (const ParameterInfo& info : infos)
                if (info.flags & ParameterInfo::kIsBypass) bypass = &info;
            if (!bypass) {
                note_ = "no bypass parameter";
                return {};
            }
            for (int round = 0; round < 4; ++round) {
                bool on = round % 2 == 0;
                // The processor learns of the change through the queue and the controller by a
                // direct call, as the two may be separate objects.
                p.inputChanges.add(bypass->id, 0, on ? 1.0 : 0.0);
                plugin.controller()->setParamNormalized(bypass->id, on ? 1.0 : 0.0);
                std::string bad = processRun(p, 512, 24000, 1);
                if (!bad.empty()) return bad;
            }
            // Bypassed with matching channels, the output is the input delayed by the latency.
            p.inputChanges.add(bypass->id, 0, 1.0);
            if (p.inputs().empty() || p.outputs().empty() ||
                p.inputs()[0].channels != p.outputs()[0].channels)
                return {};
            uint32 latency = plugin.processor()->getLatencySamples();
            // Keeps the whole input of each channel, because an output sample belongs to an input
            // that may lie several blocks back.
            std::vector<std::vector<float>> history(static_cast<size_t>(p.inputs()[0].channels));
            double worst = 0;
            for (int64 pos = 0; pos < 48000; pos += 512) {
                fillInputs(p, 512, 1);
                // Copied before the process call, while the input buffers surely hold what was
                // sent.
                for (size_t c = 0; c < history.size(); ++c)
                    history[c].insert(history[c].end(), p.input32(0, static_cast<int32>(c)),
                                      p.input32(0, static_cast<int32>(c)) + 512);
                if (p.process(512) != kResultOk) return "process failed";
                // Comparison starts at the first block from sample 24000 on, which is 24064, so a
                // fade into bypass has about half a second to finish.
                for (size_t c = 0; c < history.size() && pos >= 24000; ++c)
                    for (int32 i = 0; i < 512; ++i) {
                        // With a latency of 64, output sample 24064 is compared with input sample
                        // 24000. Output from before the first input has arrived has no counterpart
                        // and is skipped.
                        int64 src = pos + i - latency;
                        if (src < 0) continue;
                        worst = std::max(worst, std::fabs(double(p.output32(0, static_cast<int32>(c))[i]) -
                                                          history[c][static_cast<size_t>(src)]));
                    }
            }
            // 1e-4 is 80 dB below full scale, which leaves room for rounding but not for an
            // audible change.
            if (worst > 1e-4) return format("bypassed output differs from the input by up to %g", worst);
            return {};
        });
    });
    run("processing: 64-bit samples where supported", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        // Support for 64-bit samples is optional, so a plug-in without it passes with a remark.
        if (plugin->processor()->canProcessSampleSize(kSample64) != kResultOk) {
            note_ = "32-bit only";
            return {};
        }
        return withProcessor(48000, 512, kSample64,
                             [&](PluginInstance&, Processor& p) { return processRun(p, 512, 8192, 1); });
    });
    run("processing: two instances at once", [&]() -> std::string {
        std::string error;
        auto one = instance(error), two = instance(error);
        // Both must exist at the same time, since the check looks for data that the instances
        // share by mistake.
        if (!one || !two) return error;
        Processor a(*one), b(*two);
        if (a.setup(48000, 512) != kResultOk || a.start() != kResultOk || b.setup(96000, 128) != kResultOk ||
            b.start() != kResultOk)
            return "cannot start both";
        // The instances take turns with different rates and block sizes, so a shared table or
        // buffer prepared for one would not fit the other.
        for (int i = 0; i < 16; ++i) {
            std::string bad = processRun(a, 512, 512, 1);
            if (bad.empty()) bad = processRun(b, 128, 512, 1);
            if (!bad.empty()) return bad;
        }
        return {};
    });
    run("processing: hostile sample rates are refused or give finite output", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        std::string refused;
        // All rates go to one instance, so each is tried on a plug-in that has been through those
        // before it. A refusal is fine and only listed in the remark.
        for (double rate : hostileSampleRates()) {
            const RateOutcome outcome = probeSampleRate(*plugin, rate, 512, 8192, seed());
            if (!outcome.problem.empty()) return format("%g Hz: ", rate) + outcome.problem;
            if (outcome.refused) refused += (refused.empty() ? "" : ", ") + format("%g", rate);
        }
        note_ = "refuses " + (refused.empty() ? std::string("none") : refused);
        return {};
    });
    // Unlike the check with two instances above, where the calls alternate on one thread, this one
    // can show data races.
    run("processing: two instances on two threads at once",
        [&]() -> std::string { return runTwoInstancesOnThreads(factory_, cls_.cid, 64); });
    run("latency and tail", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        Processor p(*plugin);
        // The highest of the tested rates, as a latency fixed in time needs the most samples
        // there.
        p.setup(192000, 512);
        uint32 latency = plugin->processor()->getLatencySamples();
        uint32 tail = plugin->processor()->getTailSamples();
        // Ten seconds, or 1920000 samples, is taken as the limit of a believable latency; a
        // negative number turned unsigned would far exceed it.
        if (latency > 192000 * 10) return format("a latency of %u samples", latency);
        note_ = format("latency %u, tail %s", latency,
                       tail == kInfiniteTail ? "infinite" : std::to_string(tail).c_str());
        return {};
    });
}

void Checker::checkUnits() {
    run("units and program lists", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        // A single component answers this itself; otherwise the separate controller is asked.
        auto units = queryInterfaceOf<IUnitInfo>(plugin->component());
        if (!units && plugin->controller()) units = queryInterfaceOf<IUnitInfo>(plugin->controller());
        if (!units) {
            note_ = "no IUnitInfo";
            return {};
        }
        // Unit id to the id of its program list. emplace leaves an existing entry alone and
        // reports false, which reveals a duplicate unit.
        std::map<UnitID, ProgramListID> unitLists;
        for (int32 i = 0, n = units->getUnitCount(); i < n; ++i) {
            UnitInfo u{};
            if (units->getUnitInfo(i, &u) != kResultOk) return format("getUnitInfo(%d) failed", i);
            if (!unitLists.emplace(u.id, u.programListId).second)
                return format("unit id %d appears twice", u.id);
        }
        // Program list id to its number of programs.
        std::map<ProgramListID, int32> lists;
        for (int32 i = 0, n = units->getProgramListCount(); i < n; ++i) {
            ProgramListInfo l{};
            if (units->getProgramListInfo(i, &l) != kResultOk)
                return format("getProgramListInfo(%d) failed", i);
            if (l.programCount < 0) return format("program list %d has a negative count", l.id);
            lists[l.id] = l.programCount;
            // At most 4096 names are read per list, so a huge count does not stall the check.
            for (int32 k = 0; k < l.programCount && k < 4096; ++k) {
                String128 name{};
                if (units->getProgramName(l.id, k, name) != kResultOk)
                    return format("getProgramName(%d, %d) failed", l.id, k);
            }
        }
        // Has to wait until both maps are filled, as a unit may name any of the lists. A unit
        // without programs carries kNoProgramListId and is skipped.
        for (auto& [unit, list] : unitLists)
            if (list != kNoProgramListId && !lists.count(list))
                return format("unit %d names a missing program list %d", unit, list);
        for (const ParameterInfo& info : parameterInfos(plugin->controller())) {
            if (!(info.flags & ParameterInfo::kIsProgramChange)) continue;
            auto unit = unitLists.find(info.unitId);
            if (unit == unitLists.end())
                return format("program parameter %u names a missing unit %d", info.id, info.unitId);
            auto list = lists.find(unit->second);
            // n programs need n - 1 steps: 128 programs give 127, and a list with one program or
            // none gives 0. A unit without a list is not compared.
            if (list != lists.end() && info.stepCount != std::max(0, list->second - 1))
                return format("program parameter %u has %d steps for %d programs", info.id, info.stepCount,
                              list->second);
        }
        note_ = format("%zu units, %zu program lists", unitLists.size(), lists.size());
        return {};
    });
}

void Checker::checkView() {
    run("editor: created and released without attaching", [&]() -> std::string {
        std::string error;
        auto plugin = instance(error);
        if (!plugin) return error;
        if (!plugin->controller()) return {};
        IPtr<IPlugView> view(plugin->controller()->createView(ViewType::kEditor));
        // An editor is optional, so its absence is only a remark.
        if (!view) {
            note_ = "no editor";
            return {};
        }
        bool x11 = view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) == kResultOk;
        ViewRect r{};
        // A view may refuse to tell its size before it is attached, and a size of 0 is accepted;
        // only negative sizes fail.
        if (view->getSize(&r) == kResultOk && (r.getWidth() < 0 || r.getHeight() < 0))
            return "negative editor size";
        note_ = x11 ? "X11 editor" : "editor without X11 support";
        return {};
    });
}

} // namespace

// Returns 0 when all checks pass, 1 when at least one failed and 2 when the module cannot be
// loaded, so a caller can tell a faulty plug-in from a wrong path.
int runCheck(const CheckOptions& o, std::ostream& out, std::ostream& err) {
    std::string error;
    auto module = Module::load(o.bundle, error);
    if (!module) {
        err << "vst3host: " << error << "\n";
        return 2;
    }
    out << "vst3host check: " << module->binaryPath() << " (seed " << o.seed << ")\n";
    auto classes = listClasses(module->factory());
    int passed = 0, failed = 0, audioClasses = 0;
    // A shorter list than the factory's own count means that some descriptions could not be read.
    // The classes that could be read are still checked.
    if (static_cast<int32>(classes.size()) != module->factory()->countClasses()) {
        out << "  FAIL  factory: getClassInfo fails for some classes\n";
        ++failed;
    }
    for (const ClassDescription& cls : classes) {
        // Other classes of the module, such as separate controllers, are not tested on their own.
        if (cls.category != kVstAudioEffectClass) continue;
        ++audioClasses;
        out << format("Class \"%s\" (%s)\n", cls.name.c_str(), uidToString(cls.cid).c_str());
        // Each class starts again from the same seed, so its random data does not depend on the
        // classes before it.
        Checker checker(module->factory(), cls, o.seed, out, o.verbose);
        checker.runAll();
        passed += checker.passed();
        failed += checker.failed();
    }
    // Counted as a failure, or a module without any effect would pass with no checks run.
    if (audioClasses == 0) {
        out << "  FAIL  the module has no \"Audio Module Class\"\n";
        ++failed;
    }
    // The total includes the failures counted here outside a Checker: 30 passed checks and one
    // unreadable class give 31 checks, 30 passed, 1 failed.
    out << format("Summary: %d checks, %d passed, %d failed\n", passed + failed, passed, failed);
    return failed == 0 ? 0 : 1;
}

} // namespace vst3host
