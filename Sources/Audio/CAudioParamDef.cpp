/*
 * Fills the info of one parameter declaration step by step. Element size and data type come first,
 * since the converter list is sized by them; flags, names, limits, state names, switches and
 * defaults follow. The first error ends init and leaves the later fields unfilled, so the info is
 * complete only after a null result.
 */
#include "Audio/CAudioParamDef.h"

namespace qel {

constexpr char kErrElementSize[] =
    "@qelstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified.";
constexpr char kErrElementSizeStr[] =
    "@qelstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float data specified.";
constexpr char kErrNoDefValues[] = "@qelstr_CAudioParamDef_init_NoDefValues No default values specified.";

CError* CAudioParamDef::init() {
    const CString& fullName = getFullName();
    QEL_TRY_IN(fullName, CObject::init());

    info.elementSize = getAttrInt(kAttrParamElementSize);
    if (info.elementSize < 1)
        return QEL_RAISE_IN(fullName, kErrElementSize, getAttrString(kAttrParamElementSize));
    const CString& dataType = getAttrString(kAttrParamDataType);
    info.dataType = dataType == "string" ? 1 : dataType == "raw" ? 2 : 0;
    // String and raw elements hold an item index, so one component is the limit for them.
    if (info.dataType != 0 && info.elementSize >= 2)
        return QEL_RAISE_IN(fullName, kErrElementSizeStr, info.elementSize);

    info.isSingleGroup = getAttrBool(kAttrParamIsSingleGroup);
    info.isSingleElement = getAttrBool(kAttrParamIsSingleElement);
    info.isPersistent = getAttrBool(kAttrParamIsPersistent);
    // Persistent wins over storable, and either one forces global: with both is-persistent and
    // is-storable true, isStorable ends false and isGlobal true.
    info.isStorable = info.isPersistent ? false : getAttrBool(kAttrParamIsStorable);
    info.isGlobal = (info.isPersistent || info.isStorable) ? true : getAttrBool(kAttrParamIsGlobal);

    info.visualName = getAttrString(kAttrParamVisualName);
    info.name = fullName;
    info.registryName = getAttrString(kAttrParamRegistry);

    // One converter name per component, in component order: element size 3 reads "converter",
    // "converter2" and "converter3".
    info.converterNames.clear();
    info.converterNames.add(getAttrString(kAttrParamConverter));
    for (int32_t i = 2; i <= info.elementSize; ++i) {
        const CString attr = CString(kAttrParamConverter) + CString::fromInt(i).cStr();
        info.converterNames.add(getAttrString(attr.cStr()));
    }
    QEL_TRY_IN(fullName, info.parseConverterNames());
    QEL_TRY_IN(fullName, info.parseMinMaxValues(getAttrString(kAttrParamMinValues),
                                                getAttrString(kAttrParamMaxValues)));
    QEL_TRY_IN(fullName, info.parseStateNames(this, getAttrString(kAttrParamStateNames)));

    info.switchValues.clearCount();
    info.switchNames.clear();
    const CString& switchText = getAttrString(kAttrParamSwitchValues);
    if (!switchText.isEmpty()) {
        CArray<CString*> pieces;
        switchText.split(pieces, ',', true, true);
        for (const CString* piece : pieces) {
            bool ok = false;
            const double v = piece->toDouble(&ok);
            if (!ok) {
                // One piece that is not a number discards the whole list: "0,1,x" leaves no switch
                // values, and the switch names are then not read either.
                info.switchValues.clearCount();
                break;
            }
            info.switchValues.add(v);
        }
        if (info.switchValues.size() > 0) {
            getAttrString(kAttrParamSwitchNames).split(info.switchNames, ',', true, true);
            while (info.switchNames.size() < info.switchValues.size()) info.switchNames.addNew();
        }
    }

    // The parser is handed the info itself, so this runs after the other fields are filled.
    QEL_TRY_IN(fullName, info.defaults.parseDefValues(getAttrString(kAttrParamDefValues), info));
    if (info.defaults.getGroupCount() == 0) return QEL_RAISE_IN(fullName, kErrNoDefValues);
    return nullptr;
}

} // namespace qel
