// Not connected: see kx_op_client.h. Every request fails without touching the network.
#include "kx_op_client.h"

#include <memory>
#include <mutex>

namespace {
std::mutex g_InstanceMutex;
std::unique_ptr<KXOPClent> g_KXOPClent;
bool g_AssistantLinked = false;
}  // namespace

KXOPClent* KXOPClent::GetInstance() {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (!g_KXOPClent) g_KXOPClent = std::make_unique<KXOPClent>();
    return g_KXOPClent.get();
}

bool KXOPClent::InitNet(const char16_t* host, std::int16_t port) {
    KXOPClent* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_InstanceMutex);
        g_KXOPClent = std::make_unique<KXOPClent>();
        client = g_KXOPClent.get();
    }
    return client->Init(host, port);
}

bool KXOPClent::Init(const char16_t*, std::int16_t) { return false; }
bool KXOPClent::Hello() { return false; }
bool KXOPClent::Bye() { return false; }

bool KXOPClent::KXOpen(const char*, i32& handle) {
    handle = -1;
    return false;
}

bool KXOPClent::KXClose(i32) { return false; }
bool KXOPClent::KXSeek(i32, i64) { return false; }
u64 KXOPClent::KXTell(i32) { return 0; }
u64 KXOPClent::KXSize(i32, OPType) { return 0; }
u32 KXOPClent::KXRead(i32, void*, i32) { return 0; }
u32 KXOPClent::KXReadEx(i32, void*, i32, i64) { return 0; }
bool KXOPClent::KXGetVolumeShowName(char16_t*, i32) { return false; }
bool KXOPClent::KXIsCDRom(const char*) { return false; }

bool LinkDiskAssistant(const char16_t* host, u16 port) {
    if (g_AssistantLinked) return true;
    if (KXOPClent::InitNet(host, static_cast<std::int16_t>(port)) && KXOPClent::GetInstance()->Bye()) g_AssistantLinked = true;
    return g_AssistantLinked;
}
