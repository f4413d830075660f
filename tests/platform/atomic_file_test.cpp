/*
 * Tests platform::AtomicFile and platform::FileSystemFlush in a real temporary folder. An
 * AtomicFile opened on a target makes a temporary beside it, write appends to that temporary, and
 * commit moves it under a name given at commit time: with true it refuses to replace an existing
 * file and keeps the temporary, with false it replaces. Discard or destruction removes a temporary
 * that was never committed. FileSystemFlush opens a folder and flushes it, and injectFlushFailure
 * makes the next flush fail with a chosen errno. Entries and Contents read the results back from
 * disk.
 */
#include "atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loop_device.h"

namespace {

namespace fs = std::filesystem;
using korvel::test::TempDir;

// Returns the bare names in the folder, sorted so comparisons with the expected vectors do not
// depend on directory order.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(AtomicFile, NothingUnderTheNameUntilCommitThenExactlyTheBytes)
{
    TempDir dir;
    const std::string target = dir.file("report.txt");
    platform::AtomicFile file;
    ASSERT_TRUE(file.open(target)) << file.lastError();
    // The temporary sits beside the target, named after it, and the target does not exist yet.
    const std::string temp = file.temporaryPath();
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.path()));
    // The temporary's name is the target's full path plus a fixed-length suffix, so its length is
    // exact.
    EXPECT_EQ(temp.size(), target.size() + platform::kAtomicFileSuffixBytes);
    // Checks that the name starts with the target path followed by a dot, since rfind at position
    // 0 only matches a prefix.
    EXPECT_EQ(temp.rfind(target + ".", 0), 0u);
    ASSERT_TRUE(file.write("first half, ", 12));
    ASSERT_TRUE(file.write("second half", 11));
    // A zero-length write must succeed and add nothing.
    ASSERT_TRUE(file.write("", 0));
    EXPECT_FALSE(fs::exists(target));
    // Before commit, the temporary is the folder's only entry.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{fs::path(temp).filename().string()});

    // True asks for a commit that must not replace an existing file; the target is free, so it
    // succeeds.
    ASSERT_EQ(file.commit(target, true), platform::AtomicFile::Commit::Done);
    EXPECT_EQ(Contents(target), "first half, second half");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"report.txt"});
    // Created like any new file: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The permission bits are compared after masking with 0777, leaving out the file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // A committed file is not removed by discard or destruction.
    file.discard();
    EXPECT_TRUE(fs::exists(target));
    // After a commit the object no longer accepts writes.
    EXPECT_FALSE(file.write("x", 1));
}

TEST(AtomicFile, AbandonedOrFailedWritesLeaveNoTemporary)
{
    TempDir dir;
    {
        platform::AtomicFile file;
        ASSERT_TRUE(file.open(dir.file("a.bin")));
        ASSERT_TRUE(file.write("partial", 7));
    }  // destroyed uncommitted
    platform::AtomicFile discarded;
    ASSERT_TRUE(discarded.open(dir.file("b.bin")));
    ASSERT_TRUE(discarded.write("partial", 7));
    discarded.discard();
    // A second discard must be harmless.
    discarded.discard();
    EXPECT_TRUE(Entries(dir.path()).empty());

    // No folder, no file: the failure is reported and nothing is made.
    platform::AtomicFile missing;
    EXPECT_FALSE(missing.open(dir.file("gone/c.bin")));
    EXPECT_EQ(missing.lastError(), ENOENT);
    // An object whose open failed has no temporary, so commit reports Failed rather than creating
    // anything.
    EXPECT_EQ(missing.commit(dir.file("gone/c.bin"), true), platform::AtomicFile::Commit::Failed);
    // A commit into a folder that vanished fails and the temporary is still removed afterwards.
    const std::string sub = dir.file("sub");
    fs::create_directory(sub);
    platform::AtomicFile moved;
    ASSERT_TRUE(moved.open(sub + "/d.bin"));
    // The commit names a folder that does not exist; it fails and the temporary stays in sub until
    // the discard below.
    EXPECT_EQ(moved.commit(dir.file("nowhere/d.bin"), false), platform::AtomicFile::Commit::Failed);
    EXPECT_EQ(Entries(sub).size(), 1u);
    moved.discard();
    EXPECT_TRUE(Entries(sub).empty());
}

TEST(AtomicFile, NoReplaceCommitNeverTouchesAnExistingFile)
{
    TempDir dir;
    const std::string taken = dir.file("a.txt");
    WriteText(taken, "the user's own file");
    platform::AtomicFile file;
    ASSERT_TRUE(file.open(taken));
    ASSERT_TRUE(file.write("recovered", 9));
    // With replacement refused, an existing target gives TargetExists and its contents stay
    // untouched.
    EXPECT_EQ(file.commit(taken, true), platform::AtomicFile::Commit::TargetExists);
    EXPECT_EQ(Contents(taken), "the user's own file");
    // The temporary is kept, so the file can take another name.
    EXPECT_TRUE(fs::exists(file.temporaryPath()));
    ASSERT_EQ(file.commit(dir.file("a (1).txt"), true), platform::AtomicFile::Commit::Done);
    EXPECT_EQ(Contents(dir.file("a (1).txt")), "recovered");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a (1).txt", "a.txt"}));

    // A replacing commit swaps the whole file in at once.
    platform::AtomicFile replacing;
    ASSERT_TRUE(replacing.open(taken));
    ASSERT_TRUE(replacing.write("new", 3));
    ASSERT_EQ(replacing.commit(taken, false), platform::AtomicFile::Commit::Done);
    EXPECT_EQ(Contents(taken), "new");
    // Only a.txt and a (1).txt remain, so the replacing commit left no temporary behind.
    EXPECT_EQ(Entries(dir.path()).size(), 2u);
}

TEST(FileSystemFlush, ReportsFailuresAndInjectedFaultsOnce)
{
    TempDir dir;
    platform::FileSystemFlush unopened;
    EXPECT_FALSE(unopened.flush());
    // A flush on an object that was never opened fails with EBADF.
    EXPECT_EQ(unopened.lastError(), EBADF);
    platform::FileSystemFlush notAFolder;
    WriteText(dir.file("plain"), "x");
    EXPECT_FALSE(notAFolder.open(dir.file("plain")));
    EXPECT_EQ(notAFolder.lastError(), ENOTDIR);

    platform::FileSystemFlush flush;
    ASSERT_TRUE(flush.open(dir.path()));
    platform::AtomicFile file;
    ASSERT_TRUE(file.open(dir.file("a.bin")));
    ASSERT_TRUE(file.write("data", 4));
    ASSERT_EQ(file.commit(dir.file("a.bin"), true), platform::AtomicFile::Commit::Done);
    EXPECT_TRUE(flush.flush()) << flush.lastError();

    // An injected fault fails exactly the next flush, whichever object makes it.
    platform::injectFlushFailure(EIO);
    EXPECT_FALSE(flush.flush());
    EXPECT_EQ(flush.lastError(), EIO);
    // The injected fault is used up by one flush, so the next one succeeds.
    EXPECT_TRUE(flush.flush());
    platform::injectFlushFailure(ENOSPC);
    // Injecting 0 clears the pending ENOSPC, so the following flush succeeds.
    platform::injectFlushFailure(0);
    EXPECT_TRUE(flush.flush());
}

}  // namespace
