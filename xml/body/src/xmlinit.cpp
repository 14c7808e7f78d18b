// Start and end of the XML parser library, the code page of new node
// wrappers, and the conversion of the parser's UTF-16 texts.
#include "xmldom.h"
#include "xmlsafety.h"
#include "xmlstate.h"

#include "qkwin/codepage.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <xercesc/util/PlatformUtils.hpp>

namespace {

// Constant-initialised: nothing runs when the library is loaded.
std::mutex gInitLock;
int gUses = 0;
bool gTerminated = false;
std::atomic<int> gCodePage{0};

} // namespace

int xmlInitialize() {
    std::lock_guard<std::mutex> lock(gInitLock);
    if (gTerminated)
        return 0;
    if (gUses == 0) {
        // One start of the parser library per carrying library; the parser
        // library counts the starts of all libraries of the process.
        try {
            XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
        } catch (...) {
            return 0;
        }
    }
    ++gUses;
    return 1;
}

void xmlTerminate() {
    std::lock_guard<std::mutex> lock(gInitLock);
    if (gUses == 0)
        return;
    if (--gUses == 0) {
        try {
            XERCES_CPP_NAMESPACE::XMLPlatformUtils::Terminate();
        } catch (...) {
        }
        gTerminated = true;
    }
}

bool xmlStarted() {
    std::lock_guard<std::mutex> lock(gInitLock);
    return gUses > 0;
}

int xmlCodePage() { return gCodePage.load(std::memory_order_relaxed); }

void setXmlCodePage(int codePage) { gCodePage.store(codePage, std::memory_order_relaxed); }

int wideToCodePage(int codePage, const char16_t *text, CStrBuf &out) {
    out.zero();
    if (text == nullptr || *text == u'\0')
        return 1;
    qk::detail::CpFacts facts{};
    std::string converted;
    if (!qk::detail::cpFacts(static_cast<UINT>(codePage), &facts) ||
        !qkxml::encodeText(facts.cp, text, std::char_traits<char16_t>::length(text), converted))
        return 0;
    // Built in a CStrBuf of the default grow step, whose buffer out takes.
    CStrBuf built;
    if (!built.assign(converted.c_str()))
        return 0;
    out.takeFrom(built);
    return 1;
}
