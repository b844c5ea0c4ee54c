// qelimpulses: the product's tape impulses from their design (Product/TapeImpulses.xml), packed as a file set
// of mono 32-bit float WAVE files.
//
//   qelimpulses <design.xml> <out.fs>
//
// Per impulse, in double precision at the design's rate:
// - r: the impulse response of the head's low end, a cascade of a second-order high-pass (Audio EQ Cookbook),
//   a prewarped bilinear first-order high-pass and the peaking sections (Cookbook peaking EQ);
// - |Z(f)|: the head's losses on a fine grid, spacing loss exp(-2π·d·f/v) times the gap's aperture
//   |sin x / x| (x = 1.11π·g·f/v, the effective gap slightly longer than the physical one), faded to the
//   Nyquist frequency above 20.5 kHz and held above -60 dB;
// - "min": |Z| made minimum phase through the real cepstrum, convolved with r and placed after the onset;
//   "mixed": |Z| kept zero phase as a short symmetric kernel (Hann-tapered ends) centred on the onset;
// - the last quarter faded out with a raised cosine, the whole scaled to unity gain at 1 kHz.
#include "Core/CWriteSeqBuffer.h"
#include "Other/CFileSet.h"
#include "TapeDesign.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using tapeimpulses::Impulse;
using tapeimpulses::Peak;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTaperStartHz = 20500.0;
constexpr double kTaperWidthHz = 1550.0;
constexpr double kFloor = 1e-3;
constexpr double kGapFactor = 1.11;
constexpr int kKernelTaper = 8; // samples at each end of the "mixed" kernel that are tapered

// Direct form I biquad run over an impulse response in place.
struct Biquad {
    double b0, b1, b2, a1, a2; // normalised by a0
    void run(std::vector<double>& x) const {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
};

Biquad fromRaw(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

Biquad highPass2(double hz, double q, double fs) {
    const double w0 = 2 * kPi * hz / fs, c = std::cos(w0), alpha = std::sin(w0) / (2 * q);
    return fromRaw((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad highPass1(double hz, double fs) {
    const double k = std::tan(kPi * hz / fs);
    return {1 / (1 + k), -1 / (1 + k), 0.0, (k - 1) / (k + 1), 0.0};
}

Biquad peaking(const Peak& p, double fs) {
    const double a = std::pow(10.0, p.gainDb / 40.0);
    const double w0 = 2 * kPi * p.hz / fs, c = std::cos(w0), alpha = std::sin(w0) / (2 * p.q);
    return fromRaw(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

// |Z| of the head's losses at bin k of an n-point grid.
double lossMagnitude(const Impulse& im, double hz) {
    const double v = im.ips * 0.0254; // m/s
    const double spacing = std::exp(-2 * kPi * im.spacingUm * 1e-6 * hz / v);
    const double x = kGapFactor * kPi * im.gapUm * 1e-6 * hz / v;
    const double gap = x == 0.0 ? 1.0 : std::fabs(std::sin(x) / x);
    double taper = 1.0;
    if (hz > kTaperStartHz) taper = 0.5 * (1 + std::cos(kPi * (hz - kTaperStartHz) / kTaperWidthHz));
    return std::max(spacing * gap * taper, kFloor);
}

// Real inverse transform of a real, even spectrum given on bins 0..n/2; result divided by n.
std::vector<double> inverseReal(const std::vector<std::complex<double>>& spectrum, int n) {
    std::vector<double> out(static_cast<size_t>(n));
    std::vector<std::complex<double>> in = spectrum;
    fftw_plan plan =
        fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(in.data()), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    for (double& v : out) v /= double(n);
    return out;
}

std::vector<std::complex<double>> forwardReal(std::vector<double> x) {
    const int n = int(x.size());
    std::vector<std::complex<double>> out(size_t(n / 2 + 1));
    fftw_plan plan =
        fftw_plan_dft_r2c_1d(n, x.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

std::vector<double> synthesize(const tapeimpulses::Design& d, const Impulse& im) {
    const int n = im.length, grid = d.grid, onset = d.onset;
    const double fs = d.rate;

    std::vector<double> r(size_t(n), 0.0);
    r[0] = 1.0;
    highPass2(im.hp2Hz, im.hp2Q, fs).run(r);
    highPass1(im.hp1Hz, fs).run(r);
    for (const Peak* p : {&im.bump1, &im.dip1, &im.bump2, &im.presence})
        if (p->present()) peaking(*p, fs).run(r);

    std::vector<double> magnitude(size_t(grid / 2 + 1));
    for (int k = 0; k <= grid / 2; ++k) magnitude[size_t(k)] = lossMagnitude(im, double(k) * fs / grid);

    std::vector<double> kernel; // z, with its sample 0 at h[offset]
    int offset = 0;
    if (im.minimumPhase) {
        // Real cepstrum of log|Z|, folded onto positive quefrencies, back through exp.
        std::vector<std::complex<double>> logMag(magnitude.size());
        for (size_t k = 0; k < magnitude.size(); ++k) logMag[k] = std::log(magnitude[k]);
        std::vector<double> cep = inverseReal(logMag, grid);
        for (int i = 1; i < grid / 2; ++i) cep[size_t(i)] *= 2.0;
        for (int i = grid / 2 + 1; i < grid; ++i) cep[size_t(i)] = 0.0;
        std::vector<std::complex<double>> spec = forwardReal(cep);
        for (auto& v : spec) v = std::exp(v);
        kernel = inverseReal(spec, grid);
        kernel.resize(size_t(n));
        offset = onset;
    } else {
        std::vector<std::complex<double>> spec(magnitude.begin(), magnitude.end());
        const std::vector<double> z0 = inverseReal(spec, grid);
        kernel.assign(size_t(2 * onset + 1), 0.0);
        for (int lag = -onset; lag <= onset; ++lag) {
            double v = z0[size_t((grid + lag) % grid)];
            const int m = onset + 1 - std::abs(lag);
            if (m <= kKernelTaper) v *= 0.5 * (1 - std::cos(kPi * m / (kKernelTaper + 1)));
            kernel[size_t(lag + onset)] = v;
        }
        offset = 0;
    }

    std::vector<double> h(size_t(n), 0.0);
    for (int t = offset; t < n; ++t) {
        double sum = 0.0;
        const int last = std::min(t - offset, int(kernel.size()) - 1);
        for (int j = 0; j <= last; ++j) sum += kernel[size_t(j)] * r[size_t(t - offset - j)];
        h[size_t(t)] = sum;
    }

    const int fade = n / 4;
    for (int i = 0; i < fade; ++i) h[size_t(n - fade + i)] *= 0.5 * (1 + std::cos(kPi * (i + 1) / fade));

    std::complex<double> at1k = 0.0;
    const double w = 2 * kPi * 1000.0 / fs;
    for (int t = 0; t < n; ++t) at1k += h[size_t(t)] * std::polar(1.0, -w * t);
    for (double& v : h) v /= std::abs(at1k);
    return h;
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Byte by byte: g++ 12 warns wrongly about a range insert of four bytes here in the sanitizer builds.
void putTag(std::vector<uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(tag[i]));
}

// A mono IEEE-float WAVE file (format tag 3) with its "fact" chunk.
std::vector<uint8_t> waveFile(const std::vector<double>& h, double rate) {
    const uint32_t frames = uint32_t(h.size()), dataBytes = frames * 4;
    std::vector<uint8_t> b;
    putTag(b, "RIFF");
    put32(b, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 18);
    put16(b, 3); // IEEE float
    put16(b, 1);
    put32(b, uint32_t(rate));
    put32(b, uint32_t(rate) * 4);
    put16(b, 4);
    put16(b, 32);
    put16(b, 0);
    putTag(b, "fact");
    put32(b, 4);
    put32(b, frames);
    putTag(b, "data");
    put32(b, dataBytes);
    for (double v : h) {
        const float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(b, bits);
    }
    return b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qelimpulses <design.xml> <out.fs>\n");
        return 2;
    }
    const tapeimpulses::Design design = tapeimpulses::readTapeDesign(argv[1]);
    if (!design.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], design.error.c_str());
        return 1;
    }
    std::vector<std::vector<uint8_t>> files;
    qel::CFileSet set;
    for (const Impulse& im : design.impulses) {
        files.push_back(waveFile(synthesize(design, im), design.rate));
        qel::TFileSetEntry& entry = set.entries.findOrInsert(im.id)->value;
        entry.name = qel::CString(im.name.c_str());
        entry.size = uint32_t(files.back().size());
        entry.direct = files.back().data();
    }
    qel::CWriteSeqBuffer out;
    qel::CString message;
    if (qel::CError* error = set.write(out)) {
        qel::CError::toString(error, message, true);
        std::fprintf(stderr, "qelimpulses: %s\n", message.toStdString().c_str());
        return 1;
    }
    qel::CArray<uint8_t> bytes;
    out.getData(bytes);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(bytes.data, 1, size_t(bytes.size()), f) != size_t(bytes.size()) ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "qelimpulses: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
