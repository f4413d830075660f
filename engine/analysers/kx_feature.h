// The feature file: the text table that drives signature carving. Each node names a file type by its
// extension, gives the type's size bounds and the bytes a file of the type carries at fixed offsets
// from its first byte ("Data/Feature.txt", "Data/UserFeature.txt"; "Data/DeepConfig.txt" uses the same
// format for the typed carvers' size bounds).
//
// KXMakeFeature holds one parsed list of nodes: it reads and writes the text form, a binary form of the
// same list, answers size lookups by extension, keeps only chosen types, and learns a node from sample
// files of one type.
//
// Ownership: a KXMakeFeature owns every BFileFeature in its list (with its items) and frees them in its
// destructor; the list GetFeatureList returns stays owned by it. Sample files handed to SetFileList are
// not owned. Threading: none; each user fills and reads its own object on one thread.
#pragma once

#include "kx_file.h"
#include "kx_list.h"
#include "kx_string.h"
#include "kx_types.h"

// One byte expected at a fixed offset from a file's first byte.
struct BFeatureItem {
    static constexpr i32 kHead = 1;
    static constexpr i32 kTail = 2;
    static constexpr i32 kEnd = 3;  // end-of-node marker of the binary form only

    i32 m_Kind = kHead;
    u32 m_Offset = 0;
    u8 m_Value = 0;
};

// One node of a feature file.
struct BFileFeature {
    BString m_ExName;  // extension without a dot, case as written; empty without an EXNAME line
    u32 m_Max = 0;     // bytes; 0 when absent
    u32 m_Min = 0;
    u64 m_FolderID = 0;  // result folder the feature-table carver makes for the node
    BList<BFeatureItem> m_Items;  // HEAD and TAIL entries in line order
};

// A learner group: sample files sharing one extension (files not owned).
struct BFeatureFileSample {
    BString m_ExName;
    BList<IBFile*> m_Files;
};

class KXMakeFeature {
public:
    KXMakeFeature() = default;
    ~KXMakeFeature();
    KXMakeFeature(const KXMakeFeature&) = delete;
    KXMakeFeature& operator=(const KXMakeFeature&) = delete;

    // Appends the nodes of a text feature file (UTF-16LE with FF FE, else 8-bit/UTF-8 text). False when
    // the file cannot be opened or is empty; otherwise whether the list holds any node afterwards.
    bool LoadText(BString path);
    // Writes every node as UTF-16LE text with a byte-order mark, replacing the file. False when the list
    // is empty or the file cannot be written.
    bool SaveText(BString path);
    // The nodes, or null when there are none.
    BList<BFileFeature*>* GetFeatureList();
    // Bounds of the first node whose extension equals ext ignoring case; false (nothing written) if none.
    bool GetFileTypeSize(BString ext, u32& min, u32& max);
    // Keeps, in order, only the nodes whose extension equals some entry of types ignoring case. A null
    // pointer changes nothing; an empty list removes every node.
    void SetFileType(BList<BString>* types);
    // Binary form of the same list.
    bool Save(BString path);
    BList<BFileFeature*>* Load(BString path);

    // The learner: groups sample files by extension, then derives one node per group.
    void SetFileList(BList<IBFile*>* files);
    BList<BFileFeature*>* Make();
    BFileFeature* MakeOne(BFeatureFileSample* group);
    bool GetFileFeatureHead(IBFile* a, IBFile* b, BFileFeature* feature);
    bool GetFileFeatureHead(IBFile* file, BFileFeature* feature);

    // Reads a HEAD or TAIL value of the form {offset,byte} (decimal offset, hexadecimal byte). A value
    // that does not have that form gives offset 0 and byte 0.
    static void GetOffsetAndFeature(const BString& value, u32& offset, u8& byte);

private:
    static void FreeFeature(BFileFeature* feature);

    BList<BFeatureFileSample*> m_Samples;
    BList<BFileFeature*> m_Features;
};
