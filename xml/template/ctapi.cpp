// The CT entry points: each checks its handle and arguments, calls the
// converter, and turns the outcome into a CTStatus. Nothing else lives here.
#include "ctapi.h"

#include "ccvtqvconverter.h"
#include "ctruntime.h"
#include "resdll.h"

#include "qkwin/guarded.h"
#include "qkwin/strcompare.h"

#include <cstring>
#include <memory>
#include <new>

using namespace tg;

namespace {

// What an entry answers when its body throws.
constexpr qk::Thrown<CTStatus> kThrown{CT_INTERNAL_ERROR, CT_NO_MEMORY};

// The text id of a status with a text of its own; 0 for the codes whose text
// is the converter's last error.
unsigned int textId(CTStatus code) {
    // Statuses absent from this table, such as CT_LAYOUT_ERROR and CT_ENGINE_ERROR, fall through
    // the linear search to 0. That sends CTGetErrorString to the converter's last error text
    // instead.
    static const struct {
        CTStatus code;
        unsigned int id;
    } kTexts[] = {
        {CT_SUCCESS, 20000},
        {CT_ENGINE_NOT_LOADED, 20004},
        {CT_INVALID_DATABASE, 20103},
        {CT_SERVERINFO_OVERFLOW, 20041},
        {CT_TABLEINFO_OVERFLOW, 20042},
        {CT_EXPORTOPTIONS_OVERFLOW, 20044},
        {CT_INVALID_LAYOUT, 20114},
        {CT_INVALID_HANDLE, 20112},
        {CT_NOT_CLOSED, 20113},
        {CT_NO_MEMORY, 20115},
        {CT_INTERNAL_ERROR, 20116},
        {CT_INVALID_TEMPLATE, 20129},
        {CT_INVALID_LAYOUT_HANDLE, 20118},
        {CT_INVALID_TABLE_NAME, 20120},
        {CT_INVALID_FIELD_NAME, 20121},
        {CT_FONT_FAILED, 20117},
        {CT_ZPS_NOT_SET, 20045},
        {CT_NO_ORIENTATION, 20130},
        {CT_INVALID_REPORT_ID, 20131},
    };
    for (const auto &t : kTexts)
        if (t.code == code)
            return t.id;
    return 0;
}

} // namespace

// guarded turns a throw from the body into one of the two kThrown statuses. *handle is zeroed
// before any work, so each failure leaves 0 there; a null handle pointer is refused before the
// library starts.
CTAPI CTStatus CTInitConverter(CTHANDLE *handle, char kind) {
    return qk::guarded(kThrown, [&]() -> CTStatus {
        if (handle == nullptr)
            return CT_INTERNAL_ERROR;
        *handle = 0;
        startLibrary();
        setLayoutFolderOnce();
        auto converter = std::make_unique<CCvtQVConverter>(kind);
        CTStatus status = converter->openEngine();
        // When the engine does not open, the converter is closed and then destroyed on return, so
        // no handle is issued.
        if (status != CT_SUCCESS) {
            converter->close();
            return status;
        }
        *handle = converters().add(std::move(converter));
        if (*handle == 0) {
            converter->close();
            return CT_NO_MEMORY;
        }
        return CT_SUCCESS;
    });
}

CTAPI CTStatus CTCleanUpConverter(CTHANDLE handle) {
    return qk::guarded(kThrown, [&]() -> CTStatus {
        // Removing first makes the handle unknown to any later call. The converter is destroyed
        // when the unique_ptr leaves scope, after close.
        std::unique_ptr<CCvtQVConverter> converter = converters().remove(handle);
        if (!converter)
            return CT_INVALID_HANDLE;
        converter->close();
        return CT_SUCCESS;
    });
}

CTAPI CTStatus CTSetZPSInfo(CTHANDLE handle, const ZPS_INFO *logon) {
    return qk::guarded(kThrown, [&]() -> CTStatus {
        // find leaves ownership in the table; the pointer is used only within this call.
        CCvtQVConverter *converter = converters().find(handle);
        if (converter == nullptr)
            return CT_INVALID_HANDLE;
        return converter->setZPSInfo(logon);
    });
}

CTAPI CTStatus CTGenerateReportTemplate(CTHANDLE handle, CT_LAHANDLE layout, const char *layoutFile,
                                        const char *database, const char *outputFile, const char *tableBase,
                                        const char *title, const char *comments, int32_t reserved) {
    return qk::guarded(kThrown, [&]() -> CTStatus {
        CCvtQVConverter *converter = converters().find(handle);
        if (converter == nullptr)
            return CT_INVALID_HANDLE;
        return converter->generate(layout, layoutFile, database, outputFile, tableBase, title, comments,
                                   reserved);
    });
}

CTAPI CTStatus CTGetErrorString(CTHANDLE handle, CTStatus code, char *buffer, int32_t size) {
    // The body's status is discarded: the entry answers CT_SUCCESS whatever happens. An absent or
    // empty buffer is left untouched.
    qk::guarded(kThrown, [&]() -> CTStatus {
        if (buffer == nullptr || size < 1)
            return CT_SUCCESS;
        startLibrary();
        // The buffer is emptied first so the later strlen sees a terminated string.
        buffer[0] = '\0';
        unsigned int id = textId(code);
        if (id != 0) {
            // The module's prefix, then the code's text in the room left.
            loadModuleString(kTextConverterPrefix, buffer, static_cast<size_t>(size));
            size_t used = std::strlen(buffer);
            // The code's text goes after the prefix in the remaining room: with size 64 and a
            // 20-byte prefix, 44 bytes are left, NUL included.
            loadModuleString(id, buffer + used, static_cast<size_t>(size) - used);
            return CT_SUCCESS;
        }
        CCvtQVConverter *converter = converters().find(handle);
        CStrBuf unknown;
        if (converter == nullptr)
            loadText(kTextUnknownError, unknown);
        // lstrcpynA copies at most size - 1 bytes plus the NUL. With no converter for the handle,
        // the unknown-error text is used.
        lstrcpynA(buffer, converter != nullptr ? converter->lastErrorText() : unknown.getText(), size);
        return CT_SUCCESS;
    });
    return CT_SUCCESS;
}
