// Text definitions: the input is the message catalogue lib/textinf/EV_@@@02 (key, blanks, a
// quoted text with escapes; the event code of message n of category 0 is "@@@000n"). The file
// is read whole through hashtext; then events 1 to 4 are formatted from it, with parameters of
// every kind and an event as a parameter, which expands the texts' "$n(format)" and "${name}".
#include <cstdint>
#include <string>

#include "al_event.h"
#include "al_textinf.h"
#include "erp_runtime.h"

namespace erp = qk::fuzz::erp;

namespace {

int count(const char *key, const char *text, void *context) {
    *static_cast<size_t *>(context) += std::string(key).size() + std::string(text).size();
    return 0;
}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) { erp::init("fztextinf"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    erp::writeKse("lib/textinf/EV_@@@02", std::string(reinterpret_cast<const char *>(data), size));
    size_t total = 0;
    hashtext("EV_@@@", '2', count, &total);

    static const char kText[] = "text \x9b\x21\x21\x21 100%";
    static int kData = 7;
    for (long msgno = 1; msgno <= 4; ++msgno) {
        EV_EVENT *event = ev_new(msgno);
        ev_add_param(event, ev_param(EV_PT_STRING, kText));
        ev_add_param(event, ev_param(EV_PT_LONG, -1234567L));
        ev_add_param(event, ev_param(EV_PT_DOUBLE, 3.25));
        ev_add_param(event, ev_param(EV_PT_ULONG, 4000000000UL));
        ev_add_param(event, ev_param(EV_PT_INT, 42));
        ev_add_param(event, ev_param(EV_PT_UINT, 7u));
        ev_add_param(event, ev_param(EV_PT_DATA, &kData, static_cast<int>(sizeof kData)));
        ev_add_param(event, ev_param(EV_PT_STRING, static_cast<const char *>(nullptr)));
        EV_EVENT *inner = ev_new(msgno % 4 + 1);
        ev_add_param(inner, ev_param(EV_PT_STRING, "inner"));
        ev_add_param(event, ev_param(EV_EVENT_USED, inner));
        ev_format(event);
    }
    erp::reset();
    return 0;
}
