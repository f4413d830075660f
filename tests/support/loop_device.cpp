/*
 * Attaches image files as loop devices through losetup, mounts them, and makes scratch folders;
 * each object undoes its work in its destructor. Every tool here runs through runCommand, which
 * spawns argv directly with no shell and collects standard output through a pipe. LoopDevice keeps
 * only the /dev/loopN path, and an empty path means not attached, so ok, sysName, detach and the
 * destructor all key off it. ScopedMount and TempDir likewise hold a flag or path that their
 * destructors check first.
 */
#include "loop_device.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace korvel::test {
namespace fs = std::filesystem;

// The child's stdout becomes the pipe's write end and the child closes its read end. The result is
// -1 when argv is empty, pipe or spawn fails, waitpid fails, or the child did not exit normally;
// otherwise it is the exit status.
int runCommand(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty()) return -1;
    int pipefd[2];
    if (::pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks args[0] up on PATH, so "losetup" needs no full path.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    // The parent's copy of the write end is closed first, so the read loop ends at EOF when the
    // child exits instead of waiting on the parent's own descriptor.
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    // A failed spawn still drains the pipe, which reaches EOF at once, so both pipe ends are
    // closed on every path past pipe().
    if (rc != 0) return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // out is left untouched on every -1 path before this line.
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool LoopDevice::available() {
    return ::geteuid() == 0 && fs::exists("/dev/loop-control");
}

// On any failure m_path stays empty, so ok() is false and the destructor does nothing; sectorSize
// 0 keeps losetup's default.
LoopDevice::LoopDevice(const std::string& file, bool partitions, uint32_t sectorSize) {
    if (!available()) return;
    std::vector<std::string> argv = {"losetup", "-f", "--show"};
    if (partitions) argv.push_back("-P");
    if (sectorSize) {
        argv.push_back("--sector-size");
        argv.push_back(std::to_string(sectorSize));
    }
    argv.push_back(file);
    std::string out;
    if (runCommand(argv, &out) != 0) return;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    // rfind at position 0 is a prefix test, rejecting any output that is not a loop device path.
    if (out.rfind("/dev/loop", 0) != 0) return;
    m_path = out;
    if (!partitions) return;
    // Some kernels leave the partition scan of a fresh loop device undone; ask for it explicitly.
    const fs::path sysDir = fs::path("/sys/block") / sysName();
    auto havePartitions = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(sysDir, ec), end; !ec && it != end; it.increment(ec))
            if (fs::exists(it->path() / "partition")) return true;
        return false;
    };
    // Polls up to 20 times, 50 ms apart (about one second), and asks partx to add the partitions
    // on the third pass; the loop stops once any sysfs child has a "partition" entry, and reports
    // nothing if none appears.
    for (int i = 0; i < 20 && !havePartitions(); ++i) {
        if (i == 2) runCommand({"partx", "-a", m_path});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

LoopDevice::~LoopDevice() { detach(); }

// substr(5) drops "/dev/": "/dev/loop3" gives "loop3", the sysfs folder name.
std::string LoopDevice::sysName() const { return m_path.empty() ? std::string() : m_path.substr(5); }

std::string LoopDevice::partitionPath(int number) const { return m_path + "p" + std::to_string(number); }

void LoopDevice::detach() {
    if (m_path.empty()) return;
    // A failing losetup -d is retried up to 10 times, 100 ms apart; the path is cleared even if
    // every try fails.
    for (int i = 0; i < 10; ++i) {
        if (runCommand({"losetup", "-d", m_path}) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Detaching is asynchronous for the sysfs entry: wait until the backing file is gone.
    const fs::path backing = fs::path("/sys/block") / sysName() / "loop" / "backing_file";
    // Waits at most 50 × 20 ms, one second.
    for (int i = 0; i < 50 && fs::exists(backing); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Clearing the path makes a second detach, or the destructor after an early detach, a no-op.
    m_path.clear();
}

ScopedMount::ScopedMount(const std::string& device, const std::string& dir, const std::string& type,
                         const std::string& options)
    : m_dir(dir) {
    std::vector<std::string> argv = {"mount", "-t", type};
    if (!options.empty()) {
        argv.push_back("-o");
        argv.push_back(options);
    }
    argv.push_back(device);
    argv.push_back(dir);
    // Only a zero exit from mount counts as mounted, so a failed mount is never unmounted.
    m_mounted = runCommand(argv) == 0;
}

ScopedMount::~ScopedMount() {
    if (!m_mounted) return;
    for (int i = 0; i < 10; ++i) {
        if (runCommand({"umount", m_dir}) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // After 10 failed tries, -l detaches the mount point lazily even while it is still in use.
    runCommand({"umount", "-l", m_dir});
}

TempDir::TempDir() {
    std::string tmpl = "/tmp/korvel-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place; on failure the path stays empty and the destructor
    // removes nothing.
    if (::mkdtemp(tmpl.data())) m_path = tmpl;
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    // The error_code overload keeps a failing removal from throwing out of the destructor.
    fs::remove_all(m_path, ec);
}

}  // namespace korvel::test
