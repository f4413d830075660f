// The head each file type carries, by extension, from the feature file: what a file's first bytes must
// be for a name like "x.jpg" to be believable. Used where only content can tell which of several
// layouts holds an old directory entry's bytes.
//
// Every node of an extension counts: the head of an extension is the set of bytes that all its nodes
// agree on (JPEG's Exif, JFIF and DQT nodes share FF D8 FF; the MP4 nodes share "ftyp" at offset 4), so
// a file of the type matches whichever variant it is. An extension whose nodes share fewer than
// kMinItems bytes has no head.
//
// Threading: none; filled once, then only read.
#pragma once

#include "kx_feature.h"
#include "kx_types.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class KXExtensionHeads {
public:
    static constexpr u32 kMinItems = 3;
    static constexpr u32 kMaxOffset = 4096;  // head bytes further in are not compared

    enum class Match { NoHead, Agrees, Contradicts };

    // Adds the nodes of the user and built-in feature files ("Data/UserFeature.txt",
    // "Data/Feature.txt", relative to the working directory). False when neither gives a node.
    bool LoadFeatureFiles();
    // Adds the nodes of a parsed list (nothing is kept of the list itself).
    void Add(const BList<BFileFeature*>& nodes);

    bool Empty() const { return m_Heads.empty(); }
    // The head of a file name's extension (case ignored), or null when it has none.
    const std::vector<std::pair<u32, u8>>* HeadOf(const std::u16string& name) const;
    // Whether `data` (a file's first bytes) begins with the head of the name's extension. Bytes that
    // do not reach the head's last item contradict it.
    Match Check(const std::u16string& name, const u8* data, u32 length) const;
    // Bytes from a file's start that cover every head's last item.
    u32 Reach() const { return m_Reach; }

private:
    std::unordered_map<std::u16string, std::vector<std::pair<u32, u8>>> m_Heads;
    std::unordered_map<std::u16string, bool> m_Seen;  // extensions met, with or without a head left
    u32 m_Reach = 0;
};
