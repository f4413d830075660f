// Test helpers that attach image files as loop devices and mount them, undoing both on destruction
// (also when an assertion ends the test early). They need root and /dev/loop-control; tests check
// LoopDevice::available() first and skip otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::test {

// Runs argv (no shell), returns its exit status and fills out with its standard output.
int runCommand(const std::vector<std::string>& argv, std::string* out = nullptr);

class LoopDevice {
public:
    // Root and /dev/loop-control: loop devices can be made here.
    static bool available();

    // losetup [-P] [--sector-size N] on file; ok() tells whether it worked.
    explicit LoopDevice(const std::string& file, bool partitions = false, uint32_t sectorSize = 0);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }        // /dev/loopN
    std::string sysName() const;                              // loopN
    std::string partitionPath(int number) const;              // /dev/loopNpM
    void detach();                                            // early, idempotent

private:
    std::string m_path;
};

class ScopedMount {
public:
    ScopedMount(const std::string& device, const std::string& dir, const std::string& type,
                const std::string& options = {});
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool ok() const { return m_mounted; }

private:
    std::string m_dir;
    bool m_mounted = false;
};

// A fresh directory under /tmp, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace korvel::test
