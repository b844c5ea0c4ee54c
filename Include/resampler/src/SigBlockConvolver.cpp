/*
 * Filters a stream that arrives in chunks of any length by collecting one block of input while
 * handing out the result of the block before it. The positions and counts that process gives to
 * fill and emit are at the kernel's rate, after zero insertion and before decimation, so input and
 * output advance in step. Two buffers swap roles after each transform, and the newest input of a
 * block is saved as history for the next. The constructor derives the lengths and offsets from
 * which clear re-arms the counters.
 */
#include "resampler/SigBlockConvolver.h"

#include <cstring>
#include <utility>

namespace zef {

CSigBlockConvolver::CSigBlockConvolver(CSigLowPassKernel* k, int32_t up, int32_t down, bool consume,
                                       double prevFracLatency)
    : kernel(k), upFactor(up), downFactor(down), consumeLatency(consume) {
    const int32_t B = kernel->blockLenBits;
    const int32_t N = int32_t(1) << (B + 1);
    fftLen = N;

    const int32_t ub = bitLength(uint32_t(up));
    upShift = ub - 1;
    int32_t inOrder;
    if (up == (int32_t(1) << upShift)) {
        inOrder = B - ub + 2;
        // Here prevLen counts input samples, in the other branch kernel-rate samples. The division
        // rounds (kernelLen - 1) / up upwards: with up 2, 101 taps give 50 and 102 give 51.
        prevLen = (up + kernel->kernelLen - 2) / up;
        blockLen = N - prevLen * up;
    } else {
        upShift = -1;
        inOrder = B + 1;
        prevLen = kernel->kernelLen - 1;
        blockLen = N - prevLen;
    }
    zpLatency = kernel->isZeroPhase ? kernel->latency : 0;

    // The incoming fraction is first scaled to the kernel's rate. With up 2, 0.4 from before and
    // 0.5 from the kernel, t is 1.3: one whole sample joins latencySkip and 0.3 / down is passed
    // on.
    const double t = up * prevFracLatency + kernel->fracLatency;
    const int32_t ti = int32_t(t);
    fracLatency = (t - ti) / down;
    latencySkip = ti + kernel->latency + blockLen;
    downSkipInit = 0;
    downPosInit = 0;

    const int32_t db = bitLength(uint32_t(down));
    downShift = db - 1;
    int32_t outOrder;
    if (down == (int32_t(1) << downShift)) {
        outOrder = B - db + 2;
        if (down >= 2 && upShift <= 0) {
            // blockLen has to be a multiple of down, or the decimation grid would shift at block
            // boundaries. The remainder moves into the history, so both still add up to N.
            const int32_t e = blockLen % down;
            prevLen += e;
            blockLen -= e;
            latencySkip -= e;
            // Leading zeros put the first output after the latency on a multiple of down: with
            // down 4 and h 3, one zero goes ahead of the input.
            const int32_t h = (ti + kernel->latency - zpLatency) % down;
            if (h != 0) downSkipInit = down - h;
            if (!consumeLatency) latencySkip /= down;
        }
    } else {
        downShift = -1;
        outOrder = B + 1;
        if (down >= 2 && !consumeLatency) {
            downPosInit = latencySkip % down;
            latencySkip /= down;
        }
    }

    fftIn = CSigFFTObject::acquire(inOrder);
    if (outOrder != inOrder) fftOut = CSigFFTObject::acquire(outOrder);
    // This is an alias, so the destructor releases only fftIn and fftOut.
    fftInverse = fftOut ? fftOut : fftIn;
    if (!fftIn || !fftInverse) return;
    buffer = allocAligned(size_t(2 * N + prevLen));
    if (!buffer.data) return;
    curBuf = buffer.data;
    outBuf = buffer.data + N;
    prevInput = buffer.data + 2 * N;
    clear();
}

CSigBlockConvolver::~CSigBlockConvolver() {
    CSigLowPassKernelCache::releaseKernel(kernel);
    freeAligned(buffer);
    CSigFFTObject::release(fftIn);
    CSigFFTObject::release(fftOut);
}

int32_t CSigBlockConvolver::getInputBeforeOutput(int32_t nextInLen) {
    return int32_t(((nextInLen + fracLatency) * downFactor + latencySkip) / upFactor);
}

void CSigBlockConvolver::clear() {
    if (!buffer.data) return;
    std::memset(prevInput, 0, sizeof(double) * size_t(prevLen));
    // With latency consumed, outBuf may keep stale data: latencySkip spans at least one block, so
    // those outputs are dropped. Otherwise they are emitted and must be silence.
    if (consumeLatency) {
        latencyLeft = latencySkip;
    } else {
        latencyLeft = 0;
        if (downShift > 0) {
            std::memset(outBuf, 0, sizeof(double) * size_t(fftLen >> downShift));
        } else {
            std::memset(outBuf + fftLen - zpLatency, 0, sizeof(double) * size_t(zpLatency));
            std::memset(outBuf, 0, sizeof(double) * size_t(blockLen - zpLatency));
        }
    }
    std::memset(curBuf, 0, sizeof(double) * size_t(downSkipInit));
    inputLeft = blockLen - downSkipInit;
    upSkip = 0;
    downPos = downPosInit;
}

void CSigBlockConvolver::insertZeros(const double*& ip, double* dst, int32_t c) {
    // Zeros still owed by a group that the last call cut short come first. With up 3 and c 4 this
    // writes x0 0 0 x1 and leaves upSkip at 2.
    const int32_t lead = upSkip < c ? upSkip : c;
    for (int32_t i = 0; i < lead; ++i) *dst++ = 0.0;
    upSkip -= lead;
    c -= lead;
    const int32_t up = upFactor;
    while (c >= up) {
        *dst++ = *ip++;
        for (int32_t i = 1; i < up; ++i) *dst++ = 0.0;
        c -= up;
    }
    if (c > 0) {
        *dst++ = *ip++;
        for (int32_t i = 1; i < c; ++i) *dst++ = 0.0;
        upSkip = up - c;
    }
}

void CSigBlockConvolver::fill(const double*& ip, int32_t b, int32_t c) {
    if (upShift < 0) {
        insertZeros(ip, curBuf + b, c);
    } else {
        // The shifts lose nothing, as b and c are multiples of up here.
        const int32_t n = c >> upShift;
        std::memcpy(curBuf + (b >> upShift), ip, sizeof(double) * size_t(n));
        ip += n;
    }
}

void CSigBlockConvolver::emitFrom(int32_t p, int32_t c, double*& out) {
    if (latencyLeft > 0) {
        if (latencyLeft >= c) {
            latencyLeft -= c;
            return;
        }
        p += latencyLeft;
        c -= latencyLeft;
        latencyLeft = 0;
    }
    const int32_t down = downFactor;
    if (downShift > 0) {
        // outBuf is already decimated, so only multiples of down exist in it. With down 2, p 5 and
        // c 6, s is 1 and three samples are copied from index 3, standing for positions 6, 8 and
        // 10.
        const int32_t h = p % down;
        const int32_t s = h > 0 ? down - h : 0;
        if (c - s <= 0) return;
        const int32_t n = (down - 1 + c - s) >> downShift;
        std::memcpy(out, outBuf + ((p + s) >> downShift), sizeof(double) * size_t(n));
        out += n;
    } else if (down >= 2) {
        // downPos is the distance from p to the next kept sample and carries over between calls.
        // With down 3, downPos 1 and c 7, offsets 1 and 4 are taken and downPos becomes 0.
        const int32_t n = (down - 1 - downPos + c) / down;
        const double* src = outBuf + p + downPos;
        for (int32_t i = 0; i < n; ++i) out[i] = src[i * down];
        downPos = downPos - c + n * down;
        out += n;
    } else {
        std::memcpy(out, outBuf + p, sizeof(double) * size_t(c));
        out += c;
    }
}

void CSigBlockConvolver::emit(int32_t p, int32_t c, double*& out) {
    // A negative p lies at the circular end of the result. For p -3 and c 10, three samples come
    // from fftLen - 3 and seven from 0.
    if (p < 0) {
        if (p + c <= 0) {
            emitFrom(fftLen + p, c, out);
            return;
        }
        emitFrom(fftLen + p, -p, out);
        c += p;
        p = 0;
    }
    emitFrom(p, c, out);
}

int32_t CSigBlockConvolver::process(double* ip, int32_t l, double*& op) {
    const double* in = ip;
    double* out = op;
    const int32_t N = fftLen;
    const double* K = kernel->kernelSpectrum;
    int32_t L = l * upFactor;
    while (L >= inputLeft) {
        const int32_t b = blockLen - inputLeft;
        const int32_t c = inputLeft;
        L -= c;
        inputLeft = blockLen;
        fill(in, b, c);

        // [new samples | kept history]: the history follows the block circularly.
        const int32_t M = upShift < 0 ? blockLen : blockLen >> upShift;
        // The old history must be copied out before the next line overwrites it with the newest
        // prevLen samples.
        std::memcpy(curBuf + M, prevInput, sizeof(double) * size_t(prevLen));
        std::memcpy(prevInput, curBuf + M - prevLen, sizeof(double) * size_t(prevLen));

        fftIn->forward(curBuf);
        double* X = curBuf;
        if (upShift > 0) {
            // Zero insertion by 2^upShift: replicate the spectrum of N >> upShift points up to N points.
            const int32_t m = N >> upShift;
            // Bins above m / 2 are the conjugate mirror of those below: with m 8, bin 5 takes bin
            // 3, so X[10] = X[6] and X[11] = -X[7].
            for (int32_t i = 1; i < m / 2; ++i) {
                X[m + 2 * i] = X[m - 2 * i];
                X[m + 2 * i + 1] = -X[m - 2 * i + 1];
            }
            // The old Nyquist value becomes an ordinary bin with no imaginary part, and the new
            // Nyquist slot repeats DC.
            X[m] = X[1];
            X[m + 1] = 0.0;
            X[1] = X[0];
            for (int32_t len = 2 * m; len < N; len *= 2) {
                std::memcpy(X + len, X, sizeof(double) * size_t(len));
                X[len + 1] = 0.0;
            }
        }

        const int32_t nOut = fftInverse->size;
        double nyquist = 0.0;
        if (downShift >= 1) {
            const int32_t j = N >> downShift;
            nyquist = X[j] * K[j] - X[j + 1] * K[j + 1];
        }
        if (kernel->isZeroPhase) {
            for (int32_t i = 0; i < nOut; ++i) X[i] *= K[i];
        } else {
            qel::fftMulPacked(X, K, X, nOut);
        }
        // The shorter inverse expects its own Nyquist term in slot 1, so this must follow the
        // product, which writes that slot too.
        if (downShift >= 1) X[1] = nyquist;
        fftInverse->inverse(X);

        // Emitting before the swap reads the previous block's result; the one just computed in
        // curBuf is read from the next block on.
        emit(b - zpLatency, c, out);
        std::swap(curBuf, outBuf);
        if (L == 0) return int32_t(out - op);
    }
    const int32_t b = blockLen - inputLeft;
    inputLeft -= L;
    fill(in, b, L);
    emit(b - zpLatency, L, out);
    return int32_t(out - op);
}

} // namespace zef
