/*
 * Supports tests that need prepared image fixtures and shell tools. A fixture counts as present
 * only when both the image and its .manifest.tsv exist in the folder named by KORVEL_FIXTURES. A
 * missing one is reported as a note when a skip note or the unset folder explains it, and as a
 * test failure when nothing does. readManifest loads the tab-separated manifest and parseManifest
 * checks it line by line, reporting problems through valid and error instead of throwing.
 * SourceGuard checks that a source file is the same at the end of a scope as at its start.
 */
#include "fixtures.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace korvel::test {
namespace fs = std::filesystem;

namespace {

// Accepts only a whole, non-empty decimal string that fits in 64 bits. "4096" gives 4096, while
// "", "12x", "-1" and overflowing digits give nullopt.
std::optional<uint64_t> parseNumber(const std::string& text) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Keeps empty parts: "a,,b" splits into "a", "" and "b", and "" into one empty part. Field counts
// therefore stay exact.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The raw clock count is only ever compared with another reading of the same file; 0 stands for an
// unreadable time.
int64_t modifiedTicks(const std::string& path) {
    std::error_code ec;
    auto time = fs::last_write_time(path, ec);
    return ec ? 0 : int64_t(time.time_since_epoch().count());
}

// Whether a note's line names a fixture: one of its words, trailing punctuation aside, is that name.
bool noteNames(const std::string& line, const std::string& name) {
    // Words are split on whitespace, so a name that appears only inside a longer word does not
    // match.
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        while (!word.empty() && (word.back() == ':' || word.back() == ';' || word.back() == ','))
            word.pop_back();
        if (word == name)
            return true;
    }
    return false;
}

} // namespace

// An unset or empty variable falls back to the source root fixed at build time.
std::string sourceDir() {
    const char* s = std::getenv("KORVEL_SOURCE_DIR");
    return s && *s ? std::string(s) : std::string(KORVEL_SOURCE_ROOT);
}

// Gives an empty string when the variable is unset or set to empty; callers treat both as no
// fixture folder.
std::string fixtureDir() {
    const char* dir = std::getenv("KORVEL_FIXTURES");
    return dir ? std::string(dir) : std::string();
}

std::string fixturePath(const std::string& name) {
    std::string dir = fixtureDir();
    return dir.empty() ? std::string() : (fs::path(dir) / name).string();
}

bool haveFixture(const std::string& name) {
    std::string path = fixturePath(name);
    std::error_code ec;
    // Both the image and its manifest must be regular files; either one alone counts as absent.
    return !path.empty() && fs::is_regular_file(path, ec) && fs::is_regular_file(path + ".manifest.tsv", ec);
}

std::string fixtureSkipReason(const std::string& name) {
    // A script that could not run here leaves a note saying why (".make_x.skipped").
    std::string reason;
    std::error_code ec;
    const std::string dir = fixtureDir();
    if (dir.empty())
        return reason;
    // For a name such as "ext4/small.img" the folder "ext4" is also matched, so one note can
    // explain every fixture in that folder.
    const size_t slash = name.find('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        std::string file = item.path().filename().string();
        // Notes are dot files longer than ".skipped" itself, and only their first line is read.
        // When several notes match, the last one visited wins.
        if (file.size() > 8 && file.front() == '.' && file.ends_with(".skipped")) {
            std::ifstream in(item.path());
            std::string line;
            if (std::getline(in, line) && (noteNames(line, name) || (!folder.empty() && noteNames(line, folder))))
                reason = line;
        }
    }
    return reason;
}

// An unset fixture folder counts as explained, so runs outside ctest skip instead of failing.
bool fixtureAbsenceExplained(const std::string& name) {
    return fixtureDir().empty() || !fixtureSkipReason(name).empty();
}

std::string missingFixtureMessage(const std::string& name) {
    if (fixtureDir().empty())
        return "fixture " + name + " unavailable: KORVEL_FIXTURES is not set (run through ctest)";
    const std::string reason = fixtureSkipReason(name);
    if (!reason.empty())
        return "fixture " + name + " unavailable: " + reason;
    return "fixture " + name + " missing from " + fixtureDir() +
           " and its script recorded no reason for leaving it out";
}

// Explained absences pile up in m_Notes, separated by "; ". An unexplained one fails the test, but
// Have still returns false so the caller can skip the fixture.
bool OptionalFixtures::Have(const std::string& name) {
    if (haveFixture(name))
        return true;
    if (fixtureAbsenceExplained(name)) {
        if (!m_Notes.empty())
            m_Notes += "; ";
        m_Notes += missingFixtureMessage(name);
    } else {
        ADD_FAILURE() << missingFixtureMessage(name);
    }
    return false;
}

std::string Manifest::fact(const std::string& key, const std::string& fallback) const {
    auto it = facts.find(key);
    return it == facts.end() ? fallback : it->second;
}

// A fact that is missing or not a plain number both give the fallback.
uint64_t Manifest::factNumber(const std::string& key, uint64_t fallback) const {
    auto value = parseNumber(fact(key));
    return value ? *value : fallback;
}

// Searches in manifest order and returns the first entry with that exact path, or null.
const ManifestEntry* Manifest::find(const std::string& path) const {
    for (const auto& entry : entries)
        if (entry.path == path)
            return &entry;
    return nullptr;
}

// Reads facts of the form "partition.N" with four comma fields. For example "partition.2" =
// "2048,409600,a,b" gives number 2, start 2048, 409600 sectors, then "a" and "b". The result is
// sorted by number whatever order the facts come in.
std::vector<ManifestPartition> Manifest::partitions() const {
    std::vector<ManifestPartition> result;
    for (const auto& [key, value] : facts) {
        if (!key.starts_with("partition."))
            continue;
        auto number = parseNumber(key.substr(10));
        auto fields = split(value, ',');
        if (!number || fields.size() != 4)
            continue;   // "partition.2.name" and the like
        auto start = parseNumber(fields[0]);
        auto sectors = parseNumber(fields[1]);
        if (!start || !sectors)
            continue;
        result.push_back({int(*number), *start, *sectors, fields[2], fields[3]});
    }
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    return result;
}

// The prefix is matched as plain text, not by path parts. The entry equal to the prefix is left
// out, and the prefix is cut away: prefix "home/" turns "home/a.txt" into "a.txt".
std::vector<ManifestEntry> Manifest::entriesUnder(const std::string& prefix) const {
    std::vector<ManifestEntry> result;
    for (const auto& entry : entries) {
        if (entry.path.size() > prefix.size() && entry.path.starts_with(prefix)) {
            result.push_back(entry);
            result.back().path = entry.path.substr(prefix.size());
        }
    }
    return result;
}

Manifest parseManifest(const std::string& text) {
    Manifest manifest;
    std::istringstream in(text);
    std::string line;
    bool header = false;
    int lineNumber = 0;
    // Records the reason with the current line number and returns the manifest as it stands,
    // marked invalid.
    auto fail = [&](const std::string& why) {
        manifest.valid = false;
        manifest.error = "line " + std::to_string(lineNumber) + ": " + why;
        return manifest;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.front() == '#') {
            // "# key=value" is a fact; any other comment is free text.
            std::string body = line.substr(line[1] == ' ' ? 2 : 1);
            size_t eq = body.find('=');
            if (eq != std::string::npos && eq > 0 && body.find(' ') > eq)
                manifest.facts[body.substr(0, eq)] = body.substr(eq + 1);
            continue;
        }
        auto fields = split(line, '\t');
        if (!header) {
            // The first line that is neither blank nor a comment must be exactly this header;
            // comments and facts may come before it.
            if (line != "path\tsize\tsha256\tstate\tkind\tstart_sector")
                return fail("expected the header line");
            header = true;
            continue;
        }
        if (fields.size() != 6)
            return fail("expected 6 tab-separated fields");
        ManifestEntry entry;
        entry.path = fields[0];
        if (entry.path.empty() || entry.path.front() == '/')
            return fail("path must be relative to the volume root");
        if (fields[3] != "live" && fields[3] != "deleted")
            return fail("state must be live or deleted");
        if (fields[4] != "file" && fields[4] != "dir")
            return fail("kind must be file or dir");
        entry.deleted = fields[3] == "deleted";
        entry.directory = fields[4] == "dir";
        // "-" means the field is absent. Directories may leave out size and hash, but files may
        // not.
        if (fields[1] != "-") {
            entry.size = parseNumber(fields[1]);
            if (!entry.size)
                return fail("bad size");
        }
        if (fields[2] != "-") {
            // The hash must be exactly 64 lower-case hex digits.
            if (fields[2].size() != 64 || fields[2].find_first_not_of("0123456789abcdef") != std::string::npos)
                return fail("bad sha256");
            entry.sha256 = fields[2];
        }
        if (fields[5] != "-") {
            entry.startSector = parseNumber(fields[5]);
            if (!entry.startSector)
                return fail("bad start sector");
        }
        if (!entry.directory && (!entry.size || entry.sha256.empty()))
            return fail("a file needs a size and a sha256");
        manifest.entries.push_back(std::move(entry));
    }
    if (!header) {
        lineNumber = 0;
        return fail("no header line");
    }
    manifest.valid = true;
    return manifest;
}

// A manifest that cannot be opened comes back carrying only the error. A parse error gets the file
// path put in front of its line number.
Manifest readManifest(const std::string& imagePath) {
    std::ifstream in(imagePath + ".manifest.tsv", std::ios::binary);
    if (!in) {
        Manifest manifest;
        manifest.error = "cannot open " + imagePath + ".manifest.tsv";
        return manifest;
    }
    std::stringstream text;
    text << in.rdbuf();
    Manifest manifest = parseManifest(text.str());
    if (!manifest.valid)
        manifest.error = imagePath + ".manifest.tsv " + manifest.error;
    return manifest;
}

bool isRoot() { return geteuid() == 0; }

// Runs the command through popen and collects only standard output. The exit code is -1 when popen
// fails or the command did not exit normally.
std::string runCommand(const std::string& command, int* exitCode) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (exitCode)
            *exitCode = -1;
        return output;
    }
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    int status = pclose(pipe);
    if (exitCode)
        *exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return output;
}

// Wraps the text in single quotes and writes each embedded quote as '\''; it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// command -v finds built-ins and programs on PATH; its output is thrown away and only the exit
// status counts.
bool haveProgram(const std::string& name) {
    int code = -1;
    runCommand("command -v " + shellQuote(name) + " >/dev/null 2>&1", &code);
    return code == 0;
}

// Records hash, size and modification time when constructed. The destructor expects all three
// unchanged, so a file rewritten with the same bytes still fails on its time. An empty hash means
// the file could not be read.
SourceGuard::SourceGuard(std::string path) : m_path(std::move(path)) {
    std::error_code ec;
    m_sha256 = sha256File(m_path);
    m_size = fs::file_size(m_path, ec);
    m_modified = modifiedTicks(m_path);
    EXPECT_FALSE(m_sha256.empty()) << "cannot read " << m_path;
}

SourceGuard::~SourceGuard() {
    std::error_code ec;
    EXPECT_EQ(fs::file_size(m_path, ec), m_size) << m_path << " changed size";
    EXPECT_EQ(modifiedTicks(m_path), m_modified) << m_path << " was written to";
    EXPECT_EQ(sha256File(m_path), m_sha256) << m_path << " changed content";
}

} // namespace korvel::test
