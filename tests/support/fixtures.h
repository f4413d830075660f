// Locating the disk-image fixtures that tests/fixtures/*.sh make at test time, reading their manifests,
// and small process helpers for comparing with command-line oracles. Used from test bodies on the test's
// own thread; nothing here is shared between threads.
#pragma once

#include "sha256.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::test {

// The fixture folder (environment KORVEL_FIXTURES); empty when unset.
std::string fixtureDir();
// The source tree (scripts and built-in resources that tests run or read).
std::string sourceDir();
// fixtureDir()/name; empty when the folder is unknown.
std::string fixturePath(const std::string& name);
// True when both the image and its manifest exist.
bool haveFixture(const std::string& name);
// Why an image is absent: the reason its script recorded (no root, no FUSE), or that it recorded none.
std::string missingFixtureMessage(const std::string& name);
// The reason an image's script recorded for not making it here (its note names the image among its
// words); empty when it recorded none. A name inside a folder ("legacy-office/x.doc") is also covered by
// a note that names the folder.
std::string fixtureSkipReason(const std::string& name);
// True when an absent fixture may be skipped: its script recorded why this machine could not make it,
// or the fixture folder is unknown (the test binary run by hand). Otherwise the fixture failed to build.
bool fixtureAbsenceExplained(const std::string& name);

// For a test that checks several images, or uses one for part of its checks. An absent image whose
// script recorded why it could not be made here (no root, no FUSE) is noted, and the test ends with
// KORVEL_SKIP_IF_PARTIAL, reported as skipped rather than as a pass of checks it did not make; an
// absent image with no such reason (the machine could have made it) fails the test.
class OptionalFixtures {
public:
    bool Have(const std::string& name);
    const std::string& Notes() const { return m_Notes; }

private:
    std::string m_Notes;
};

// One manifest line. size, sha256 and startSector are absent for folders and where unknown ("-").
struct ManifestEntry {
    std::string path;                 // "/"-separated from the volume root ("p<N>/..." on disks)
    std::optional<uint64_t> size;
    std::string sha256;               // lower-case hex, empty for folders
    bool deleted = false;
    bool directory = false;
    std::optional<uint64_t> startSector; // 512-byte sectors from the volume start
};

// "partition.N=start,sectors,type,fs" facts of a partitioned disk.
struct ManifestPartition {
    int number = 0;
    uint64_t startSector = 0;
    uint64_t sectors = 0;
    std::string type;                 // "0x06" on MBR, a type GUID on GPT
    std::string fs;                   // "FAT16", "extended", "-" for none
};

struct Manifest {
    bool valid = false;
    std::string error;                // why it is not valid
    std::map<std::string, std::string> facts;
    std::vector<ManifestEntry> entries;

    std::string fact(const std::string& key, const std::string& fallback = {}) const;
    // A numeric fact; absent or not a number gives the fallback.
    uint64_t factNumber(const std::string& key, uint64_t fallback = 0) const;
    const ManifestEntry* find(const std::string& path) const;
    std::vector<ManifestPartition> partitions() const;
    // Entries under "prefix" (for example "p1/"), with the prefix taken off their paths.
    std::vector<ManifestEntry> entriesUnder(const std::string& prefix) const;
};

// Reads <imagePath>.manifest.tsv. A missing file or a malformed line gives valid = false and an error.
Manifest readManifest(const std::string& imagePath);
// Parses manifest text (the same rules, for tests of the reader itself).
Manifest parseManifest(const std::string& text);

bool isRoot();

// Runs a shell command and returns its standard output (binary-safe); the exit status goes to
// *exitCode when given (-1 when the command could not be started or did not exit normally).
std::string runCommand(const std::string& command, int* exitCode = nullptr);
// Quotes one argument for the shell.
std::string shellQuote(const std::string& text);
// True when a program is on PATH.
bool haveProgram(const std::string& name);

// Proves that code under test leaves a source file alone: hashes it (and notes its size and
// modification time) at construction, and EXPECTs all three unchanged at destruction.
class SourceGuard {
public:
    explicit SourceGuard(std::string path);
    ~SourceGuard();
    SourceGuard(const SourceGuard&) = delete;
    SourceGuard& operator=(const SourceGuard&) = delete;

private:
    std::string m_path;
    std::string m_sha256;
    uint64_t m_size = 0;
    int64_t m_modified = 0;
};

} // namespace korvel::test

// Ends the current test for a fixture found absent: skipped with the reason its script recorded (no
// root, no FUSE), failed when it recorded none, since this machine could have made it.
#define KORVEL_ABSENT_FIXTURE(name)                                                            \
    do {                                                                                       \
        if (::korvel::test::fixtureAbsenceExplained(name))                                     \
            GTEST_SKIP() << ::korvel::test::missingFixtureMessage(name);                       \
        GTEST_FAIL() << ::korvel::test::missingFixtureMessage(name);                           \
    } while (0)

// Ends the current test as KORVEL_ABSENT_FIXTURE does when a fixture image or its manifest is absent.
#define KORVEL_REQUIRE_FIXTURE(name)                                                           \
    do {                                                                                       \
        if (!::korvel::test::haveFixture(name))                                                \
            KORVEL_ABSENT_FIXTURE(name);                                                       \
    } while (0)

// Skips the current test when its image's script could fill it only in part here (its manifest's
// "content" fact says what is missing, such as folders and deletions without a FUSE mount).
#define KORVEL_REQUIRE_FULL_CONTENT(name)                                                      \
    do {                                                                                       \
        const std::string content_ =                                                           \
            ::korvel::test::readManifest(::korvel::test::fixturePath(name)).fact("content", "full"); \
        if (content_ != "full")                                                                \
            GTEST_SKIP() << (name) << " was filled only in part here: " << content_;           \
    } while (0)

// Ends a test as skipped when OptionalFixtures left images out; call after the checks that did run.
#define KORVEL_SKIP_IF_PARTIAL(fixtures)                                                       \
    do {                                                                                       \
        if (!(fixtures).Notes().empty())                                                       \
            GTEST_SKIP() << "parts left out: " << (fixtures).Notes();                          \
    } while (0)
