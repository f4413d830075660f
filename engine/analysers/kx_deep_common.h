// The feature-table carver: recognises a file start by the HEAD bytes that the feature files give for
// its type ("Data/UserFeature.txt" first, then "Data/Feature.txt"), for every type the scan is asked
// for. It runs last among the carvers, so it sees only sectors no typed carver claimed, and files its
// results in one catalogue folder per feature node, named after the node's extension. ZIP containers
// and PDFs end where their own end structures say (kx_deep_end.h), and a ZIP container is named and
// filed by the document its content names (an .odt under a ZIP node is filed as odt).
//
// Threading: the scan's thread only. Ownership: owns its KXMakeFeature (and through it the nodes); the
// index holds pointers into that list. Destroyed through Release.
#pragma once

#include "kx_deep_carver.h"
#include "kx_feature.h"

#include <memory>
#include <utility>
#include <vector>

class BDeepCommon final : public KXPendingCarver {
public:
    explicit BDeepCommon(KXDevice* device);

    void AnalyzeHead(u64 offset, KXIAnalyzeBuffer* buffer, BList<BCommonFileHead>& found) override;

    // Reads the feature files, keeps the selected types and makes one result folder per node.
    BList<BFileFeature*>* MakeFileFeature();
    // Sorts the nodes into the buckets by their HEAD bytes at offsets 0 and 1; returns the node list.
    BList<BFileFeature*>* BuildFeatureIndex();
    // True when the node has a HEAD item, every HEAD item lies within a sector and the sector holds it.
    bool MatchFeature(BFileFeature* feature, const u8* sector) const;
    bool TryAppendHead(BFileFeature* feature, u64 headOffset, BList<BCommonFileHead>& found);
    bool FindTail(u64, u64&) { return false; }

protected:
    ~BDeepCommon() override;
    void AddFile(const BCommonFileHead& head, u64 end) override;

private:
    // A node's HEAD items in a form that is quick to compare.
    struct Compiled {
        BFileFeature* m_Node = nullptr;
        std::vector<std::pair<u32, u8>> m_Heads;
        bool m_Usable = false;  // at least one HEAD item and all within a sector
    };
    bool Matches(const Compiled& node, const u8* sector) const;
    // The result folder of a type named by content: its node's, else one made on first use.
    u64 FolderFor(const BString& ext, u64 fallback);

    // How far past its head's end a ZIP container's end record is still looked for.
    static constexpr u64 kZipReachPastEnd = 16u << 20;

    u8 m_Loaded = 0;
    u8 m_Indexed = 0;
    BList<BFileFeature*>* m_FeatureList = nullptr;
    std::vector<Compiled> m_Nodes;
    // Indexes into m_Nodes, in the order of m_FeatureList within every bucket.
    std::unique_ptr<std::vector<u32>[]> m_TwoByteIndex;  // 65,536 buckets: b0 x 256 + b1
    std::unique_ptr<std::vector<u32>[]> m_OneByteIndex;  // 256 buckets: b0, no HEAD byte at offset 1
    std::vector<u32> m_OtherFeatures;                    // no HEAD byte at offset 0
    std::unique_ptr<KXMakeFeature> m_MakeFeature;
    std::vector<std::pair<BString, u64>> m_ContentFolders;  // types without a node, by content
};
