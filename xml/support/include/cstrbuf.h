// CStrBuf: the counted 8-bit string that carries every text of the XML line.
//
// Texts are in the ANSI code page (GetACP) unless the string carries another
// code page (setCodePage), which the character-wise operations then step
// with. The capacity is 16-bit: offsets and lengths fit in an unsigned short
// and 0xFFFF means "not found". An operation whose result would not fit in
// 65535 bytes is refused (result 0) and the string keeps its old text. No
// operation throws.
#pragma once

#include "clistitem.h"

#include <cstdarg>
#include <cstddef>

namespace qk {
class ResourceTable;
}

// A module handle of the resource functions: the compiled-in table of a
// module or a loaded language resource file (see resdll.h).
typedef const qk::ResourceTable *HRESMODULE;

class CStrBuf : public CListItem {
  public:
    static constexpr unsigned short kNotFound = 0xFFFF;
    static constexpr unsigned int kMaxCapacity = 0xFFFF;

    explicit CStrBuf(unsigned short growStep = 32);
    CStrBuf(const char *text);
    CStrBuf(const CStrBuf &other);
    // Copies the other's text (assign); the grow step stays.
    CStrBuf &operator=(const CStrBuf &other);
    ~CStrBuf() override;

    // Storage.
    void reset();   // forgets the buffer without freeing it
    void release(); // frees the buffer, then reset
    void zero();    // empty text, capacity kept
    int reserve(unsigned int n);
    char *getBuffer(unsigned int n);
    void takeFrom(CStrBuf &other);
    const char *getText() const;

    unsigned short length() const;
    unsigned short capacity() const { return capacity_; }
    unsigned short growStep() const { return growStep_; }
    int codePage() const { return codePage_; }
    void setCodePage(int codePage) { codePage_ = codePage; }

    // Assignment and building; 1 on success, 0 with the text unchanged.
    int assign(const char *text);
    CStrBuf &operator=(const char *text);
    int append(const char *text);
    int appendChar(char c);
    int format(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    int vformat(const char *fmt, va_list args);
    // %1..%9 take args[0..count-1], "%%" is one '%', '%' with anything else
    // drops both characters. The template may be this string's own text.
    int formatArgs(const char *tmpl, const char *const *args, int count);
    int formatArgs3(const char *tmpl, const char *a1, const char *a2, const char *a3);
    // The string-table entry id of the module; an absent id gives "" (1);
    // 0 when module is null or the text does not fit.
    int loadString(HRESMODULE module, unsigned int id);

    // Searching, multibyte-aware (a match never starts inside a character).
    unsigned short find(const char *text) const;
    unsigned short findFrom(unsigned short start, const char *text) const;
    unsigned short findCharFrom(unsigned short start, char c) const;
    unsigned short reverseFind(char c) const;
    int findOneOf(const char *set) const; // character index or -1

    // Extracting into target (replaced; target may be this string).
    int left(CStrBuf &target, unsigned short n) const;
    int mid(CStrBuf &target, unsigned short offset) const;
    int substr(CStrBuf &target, unsigned short offset, unsigned short count) const;
    int leftChars(CStrBuf &target, int n) const;
    int midChars(CStrBuf &target, int index) const;
    int substrChars(CStrBuf &target, int index, int count) const;
    int leadingSpan(CStrBuf &target, const char *set) const;

    // Changing in place.
    int replaceChar(char oldChar, char newChar);
    int setCharAt(int index, char c);

  private:
    // Replace the text with, or append, n bytes at p (p may point into this
    // string).
    int assignBytes(const char *p, size_t n);
    int appendBytes(const char *p, size_t n);
    // Empties target (n 0) or assigns n bytes at p to it.
    static int setTarget(CStrBuf &target, const char *p, size_t n);
    // The code page that the character-wise operations step with.
    unsigned int stepCodePage() const;

    unsigned short growStep_;
    unsigned short capacity_ = 0;
    char *buffer_ = nullptr;
    int codePage_ = 0;

  public:
    // Replaces every occurrence of search (multibyte-aware, left to right)
    // with replacement; the number of replacements. A NULL or empty search
    // text answers 0 and changes nothing; -1 when the result does not fit,
    // the text then unchanged.
    int replaceAll(const char *search, const char *replacement);
};
