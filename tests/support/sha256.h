// Self-contained SHA-256 for tests: hashes of planted fixture files and of bytes the engine reads back.
// Not thread-safe per object; separate objects are independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel::test {

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    // Finishes the hash; the object must not be updated afterwards.
    std::array<uint8_t, 32> finish();
    std::string finishHex();

private:
    void block(const uint8_t* p);

    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, 64> m_buffer{};
    size_t m_buffered = 0;
    uint64_t m_length = 0;
};

// Lower-case hexadecimal digest of the bytes.
std::string sha256Bytes(const void* data, size_t size);
// Lower-case hexadecimal digest of a file's contents; empty when the file cannot be read.
std::string sha256File(const std::string& path);

} // namespace korvel::test
