// The job portal's reading of a worker's answer: each input is a request
// choice (its first byte, taken modulo the twelve requests) and the message
// the worker sent. The message is parsed as the answer to that request, a
// list reply's titles are split, and the result texts are copied into short
// buffers as the entries copy them. Every text handed out must lie inside the
// message and the status must be one the portal can answer.
#include "fuzzsupport.h"

#include "pipechannel.h"
#include "portalreply.h"

#include <cstring>
#include <vector>

namespace {

using qk::fuzz::check;

const uint16_t kRequests[] = {PIPE_PROCESS_XML,         PIPE_SECURE_URL,     PIPE_RELEASE_URL,
                              PIPE_DISTRIBUTE_URL,      PIPE_ADD_TEMPLATE,   PIPE_ADD_USER,
                              PIPE_CHANGE_PASSWORD,     PIPE_LIST_TEMPLATES, PIPE_TEST_CONVERT,
                              PIPE_CHANGE_FOLDER_NAMES, PIPE_GET_FILE,       PIPE_HAS_ADMIN_RIGHTS};

// A text handed out: "" or NUL-terminated inside the message.
void checkText(const char *text, const unsigned char *message, size_t length) {
    check(text != nullptr);
    if (*text == '\0')
        return;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    check(p >= message && p < message + length);
    check(std::memchr(p, 0, static_cast<size_t>(message + length - p)) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    uint16_t request = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
    // The message in a buffer of its own, so that a read past it is seen.
    std::vector<unsigned char> message(data + 1, data + size);
    const unsigned char *m = message.empty() ? nullptr : message.data();
    PortalReply reply;
    PortalStatus status = parseReply(request, m, message.size(), reply);
    check(status == reply.status);
    check(status == KG_SUCCESS || status == KG_INVALID_REPLY || isPassedThroughWorkerCode(status));
    char small[8];
    if (status == KG_SUCCESS) {
        for (const char *text : reply.texts) {
            checkText(text, m, message.size());
            bool whole = copyCut(text, small, sizeof small);
            check(std::strlen(small) < sizeof small && whole == (std::strlen(text) < sizeof small));
        }
        if (request == PIPE_LIST_TEMPLATES) {
            char **titles = nullptr;
            PortalStatus split = splitTitles(reply.texts[0], reply.count, &titles);
            check(split == KG_SUCCESS || split == KG_BAD_ARGUMENTS);
            check((split == KG_SUCCESS && reply.count > 0) == (titles != nullptr));
            for (uint16_t i = 0; titles != nullptr && i < reply.count; ++i)
                check(titles[i][0] != '\0' && std::strchr(titles[i], '\n') == nullptr);
            freeTitles(titles, reply.count);
        }
    } else if (reply.errorText != nullptr) {
        checkText(reply.errorText, m, message.size());
        copyCut(reply.errorText, small, sizeof small);
    }
    return 0;
}
