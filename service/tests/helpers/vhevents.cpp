// Prints the request service's events as an event viewer shows them: time,
// type, event id and the message rendered through the service's message
// table (vh_msg.qkres), for the demo.
#include "vh_msg.h"

#include "qkwin/eventlog.h"

#include <cstdio>
#include <string>

int main() {
    for (const qk::EventRecord &r : qk::readEventLog("Application")) {
        if (r.source != kVhEventSource)
            continue;
        std::string text = qk::eventMessageText(r);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
            text.replace(at, 2, " / ");
        for (size_t at; (at = text.find('\n')) != std::string::npos;)
            text.replace(at, 1, " / ");
        std::printf("%s %-11s 0x%04x %s\n", r.time.c_str(),
                    r.type == EVENTLOG_ERROR_TYPE ? "error" : "information", static_cast<unsigned>(r.eventId),
                    text.c_str());
    }
    return 0;
}
