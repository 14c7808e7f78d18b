/*
 * Adapts the ORB library to the calls the host makes. It creates the ORB and the adapter from
 * argument lists and keeps one recorded adapter, so ORB teardown can destroy the adapter first.
 * Adapter deactivation lets running requests finish. It also converts between UTF-16 texts, the
 * ORB's wide strings and multibyte texts.
 */
#include "orbcompat.h"

#include <omniORB4/internal/objectAdapter.h>

#include <array>
#include <cstring>
#include <mutex>

namespace {

const char kBoaId[] = "omniORB4_BOA";

std::mutex g_boaLock;
// Holds its own duplicated reference, guarded by g_boaLock.
CORBA::BOA_ptr g_boa = nullptr; // the adapter made here, until destroyed

} // namespace

CORBA::ORB_ptr CORBA_ORB_init(int argc, const char *const *argv, const char *orbId, const char *version,
                              const OrbOptions &options) {
    // A fixed first argument stands for the program name the ORB expects in position 0.
    std::vector<std::string> args{"qk"};
    for (int i = 0; i < argc && argv && argv[i]; i++) {
        std::string a = argv[i];
        // "-ORBthreaded" is dropped and "-ORBconfig" becomes "-ORBconfigFile"; others pass
        // unchanged. So {"-ORBconfig", "a.cfg"} becomes {"qk", "-ORBconfigFile", "a.cfg"}.
        if (a == "-ORBthreaded")
            continue;
        args.push_back(a == "-ORBconfig" ? "-ORBconfigFile" : a);
    }
    std::vector<char *> vec;
    for (std::string &a : args)
        vec.push_back(a.data());
    vec.push_back(nullptr);
    // The option pairs end with a {nullptr, nullptr} entry. They point into options and args,
    // which outlive the ORB_init call.
    std::vector<std::array<const char *, 2>> opts;
    for (const auto &[name, value] : options)
        opts.push_back({name.c_str(), value.c_str()});
    opts.push_back({nullptr, nullptr});
    int count = static_cast<int>(args.size());
    try {
        return CORBA::ORB_init(count, vec.data(), "", reinterpret_cast<const char *(*)[2]>(opts.data()));
    } catch (const CORBA::Exception &) {
        return CORBA::ORB::_nil();
    }
}

CORBA::BOA_ptr CORBA_BOA_init(CORBA::ORB_ptr orb, const char *boaId) {
    if (CORBA::is_nil(orb))
        return CORBA::BOA::_nil();
    int argc = 0;
    try {
        // A null or empty id selects the default adapter id.
        CORBA::BOA_ptr boa = orb->BOA_init(argc, nullptr, boaId && *boaId ? boaId : kBoaId);
        std::lock_guard<std::mutex> hold(g_boaLock);
        // The duplicate is recorded for destroyBoa and destroyOrb; the caller keeps the reference
        // returned.
        g_boa = CORBA::BOA::_duplicate(boa);
        return boa;
    } catch (const CORBA::Exception &) {
        return CORBA::BOA::_nil();
    }
}

void deactivate_impl(CORBA::BOA_ptr boa, CORBA::ImplementationDef_ptr) {
    if (CORBA::is_nil(boa))
        return;
    // The shutdown closes every connection at once, also one whose reply (the
    // reply to terminate above all) is still being sent: first wait until the
    // requests in progress are done, their replies sent.
    if (auto *adapter = dynamic_cast<omni::omniObjAdapter *>(boa))
        adapter->waitForActiveRequestsToComplete(0);
    boa->impl_shutdown();
}

void destroyBoa(CORBA::BOA_ptr boa) {
    std::lock_guard<std::mutex> hold(g_boaLock);
    // Only the recorded adapter is destroyed. Any other pointer, or a second call, does nothing.
    if (CORBA::is_nil(g_boa) || boa != g_boa)
        return;
    try {
        g_boa->destroy();
    } catch (const CORBA::Exception &) {
    }
    CORBA::release(g_boa);
    g_boa = nullptr;
}

void destroyOrb(CORBA::ORB_ptr orb) {
    if (CORBA::is_nil(orb))
        return;
    {
        std::unique_lock<std::mutex> hold(g_boaLock);
        CORBA::BOA_ptr boa = g_boa;
        // The lock is dropped first, because destroyBoa takes the same non-recursive mutex.
        hold.unlock();
        if (boa)
            destroyBoa(boa);
    }
    try {
        // The adapter is already gone here. shutdown(true) waits for pending requests before
        // destroy frees the ORB.
        orb->shutdown(true);
        orb->destroy();
    } catch (const CORBA::Exception &) {
    }
    CORBA::release(orb);
}

CORBA::WChar *toCorbaWString(const char16_t *text) {
    size_t n = 0;
    while (text && text[n])
        n++;
    // Room for n characters plus the terminator written below.
    CORBA::WChar *out = CORBA::wstring_alloc(static_cast<CORBA::ULong>(n));
    // Each UTF-16 unit is copied alone, so a surrogate pair stays as two wide characters.
    for (size_t i = 0; i < n; i++)
        out[i] = text[i];
    out[n] = 0;
    return out;
}

SWideString fromCorbaWString(const CORBA::WChar *text) {
    SWideString out;
    for (size_t i = 0; text && text[i]; i++) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // A code point above 0xFFFF becomes a pair. For 0x1F600, subtracting 0x10000 gives 0xF600;
        // high is 0xD800+0x3D=0xD83D and low is 0xDC00+0x200=0xDE00. Values above 0x10FFFF become
        // 0xFFFD.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            out.appendChar(SWideChar(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10))));
            out.appendChar(SWideChar(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))));
        } else {
            out.appendChar(SWideChar(static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c)));
        }
    }
    return out;
}

CORBA::WChar *ansiToCorbaWString(const char *text) {
    SWideString wide;
    // A null text converts as empty; nullptr is returned when the conversion fails.
    if (!SStringConv::FromAnsi(wide, text ? text : ""))
        return nullptr;
    return toCorbaWString(wide.c_str());
}

bool corbaWStringToAnsi(const CORBA::WChar *text, SAnsiString &out) {
    SWideString wide = fromCorbaWString(text);
    SAnsiString converted;
    if (!converted.fromWide(wide.c_str()))
        return false;
    // out is assigned only on success, so a failed conversion leaves it unchanged.
    out = converted;
    return true;
}
