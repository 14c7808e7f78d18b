// Objects shared by reference count that delete themselves with the last
// release, a holder of one counted reference, and a guard that holds a
// critical section for a scope.
#pragma once

#include "qkwin/thread.h"
#include "qkwin/types.h"

// Reads a count without an atomic read-modify-write (for checks only).
inline LONG SNonInterlockedRead(const LONG *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

class CRefCount {
  public:
    // The creator holds the first reference.
    CRefCount() noexcept : m_lRefCount(1) {}
    // A copy is a new object with its own single reference.
    CRefCount(const CRefCount &) noexcept : m_lRefCount(1) {}
    CRefCount &operator=(const CRefCount &) noexcept { return *this; }

    // Returns the new count.
    virtual LONG AddRef();
    // Returns the new count; at 0 the object has deleted itself.
    virtual LONG Release();

  protected:
    // Reports an object destroyed while references remain.
    virtual ~CRefCount();

  private:
    LONG m_lRefCount;
};

// Reports access through an empty CRefPtr.
void CRefPtrReportNull();

// Holds one counted reference to a T (a CRefCount), or none.
template <class T> class CRefPtr {
  public:
    CRefPtr() noexcept = default;
    // Shares p: the holder adds a reference of its own.
    explicit CRefPtr(T *p) noexcept : m_p(p) {
        if (m_p)
            m_p->AddRef();
    }
    CRefPtr(const CRefPtr &other) noexcept : CRefPtr(other.m_p) {}
    ~CRefPtr() { Release(); }

    // The new object is referenced before the old one is released, so
    // assigning the object already held keeps it alive.
    CRefPtr &operator=(const CRefPtr &other) noexcept { return *this = other.m_p; }
    CRefPtr &operator=(T *p) noexcept {
        if (p)
            p->AddRef();
        T *old = m_p;
        m_p = p;
        if (old)
            old->Release();
        return *this;
    }

    // Takes over a reference the caller holds (such as a new object's first).
    void Attach(T *p) noexcept {
        T *old = m_p;
        m_p = p;
        if (old)
            old->Release();
    }
    // Gives up the reference without releasing it.
    T *Detach() noexcept {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }
    // Releases the reference, when any.
    void Release() noexcept {
        T *p = m_p;
        m_p = nullptr;
        if (p)
            p->Release();
    }

    T *get() const noexcept { return m_p; }
    T *operator->() const noexcept {
        if (!m_p)
            CRefPtrReportNull();
        return m_p;
    }
    T &operator*() const noexcept {
        if (!m_p)
            CRefPtrReportNull();
        return *m_p;
    }
    explicit operator bool() const noexcept { return m_p != nullptr; }

  private:
    T *m_p = nullptr;
};

// Holds a critical section from construction to the end of the scope, also
// when an exception passes.
class CLockGuard {
  public:
    explicit CLockGuard(CRITICAL_SECTION *section) noexcept : m_section(section) {
        EnterCriticalSection(m_section);
    }
    explicit CLockGuard(CRITICAL_SECTION &section) noexcept : CLockGuard(&section) {}
    ~CLockGuard() { LeaveCriticalSection(m_section); }
    CLockGuard(const CLockGuard &) = delete;
    CLockGuard &operator=(const CLockGuard &) = delete;

  private:
    CRITICAL_SECTION *m_section;
};
