// A second writer for the registry tests: waits for $QK_ROOT/go, then writes
// COUNT values named TAG-i into HKLM\SOFTWARE\Race (and a subkey TAG\i for
// every tenth), each in its own call. Exits 1 at the first error.
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: regwriter TAG COUNT\n");
        return 2;
    }
    std::string tag = argv[1];
    int count = std::atoi(argv[2]);

    // The gate file's existence is the start signal, so several writers begin together. Polling
    // every 2 ms keeps their starts close, and the 20 s bound ends the run if the file never
    // appears.
    std::string gate = qk::stateRoot() + "/go";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat st {};
    while (::stat(gate.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::printf("no start signal\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        // The key is opened and closed on each pass, so every value is a separate call that can
        // interleave with another writer's calls.
        LONG err = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, nullptr, 0, KEY_WRITE, nullptr,
                                   &key, nullptr);
        if (err == ERROR_SUCCESS) {
            std::string name = tag + "-" + std::to_string(i);
            DWORD v = static_cast<DWORD>(i);
            err = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
            RegCloseKey(key);
        }
        // Every tenth value also creates a subkey. For tag A, that gives SOFTWARE\Race\A\0, A\10,
        // A\20 and so on.
        if (err == ERROR_SUCCESS && i % 10 == 0) {
            std::string sub = "SOFTWARE\\Race\\" + tag + "\\" + std::to_string(i);
            err = RegCreateKeyA(HKEY_LOCAL_MACHINE, sub.c_str(), &key);
            if (err == ERROR_SUCCESS)
                RegCloseKey(key);
        }
        // An error from either call stops the run, printing the error code and the index it failed
        // at.
        if (err != ERROR_SUCCESS) {
            std::printf("error %d at %d\n", static_cast<int>(err), i);
            return 1;
        }
    }
    std::printf("done\n");
    return 0;
}
