/*
 * Supplies the XML parser library with a memory manager that recycles large blocks. Blocks of 64
 * KiB or more are recorded in a list guarded by a mutex. allocate hands back a free recorded block
 * of exactly the requested size before asking the heap. deallocate marks a recorded block free
 * while fewer than eight are free; otherwise it drops the block from the list and deletes it.
 * Smaller blocks go straight to and from the heap, and reuseXmlParserMemory installs the manager
 * when it starts the library.
 */
#include "xmlparsermemory.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace qk::fuzz {

namespace {

namespace xc = XERCES_CPP_NAMESPACE;

class ReusingMemoryManager : public xc::MemoryManager {
  public:
    xc::MemoryManager *getExceptionMemoryManager() override { return this; }

    void *allocate(XMLSize_t size) override {
        if (size < kLarge)
            return heapBlock(size);
        std::lock_guard<std::mutex> hold(lock_);
        // Only an exact size match is reused, so a 70000-byte request never takes a free
        // 80000-byte block.
        for (Block &b : large_)
            if (b.free && b.size == size) {
                b.free = false;
                return b.p;
            }
        void *p = heapBlock(size);
        // Without its record the block could never be recycled, so it is released and the failure
        // reported as the library's out-of-memory exception.
        try {
            large_.push_back({p, size, false});
        } catch (const std::bad_alloc &) {
            ::operator delete(p);
            throw xc::OutOfMemoryException();
        }
        return p;
    }

    void deallocate(void *p) override {
        if (p == nullptr)
            return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            auto it = std::find_if(large_.begin(), large_.end(), [p](const Block &b) { return b.p == p; });
            if (it != large_.end()) {
                if (std::count_if(large_.begin(), large_.end(), [](const Block &b) { return b.free; }) <
                    kKept) {
                    it->free = true;
                    return;
                }
                // Eight free blocks are already kept, so this one leaves the list and goes back to
                // the heap below.
                large_.erase(it);
            }
        }
        ::operator delete(p);
    }

  private:
    struct Block {
        void *p;
        size_t size;
        bool free;
    };
    // Below this size a block comes from the sanitizer's pools, not a mapping of its own.
    static constexpr size_t kLarge = 64 * 1024;
    static constexpr long kKept = 8;

    static void *heapBlock(size_t size) {
        try {
            return ::operator new(size);
        } catch (const std::bad_alloc &) {
            throw xc::OutOfMemoryException();
        }
    }

    std::mutex lock_;
    std::vector<Block> large_;
};

} // namespace

void reuseXmlParserMemory() {
    // Lives as long as the process: the parser library is never ended before.
    static auto *manager = new ReusingMemoryManager;
    try {
        // Any failure to start the library ends the process.
        xc::XMLPlatformUtils::Initialize(xc::XMLUni::fgXercescDefaultLocale, nullptr, nullptr, manager);
    } catch (...) {
        std::abort();
    }
}

} // namespace qk::fuzz
