// Param and ParamP: one parameter or reply element, and a list of them. The
// service and every request library compile this one header, so both sides
// agree on the layout of the lists they hand each other.
#pragma once

class Param {
  public:
    // Empty: length 0, no bytes.
    Param();
    // A copy of the text with its NUL (length = text length + 1); NULL: empty.
    Param(const char *text);
    // The text "%d" of the number.
    Param(int value);
    // The text "%g" of the number.
    Param(double value);
    // The decimal text of the pointer's value, all 64 bits of it.
    Param(const void *pointer);
    Param(const Param &other);
    Param &operator=(const Param &other);
    virtual ~Param();

    // atoi, atof of the text; the text itself (NULL when empty); the text read
    // back as an address value.
    operator int() const;
    operator double() const;
    operator char *() const;
    operator void *() const;

    // The number of bytes of the value (a text's NUL counted).
    int length() const { return length_; }
    // The bytes, or NULL for an empty Param.
    char *bytes() const { return text_; }
    // Makes room for n bytes and a NUL behind them (keeping the storage when it
    // is large enough), sets the length to n and the byte at n to NUL; returns
    // the bytes. n below 0 counts as 0.
    char *resize(int n);

  private:
    void assign(const char *bytes, int length);

    int length_ = 0;
    char *text_ = nullptr;
    int capacity_ = 0; // bytes allocated for text_
};

class ParamP {
  public:
    // n empty items (none for n <= 0).
    explicit ParamP(int n = 0);
    ParamP(const ParamP &) = delete;
    ParamP &operator=(const ParamP &) = delete;
    virtual ~ParamP();

    int count() const { return count_; }

    // Item i; for i below 0 or not below the count, a Param holding "0"
    // (the process-wide one for reading; a per-thread scratch copy, reset on
    // every such access, for writing).
    Param &operator[](int i);
    const Param &operator[](int i) const;

    // The first item (the "0" Param of operator[] when the list is empty).
    Param *operator->() { return &(*this)[0]; }
    Param &operator*() { return (*this)[0]; }
    operator Param *() { return &(*this)[0]; }

  private:
    Param *items_ = nullptr;
    int count_ = 0;
};
