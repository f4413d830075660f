// Checks a sweep parser's cheap per-sector pre-test against the full check it stands in front of: the
// pre-test may pass what the full check refuses, never the other way round. The sectors come from the
// fixture images (every 512-byte sector, and 4,096-byte runs), from random bytes with boot-sector and
// folder-entry fragments planted in them, from all-zero and all-0xFF sectors, and from single-byte
// changes to sectors the full check accepts (every byte of the first 128 and the last two of 512, set
// to values either side of what the tests compare).
#pragma once

#include "fixtures.h"
#include "kx_types.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace korvel::test::pretest {

using Check = std::function<bool(const u8* bytes, u32 length)>;

struct Outcome {
    u64 visited = 0;
    u64 fullAccepted = 0;
    u64 fastRejected = 0;
    u64 violations = 0;       // the full check accepted, the pre-test refused
    std::string firstViolation;
    u64 realAccepted = 0;     // full acceptances among the fixture images' own sectors
    u64 realVisited = 0;      // the fixture images' own sectors (one blank sector each)
    u64 realRejected = 0;     // of those, refused by the pre-test
};

// One full check and the pre-test in front of it.
struct Pair {
    Check full;
    Check fast;
};

// Runs several pairs over the same sectors in one pass (the images are read once).
class Comparer {
public:
    explicit Comparer(std::vector<Pair> pairs) : m_Pairs(std::move(pairs)), m_Outcomes(m_Pairs.size()) {}

    // Compares the two on these bytes. A few accepted sectors of each image (group) are kept for the
    // mutation round; mutations themselves (empty group) are not.
    void Visit(const u8* bytes, u32 length, const std::string& where, bool real, const std::string& group = {})
    {
        bool any = false;
        for (size_t p = 0; p < m_Pairs.size(); ++p) {
            Outcome& o = m_Outcomes[p];
            ++o.visited;
            const bool full = m_Pairs[p].full(bytes, length);
            const bool fast = m_Pairs[p].fast(bytes, length);
            if (!fast)
                ++o.fastRejected;
            if (real) {
                ++o.realVisited;
                o.realRejected += fast ? 0 : 1;
            }
            if (!full)
                continue;
            any = true;
            ++o.fullAccepted;
            if (real)
                ++o.realAccepted;
            if (!fast && o.violations++ == 0)
                o.firstViolation = where + " (length " + std::to_string(length) + ")";
        }
        if (any && !group.empty() && length >= 512 && m_Accepted.size() < kMaxMutated &&
            m_PerGroup[group]++ < kPerGroup)
            m_Accepted.emplace_back(bytes, bytes + length);
    }

    // Every fixture image in the fixture folder.
    void VisitFixtures()
    {
        std::error_code ec;
        const std::string dir = fixtureDir();
        if (dir.empty() || !std::filesystem::is_directory(dir, ec))
            return;
        std::vector<std::filesystem::path> images;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().extension() == ".img" && entry.is_regular_file(ec))
                images.push_back(entry.path());
        std::sort(images.begin(), images.end());
        for (const auto& path : images) {
            std::ifstream in(path, std::ios::binary);
            std::vector<u8> data(std::filesystem::file_size(path, ec));
            if (ec || !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size())))
                continue;
            const std::string name = path.filename().string();
            bool zeroSeen = false;
            for (u64 at = 0; at + 512 <= data.size(); at += 512) {
                // Most of an image is blank; one blank sector of each image is enough.
                const u8* p = data.data() + at;
                if (p[0] == 0 && std::equal(p + 1, p + 512, p)) {
                    if (zeroSeen)
                        continue;
                    zeroSeen = true;
                }
                const std::string where = name + " @" + std::to_string(at);
                Visit(data.data() + at, 512, where, true, name);
                if (at % 4096 == 0 && at + 4096 <= data.size())
                    Visit(data.data() + at, 4096, where, true, name);
                if (at % 65536 == 0) {  // lengths too short for some of the checks
                    Visit(data.data() + at, 96, where, true);
                    Visit(data.data() + at, 511, where, true);
                }
            }
        }
    }

    // Random sectors, plain and with fragments planted at the places the checks read.
    void VisitRandom(u32 count)
    {
        std::mt19937 random(20261214);
        static const char* const kNames[] = {"EXFAT", "exFAT", "ExFaT", "FAT32", "fat32", "FAT16", "fAt16", "NTFS "};
        static const u8 kAttributes[] = {0x00, 0x01, 0x08, 0x0F, 0x10, 0x20, 0x22, 0x28, 0x3F, 0x40};
        static const u8 kEntryTypes[] = {0x03, 0x83, 0x85, 0x05, 0xC0, 0x40, 0xC1, 0x41, 0x81, 0x82};
        std::vector<u8> sector(4096);
        for (u32 n = 0; n < count; ++n) {
            for (u8& b : sector)
                b = u8(random());
            const u32 plant = random();
            if (plant & 1) {
                sector[510] = 0x55;
                sector[511] = 0xAA;
            }
            if (plant & 2) {
                const char* name = kNames[random() % std::size(kNames)];
                const u32 at = (plant & 4) ? 3 : ((plant & 8) ? 54 : 82);
                std::copy(name, name + 5, sector.begin() + at);
            }
            if (plant & 16) {  // a plausible first folder entry
                sector[11] = kAttributes[random() % std::size(kAttributes)];
                for (u32 k = 8; k < 11; ++k)
                    sector[k] = (plant & 32) ? ' ' : u8('A' + random() % 26);
                sector[44] = sector[76];
            }
            if (plant & 64) {  // exFAT entry types
                for (u32 k = 0; k < 3; ++k)
                    sector[32 * k] = kEntryTypes[random() % std::size(kEntryTypes)];
            }
            if (plant & 128)
                std::fill(sector.begin(), sector.end(), (plant & 256) ? 0x00 : 0xFF);
            Visit(sector.data(), 512, "random #" + std::to_string(n), false, "random");
            Visit(sector.data(), 4096, "random #" + std::to_string(n), false);
        }
    }

    // Single-byte changes to the accepted sectors kept so far.
    void VisitMutations()
    {
        static const u8 kValues[] = {0x00, 0x03, 0x05, 0x08, 0x0F, 0x20, 0x22, 0x2F, 0x30, 0x3F, 0x40, 0x41, 0x45,
                                     0x46, 0x55, 0x5A, 0x61, 0x65, 0x66, 0x7A, 0x83, 0x85, 0xAA, 0xE5, 0xFF};
        const std::vector<std::vector<u8>> accepted = m_Accepted;
        for (size_t s = 0; s < accepted.size(); ++s) {
            std::vector<u8> sector = accepted[s];
            std::vector<u32> places;
            for (u32 k = 0; k < 128; ++k)
                places.push_back(k);
            places.push_back(510);
            places.push_back(511);
            for (u32 at : places) {
                const u8 original = sector[at];
                for (u8 v : kValues) {
                    sector[at] = v;
                    Visit(sector.data(), u32(sector.size()),
                          "mutation of accepted #" + std::to_string(s) + " byte " + std::to_string(at), false);
                }
                sector[at] = original;
            }
        }
    }

    std::vector<Outcome> RunAll(u32 randomCount = 4000)
    {
        VisitFixtures();
        VisitRandom(randomCount);
        VisitMutations();
        return m_Outcomes;
    }

private:
    static constexpr size_t kMaxMutated = 48;
    static constexpr u32 kPerGroup = 3;
    std::map<std::string, u32> m_PerGroup;
    std::vector<Pair> m_Pairs;
    std::vector<Outcome> m_Outcomes;
    std::vector<std::vector<u8>> m_Accepted;
};

}  // namespace korvel::test::pretest
