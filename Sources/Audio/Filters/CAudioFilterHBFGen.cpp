/*
 * Reads two coefficient lists from the document, checks them and hands copies of them to a filter
 * module as one record. init parses both lists and computes the delay once, so generate has no
 * error to report and does not change the object. The delay is kept unrounded and becomes whole
 * samples only when it is added to the latency.
 */
#include "Audio/Filters/CAudioFilterHBFGen.h"

#include <cmath>

namespace qel {

double halfBandLowFrequencyDelay(const double* coeffA, int32_t countA, const double* coeffB, int32_t countB) {
    auto chainDelay = [](const double* c, int32_t count) {
        double sum = 0.0;
        for (int32_t i = 0; i < count; ++i) sum += 2.0 * (1.0 - c[i]) / (1.0 + c[i]);
        return sum;
    };
    // The 1.0 is the one-sample delay of branch B. With a = 0.5 and b = 0 the chains give 2/3 and
    // 2, so the result is 0.5 * (2/3 + 1 + 2), about 1.83, which generate rounds to 2.
    return 0.5 * (chainDelay(coeffA, countA) + 1.0 + chainDelay(coeffB, countB));
}

CObject* CAudioFilterHBFGen::create() {
    return new CAudioFilterHBFGen();
}

CError* CAudioFilterHBFGen::parseList(const char* attrName, CArray<double>& list, const char* noCoeffsError) {
    CArray<CString*> pieces;
    getAttrString(attrName).split(pieces, ',', true, true);
    // A piece of blanks only counts as empty.
    for (int32_t i = pieces.size() - 1; i >= 0; --i) {
        *pieces[i] = pieces[i]->trimmed();
        // Walking from the end keeps the indices still to be visited valid after a removal.
        if (pieces[i]->isEmpty()) pieces.removeAt(i);
    }
    if (pieces.isEmpty()) return QEL_RAISE_IN(getFullName(), noCoeffsError);
    for (const CString* piece : pieces) {
        bool ok = false;
        const double value = piece->toDouble(&ok);
        // One value is added per piece, even for an unreadable one, so list[i] and pieces[i] match
        // in the range error below.
        list.add(ok ? value : 0.0);
    }
    if (list.size() > kKLVMRMaxCoeffCount)
        return QEL_RAISE_IN(getFullName(), kErrHBFGenTooManyCoeffs, attrName, list.size(),
                            kKLVMRMaxCoeffCount);
    // |c| >= 1 (or not finite) makes a section unstable: its output would grow without bound.
    for (int32_t i = 0; i < list.size(); ++i) {
        // The negated comparison also rejects NaN, for which a plain >= 1.0 test would be false.
        if (!(std::fabs(list[i]) < 1.0))
            return QEL_RAISE_IN(getFullName(), kErrHBFGenCoeffRange, *pieces[i], attrName);
    }
    return nullptr;
}

CError* CAudioFilterHBFGen::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    QEL_TRY(parseList(kAttrHBFCoeffsA, coeffA, kErrHBFGenNoCoeffsA));
    QEL_TRY(parseList(kAttrHBFCoeffsB, coeffB, kErrHBFGenNoCoeffsB));
    if (coeffA.size() != coeffB.size()) return QEL_RAISE_IN(getFullName(), kErrHBFGenCoeffsCount);
    delaySamples = halfBandLowFrequencyDelay(coeffA.begin(), coeffA.size(), coeffB.begin(), coeffB.size());
    return nullptr;
}

void CAudioFilterHBFGen::generate(double, TFilterGenResults* results, const TFilterGenParams*,
                                  CKLVMRFilterWorkspace* workspace) {
    TFilterGenResult* record = results->addRecord();
    // One count describes both branches because init refused lists of different lengths.
    if (workspace) record->spec = workspace->getSpec(coeffA.size());
    for (double c : coeffA) record->listA.add(c);
    for (double c : coeffB) record->listB.add(c);
    // Round half away from zero; the delay is never negative for coefficients in (-1, 1).
    results->latency += uint32_t(std::floor(delaySamples + 0.5));
}

} // namespace qel
