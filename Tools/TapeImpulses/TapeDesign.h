// The tape impulses' design (Product/TapeImpulses.xml) read into plain records, for the impulse generator
// and for the tests that check the shipped impulses against the intended response.
//
// Threads: any; readTapeDesign is self-contained.
#pragma once
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tapeimpulses {

// A peaking section; gainDb 0 with f 0 means absent.
struct Peak {
    double hz = 0.0, gainDb = 0.0, q = 1.0;
    // Only hz decides: "0 0 1" is absent, while "60 0 1" is present although its gain is 0 dB.
    bool present() const { return hz > 0.0; }
};

// Filled from the attributes of one impulse element. presence is the one optional attribute;
// without it the section keeps hz at 0 and is skipped when the response is built.
struct Impulse {
    int id = 0;
    std::string name;
    double ips = 0.0;
    double hp2Hz = 0.0, hp2Q = 0.0;
    double hp1Hz = 0.0;
    Peak bump1, dip1, bump2, presence;
    double spacingUm = 0.0, gapUm = 0.0;
    bool minimumPhase = false;
    int length = 0;
    std::vector<double> referenceDb;
};

// error is the sole sign of failure. When it is set, the other fields may be partly filled, so
// test it before using them.
struct Design {
    double rate = 0.0;
    int grid = 0;
    int onset = 0;
    std::vector<double> referenceHz;
    std::vector<Impulse> impulses;
    std::string error; // empty when the file read cleanly
};

// Reads numbers separated by white space and stops at the first token that is not one, dropping
// the rest. Callers therefore check the count: "60 3 x" gives two values, which peak() refuses.
inline std::vector<double> numbers(const char* text) {
    std::vector<double> out;
    std::istringstream in(text);
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

namespace detail {

// A number, or 0 with the design's error set.
inline double toNumber(const char* text, Design& d) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The first test catches text without a number, the second anything left over: "12x" returns
    // 12 but sets the error.
    if (end == text || *end != 0) d.error = std::string("bad number '") + text + "'";
    return v;
}

// The result points into Expat's own array, valid only during the handler call, so callers copy or
// convert it at once. Null means the attribute is absent.
inline const char* attr(const char** atts, const char* name) {
    for (int i = 0; atts[i]; i += 2)
        if (std::string(atts[i]) == name) return atts[i + 1];
    return nullptr;
}

// A null text gives an absent section without an error, which is what makes presence optional.
inline Peak peak(const char* text, Design& d, const char* what) {
    Peak p;
    if (!text) return p;
    const std::vector<double> v = numbers(text);
    if (v.size() != 3) {
        d.error = std::string("bad ") + what;
        return p;
    }
    p.hz = v[0];
    p.gainDb = v[1];
    p.q = v[2];
    return p;
}

// An error does not stop the parser: later elements are still read and may replace the message.
// Elements with other tags are ignored.
inline void start(void* user, const char* element, const char** atts) {
    Design& d = *static_cast<Design*>(user);
    const std::string tag = element;
    if (tag == "tape-impulses") {
        const char* rate = attr(atts, "rate");
        const char* grid = attr(atts, "grid");
        const char* onset = attr(atts, "onset");
        const char* ref = attr(atts, "reference-hz");
        if (!rate || !grid || !onset || !ref) {
            d.error = "tape-impulses needs rate, grid, onset and reference-hz";
            return;
        }
        d.rate = toNumber(rate, d);
        d.grid = int(toNumber(grid, d));
        d.onset = int(toNumber(onset, d));
        d.referenceHz = numbers(ref);
    } else if (tag == "impulse") {
        Impulse im;
        // Checked before anything is read, because the conversions below take the pointers without
        // a null test.
        const char* required[] = {"id", "name",    "ips", "hp2",   "hp1",    "b1",       "d1",
                                  "b2", "spacing", "gap", "phase", "length", "reference"};
        for (const char* name : required)
            if (!attr(atts, name)) {
                d.error = std::string("impulse without ") + name;
                return;
            }
        im.id = int(toNumber(attr(atts, "id"), d));
        im.name = attr(atts, "name");
        im.ips = toNumber(attr(atts, "ips"), d);
        const std::vector<double> hp2 = numbers(attr(atts, "hp2"));
        if (hp2.size() != 2) {
            d.error = "bad hp2";
            return;
        }
        im.hp2Hz = hp2[0];
        im.hp2Q = hp2[1];
        im.hp1Hz = toNumber(attr(atts, "hp1"), d);
        im.bump1 = peak(attr(atts, "b1"), d, "b1");
        im.dip1 = peak(attr(atts, "d1"), d, "d1");
        im.bump2 = peak(attr(atts, "b2"), d, "b2");
        im.presence = peak(attr(atts, "presence"), d, "presence");
        im.spacingUm = toNumber(attr(atts, "spacing"), d);
        im.gapUm = toNumber(attr(atts, "gap"), d);
        const std::string phase = attr(atts, "phase");
        if (phase != "min" && phase != "mixed") d.error = "phase is min or mixed";
        im.minimumPhase = phase == "min";
        im.length = int(toNumber(attr(atts, "length"), d));
        // qelimpulses fades out the last quarter, so length / 4 must be whole: 1024 gives 256
        // samples, while 1022 is refused.
        if (im.length < 4 * 64 || im.length % 4 != 0)
            d.error = "length must be a multiple of 4, at least 256";
        im.referenceDb = numbers(attr(atts, "reference"));
        d.impulses.push_back(im);
    }
}

// Nothing is left to do at an end tag, as start() completes a record from its attributes alone.
inline void end(void*, const char*) {}

} // namespace detail

// Reads the design file at path; the result's error says what was wrong.
inline Design readTapeDesign(const std::string& path) {
    Design d;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        d.error = "cannot open " + path;
        return d;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &d);
    XML_SetElementHandler(parser, detail::start, detail::end);
    // A syntax error replaces a message left by the handlers. The text must be built before the
    // parser is freed.
    if (XML_Parse(parser, text.data(), int(text.size()), 1) == XML_STATUS_ERROR)
        d.error = std::string("line ") + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                  XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    if (d.error.empty() && d.impulses.empty()) d.error = "no impulses";
    // Each reference value belongs to the frequency at the same position in reference-hz, so 5
    // frequencies with 4 values are an error. The first mismatch is the one reported.
    for (const Impulse& im : d.impulses)
        if (d.error.empty() && im.referenceDb.size() != d.referenceHz.size())
            d.error = "impulse " + std::to_string(im.id) + ": reference count differs from reference-hz";
    return d;
}

} // namespace tapeimpulses
