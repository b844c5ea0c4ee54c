#include "Audio/CAudioParamGraphDefs.h"

namespace qel {

// "old=new" pairs separated by ";" when the text holds one, else by blanks; names are trimmed. A bad
// piece stops the reading; the pairs read before it stay.
CError* CAudioParamRemapDef::addPairs(const CString& text) {
    const int32_t separator = text.find(CString(";")) >= 0 ? ';' : ' ';
    CArray<CString*> pieces;
    text.split(pieces, separator, true, true);
    for (int32_t i = 0; i < pieces.size(); ++i) {
        CArray<CString*> parts;
        pieces[i]->split(parts, '=', true, true);
        if (parts.size() != 2) return QEL_RAISE_IN(getFullName(), kErrAudioParamRemapDefInvalidRemap, text);
        remaps.add(new TAudioParamRemap{parts[0]->trimmed(), parts[1]->trimmed()});
    }
    return nullptr;
}

CError* CAudioParamRemapDef::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    const CString& orig = getAttrString(kAttrRemapOrig);
    const CString& renamed = getAttrString(kAttrRemapNew);
    if (!orig.isEmpty() && !renamed.isEmpty()) remaps.add(new TAudioParamRemap{orig, renamed});
    for (CObject* child : children) {
        if (!(child->tag == kTagContent)) continue;
        const CString& value = child->getAttrString(kAttrRemapContentValue);
        if (value.isEmpty()) continue;
        if (CError* error = addPairs(value)) return error;
    }
    if (remaps.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrAudioParamRemapDefNoRemapsDefined);
    return nullptr;
}

} // namespace qel
