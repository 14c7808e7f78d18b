// The working records of a table's description: its fields as the data
// dictionary defines them, and the constants of its enumeration domains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

struct CFieldDef {
    virtual ~CFieldDef() = default;
    std::string name;      // table.field
    std::string labelCode; // the qualified name when the dictionary gives none
    std::string labelText;
    std::string domain;
    uint8_t alignment = 1;
    int32_t domainType = 0;
    int32_t length = 0;
    int32_t elementCount = 1;
    int32_t digits = 0;
    int32_t secondDigits = 0; // kept, not handed out
};

// An owning list: clearing it deletes every element.
template <class T> class COwningList {
  public:
    virtual ~COwningList() = default;
    void clear() { m_items.clear(); }
    size_t size() const { return m_items.size(); }
    T &operator[](size_t i) const { return *m_items[i]; }
    // Appends a new element; null when memory runs out.
    T *append() {
        try {
            m_items.push_back(std::make_unique<T>());
            return m_items.back().get();
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }

  private:
    std::vector<std::unique_ptr<T>> m_items;
};

class CFieldDefList : public COwningList<CFieldDef> {};

struct CEnumDomain {
    virtual ~CEnumDomain() = default;
    std::vector<int32_t> values;
    std::vector<std::string> texts; // parallel to values
};

class CEnumDomainList : public COwningList<CEnumDomain> {};
