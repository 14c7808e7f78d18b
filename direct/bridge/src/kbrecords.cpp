/*
 * Frees the malloc'd records handed to callers: innermost texts first, then their arrays, then the
 * record itself. The functions that take the caller's pointer by address accept null there and
 * clear the pointer after freeing, so a second free finds null and does nothing.
 */
#include "kbrecords.h"

#include "qkwin/heap.h"

#include <cstdlib>
#include <cstring>

char *kbCopyText(const char *text) { return qk::mallocCopy(text); }

void kbFreeText(char **text) {
    if (!text)
        return;
    std::free(*text);
    *text = nullptr;
}

namespace {
// std::free ignores null entries, so an array with unset slots, such as descriptions that were not
// asked for, frees cleanly.
void freeTextArray(char **texts, uint32_t count) {
    if (!texts)
        return;
    for (uint32_t i = 0; i < count; i++)
        std::free(texts[i]);
    std::free(texts);
}
} // namespace

void kbFreeTableList(char ***names, char ***descriptions, uint32_t count) {
    if (names) {
        freeTextArray(*names, count);
        *names = nullptr;
    }
    if (descriptions) {
        freeTextArray(*descriptions, count);
        *descriptions = nullptr;
    }
}

void kbFreeFieldValues(uint32_t count, void ***buffers, uint32_t **sizes) {
    if (buffers) {
        // Only the buffers array has entries to free; sizes holds plain numbers, so only its array
        // is freed. A count of 0 still frees both arrays.
        if (*buffers)
            for (uint32_t i = 0; i < count; i++)
                std::free((*buffers)[i]);
        std::free(*buffers);
        *buffers = nullptr;
    }
    if (sizes) {
        std::free(*sizes);
        *sizes = nullptr;
    }
}

void freeTableInfo(KbTableInfo **info) {
    if (!info || !*info)
        return;
    KbTableInfo *table = *info;
    if (table->fields) {
        for (uint32_t i = 0; i < table->fieldCount; i++) {
            KbFieldInfo &field = table->fields[i];
            std::free(field.name);
            std::free(field.label);
            if (field.enums)
                for (uint32_t e = 0; e < field.enumCount; e++)
                    std::free(field.enums[e].text);
            std::free(field.enums);
        }
        std::free(table->fields);
    }
    std::free(table);
    *info = nullptr;
}

void freeLinks(KbLink *links, uint32_t count) {
    if (!links)
        return;
    for (uint32_t i = 0; i < count; i++) {
        KbLink &link = links[i];
        std::free(link.fromTable);
        std::free(link.toTable);
        // A field array that is null gets count 0, so no entry of it is read.
        freeTextArray(link.fromFields, link.fromFields ? link.fieldCount : 0);
        freeTextArray(link.toFields, link.toFields ? link.fieldCount : 0);
    }
    std::free(links);
}

void freeLinkPathInfo(KbLinkPathInfo **info) {
    if (!info || !*info)
        return;
    // The links are freed first, because the record holds the only pointer to them.
    freeLinks((*info)->links, (*info)->count);
    std::free(*info);
    *info = nullptr;
}
