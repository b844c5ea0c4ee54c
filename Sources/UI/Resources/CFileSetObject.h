// qel::CFileSetObject ("fileset"): the resource object that holds one loaded file set; see
// CImageSetObject.h for the loading rules, which it shares. The attribute name "file" (kAttrFile) is
// declared here, below the graphics library, for every resource object that loads a file.
//
// Threads: the main thread, while the shared document loads; afterwards the set does not change.
// Library: qel_resources.
#pragma once

#include "Core/CObject.h"
#include "Other/CFileSet.h"

namespace qel {

constexpr char kTagFileSetObject[] = "fileset";
constexpr char kAttrFile[] = "file";
// The attribute by which an object names the file set it reads (a path to a "fileset" object).
inline constexpr const char* kAttrFileSet = "fileset";

class CFileSetObject : public CObject {
public:
    CFileSetObject() = default;
    ~CFileSetObject() override;

    // Handler of "file": loads the file set the value names.
    [[nodiscard]] virtual CError* attrFile(CAttrValue* value);
    QEL_ATTR_BINDING(CFileSetObject, attrFile)

    static void initClassInfo(CClassInfo* info);

    // The loaded set, null until a load succeeds.
    CFileSet* getFileSet() const { return fileSet; }

    CFileSet* fileSet = nullptr; // owned
};

CObject* createFileSetObject();

} // namespace qel
