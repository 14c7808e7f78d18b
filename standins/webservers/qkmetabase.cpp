// qkmetabase.so: the web server's admin base object, registered for its class
// id; its store is the file of src/metabasestore.h (README.md).
#include "metabasestore.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace {

using mbstand::Store;

// Standard Win32 codes: path not found, invalid handle, access denied, already exists, and
// insufficient buffer for kShort.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(3);
constexpr HRESULT kBadHandle = HRESULT_FROM_WIN32(6);
constexpr HRESULT kDenied = HRESULT_FROM_WIN32(5);
constexpr HRESULT kExists = HRESULT_FROM_WIN32(183);
constexpr HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_PATH_BUSY);
constexpr HRESULT kShort = HRESULT_FROM_WIN32(122);

// Owner ids come from this counter with the process id in the high 32 bits, which tells owners in
// different processes apart.
std::atomic<uint64_t> nextOwner{1};

// Paths overlap when equal, when one lies below the other at a / boundary, or when either is the
// empty root; lm/w3svc overlaps lm/w3svc/1 but not lm/w3svc1.
bool overlaps(const std::string &a, const std::string &b) {
    auto under = [](const std::string &child, const std::string &parent) {
        return child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 &&
               child[parent.size()] == '/';
    };
    return a == b || under(a, b) || under(b, a) || a.empty() || b.empty();
}

// The lower-case full path of a handle and a relative path; false for an
// unknown handle.
bool resolve(const Store &s, METADATA_HANDLE h, LPCWSTR path, std::string &out, bool *write = nullptr) {
    std::string base;
    bool canWrite = false;
    // The master root handle has no table entry and never grants write; only handles in the table
    // carry a path and a write flag.
    if (h != METADATA_MASTER_ROOT_HANDLE) {
        auto it = s.handles.find(h);
        if (it == s.handles.end())
            return false;
        base = it->second.path;
        canWrite = it->second.write;
    }
    // The relative path is joined under the handle's path with a slash and lower-cased, so every
    // lookup ignores case.
    out = Store::lower(base + "/" + mbstand::utf8(path));
    if (write)
        *write = canWrite;
    return true;
}

// Every call works inside mbstand::withStore, whose lambda returns whether the store must be
// written back; errors travel in hr, and E_FAIL is returned only when withStore itself reports
// failure.
class CAdminBase final : public qk::com::CountedObject<IMSAdminBaseW> {
  public:
    CAdminBase() : CountedObject(IID_IMSAdminBase) {}

  protected:
    // A client that goes closes what it left open.
    void released() override {
        uint64_t owner = owner_;
        // Only this object's handles go, and the store is written back only when some were
        // removed.
        mbstand::withStore([owner](Store &s) {
            bool changed = false;
            for (auto it = s.handles.begin(); it != s.handles.end();)
                if (it->second.owner == owner) {
                    it = s.handles.erase(it);
                    changed = true;
                } else {
                    ++it;
                }
            return changed;
        });
    }

  public:
    HRESULT STDMETHODCALLTYPE OpenKey(METADATA_HANDLE h, LPCWSTR path, DWORD access, DWORD,
                                      METADATA_HANDLE *out) override {
        if (!out)
            return E_INVALIDARG;
        *out = 0;
        HRESULT hr = S_OK;
        uint64_t owner = owner_;
        bool ok = mbstand::withStore([&](Store &s) {
            std::string full;
            if (!resolve(s, h, path, full)) {
                hr = kBadHandle;
                return false;
            }
            // A busy count for the path makes that many opens fail with kBusy before the key is
            // even looked up; the count drops by one, so the store is written back.
            auto b = s.busy.find(full);
            if (b != s.busy.end() && b->second > 0) {
                --b->second;
                hr = kBusy;
                return true;
            }
            if (!s.keys.count(full)) {
                hr = kNotFound;
                return false;
            }
            // A read handle clashes only with overlapping write handles, and a write handle with
            // any overlapping handle.
            bool write = (access & METADATA_PERMISSION_WRITE) != 0;
            for (const auto &[id, other] : s.handles)
                if ((write || other.write) && overlaps(full, other.path)) {
                    hr = kBusy;
                    return false;
                }
            *out = s.nextHandle++;
            s.handles[*out] = mbstand::Handle{full, write, owner};
            return true;
        });
        return ok ? hr : E_FAIL;
    }

    // Closes any handle in the table, whichever object opened it.
    HRESULT STDMETHODCALLTYPE CloseKey(METADATA_HANDLE h) override {
        HRESULT hr = S_OK;
        bool ok = mbstand::withStore([&](Store &s) {
            if (s.handles.erase(h) == 0) {
                hr = kBadHandle;
                return false;
            }
            return true;
        });
        return ok ? hr : E_FAIL;
    }

    HRESULT STDMETHODCALLTYPE SaveData() override {
        HRESULT hr = S_OK;
        bool ok = mbstand::withStore([&](Store &s) {
            // A busy count under "(save)" fails saves the same way as opens.
            auto b = s.busy.find("(save)");
            if (b != s.busy.end() && b->second > 0) {
                --b->second;
                hr = kBusy;
                return true;
            }
            // Any open write handle, from any owner, blocks the save; a successful save only adds
            // to s.saves.
            for (const auto &[id, other] : s.handles)
                if (other.write) {
                    hr = kBusy;
                    return false;
                }
            ++s.saves;
            return true;
        });
        return ok ? hr : E_FAIL;
    }

    HRESULT STDMETHODCALLTYPE AddKey(METADATA_HANDLE h, LPCWSTR path) override {
        // The normalized path is walked part by part below.
        std::string rest = Store::normalize(mbstand::utf8(path));
        return change(h, path,
                      [&rest](Store &s, const std::string &full, const std::string &base, HRESULT &hr) {
                          // The check is on the full lower-case path, so a key differing only in
                          // case already exists.
                          if (s.keys.count(full)) {
                              hr = kExists;
                              return false;
                          }
                          // The key and any missing ones on its way, named with the case given.
                          std::string name = base;
                          // The search starts at at + 1, so each later part keeps its leading
                          // slash: for base Root and rest /a/B, Root/a and then Root/a/B are
                          // tried, each missing one added with that spelling, while keys already
                          // there keep their own.
                          for (size_t at = 0; at < rest.size();) {
                              size_t end = rest.find('/', at + 1);
                              if (end == std::string::npos)
                                  end = rest.size();
                              name += rest.substr(at, end - at);
                              if (!s.keys.count(Store::lower(name)))
                                  s.keys[Store::lower(name)] = mbstand::Key{name, {}};
                              at = end;
                          }
                          return true;
                      });
    }

    HRESULT STDMETHODCALLTYPE DeleteKey(METADATA_HANDLE h, LPCWSTR path) override {
        return change(h, path, [](Store &s, const std::string &full, const std::string &, HRESULT &hr) {
            // The empty root path can't be deleted; otherwise the key goes with everything below
            // it at a / boundary, so a/b2 stays when a/b is deleted.
            if (full.empty() || !s.keys.count(full)) {
                hr = kNotFound;
                return false;
            }
            for (auto it = s.keys.begin(); it != s.keys.end();)
                if (it->first == full || it->first.rfind(full + "/", 0) == 0)
                    it = s.keys.erase(it);
                else
                    ++it;
            return true;
        });
    }

    HRESULT STDMETHODCALLTYPE SetData(METADATA_HANDLE h, LPCWSTR path, PMETADATA_RECORD r) override {
        // A non-zero length needs data, while a zero length with null data stores an empty value.
        if (!r || (r->dwMDDataLen && !r->pbMDData))
            return E_INVALIDARG;
        return change(h, path, [r](Store &s, const std::string &full, const std::string &, HRESULT &hr) {
            auto it = s.keys.find(full);
            if (it == s.keys.end()) {
                hr = kNotFound;
                return false;
            }
            mbstand::Record rec;
            rec.id = r->dwMDIdentifier;
            // Only the inherit bit of the given attributes is kept.
            rec.attributes = r->dwMDAttributes & METADATA_INHERIT;
            rec.userType = r->dwMDUserType;
            rec.dataType = r->dwMDDataType;
            rec.data.assign(r->pbMDData, r->pbMDData + r->dwMDDataLen);
            // Replaces any record with the same id.
            it->second.records[rec.id] = rec;
            return true;
        });
    }

    HRESULT STDMETHODCALLTYPE GetData(METADATA_HANDLE h, LPCWSTR path, PMETADATA_RECORD r,
                                      DWORD *required) override {
        if (!r || !required)
            return E_INVALIDARG;
        HRESULT hr = S_OK;
        bool ok = mbstand::withStore([&](Store &s) {
            std::string full;
            if (!resolve(s, h, path, full)) {
                hr = kBadHandle;
                return false;
            }
            bool inherit = (r->dwMDAttributes & METADATA_INHERIT) != 0;
            bool partial = (r->dwMDAttributes & METADATA_PARTIAL_PATH) != 0;
            std::string at = full;
            if (!s.keys.count(at)) {
                // A missing key is accepted only with both the partial path and inherit flags, and
                // the search then climbs to the nearest existing ancestor.
                if (!partial || !inherit) {
                    hr = kNotFound;
                    return false;
                }
                while (!at.empty() && !s.keys.count(at))
                    at = at.substr(0, at.rfind('/'));
            }
            const mbstand::Record *found = nullptr;
            bool inherited = at != full;
            // Climbs toward the root: a record counts at the key asked for, or at an ancestor only
            // if it was stored with the inherit bit, and without the inherit flag only the first
            // key is searched.
            for (std::string p = at;; p = p.substr(0, p.rfind('/'))) {
                const auto &records = s.keys[p].records;
                auto it = records.find(r->dwMDIdentifier);
                if (it != records.end() && (p == full || (it->second.attributes & METADATA_INHERIT))) {
                    found = &it->second;
                    inherited = p != full;
                    break;
                }
                if (!inherit || p.empty())
                    break;
            }
            // ALL_METADATA in the request matches any data or user type; otherwise both must equal
            // the stored ones.
            if (!found || (r->dwMDDataType != ALL_METADATA && r->dwMDDataType != found->dataType) ||
                (r->dwMDUserType != ALL_METADATA && r->dwMDUserType != found->userType)) {
                hr = MD_ERROR_DATA_NOT_FOUND;
                return false;
            }
            // With a short or null buffer nothing is copied and *required gets the size, for
            // example 10 for a 10-byte value asked with a length of 4.
            if (r->dwMDDataLen < found->data.size() || (!r->pbMDData && !found->data.empty())) {
                *required = static_cast<DWORD>(found->data.size());
                hr = kShort;
                return false;
            }
            std::memcpy(r->pbMDData, found->data.data(), found->data.size());
            // The stored inherit bit is returned, plus METADATA_ISINHERITED when the record came
            // from above the key asked for.
            r->dwMDAttributes = found->attributes | (inherited ? METADATA_ISINHERITED : 0);
            r->dwMDUserType = found->userType;
            r->dwMDDataType = found->dataType;
            r->dwMDDataLen = static_cast<DWORD>(found->data.size());
            // A read never needs the store written back.
            return false;
        });
        return ok ? hr : E_FAIL;
    }

  private:
    // A change below a write handle.
    template <class F> HRESULT change(METADATA_HANDLE h, LPCWSTR path, F f) {
        HRESULT hr = S_OK;
        bool ok = mbstand::withStore([&](Store &s) {
            std::string full;
            bool write = false;
            if (!resolve(s, h, path, full, &write)) {
                hr = kBadHandle;
                return false;
            }
            // Since the master root handle carries no write flag, every change through it is
            // denied.
            if (!write) {
                hr = kDenied;
                return false;
            }
            // base is the stored spelling of the handle's key, so AddKey names new keys under it
            // with their original case.
            std::string base = h == METADATA_MASTER_ROOT_HANDLE ? "" : s.keys[s.handles[h].path].name;
            return f(s, full, base, hr);
        });
        return ok ? hr : E_FAIL;
    }

    // Set once per object and used to mark its handles for released().
    uint64_t owner_ = nextOwner++ ^ (static_cast<uint64_t>(::getpid()) << 32);
};

} // namespace

// Passes the one class id this library serves alongside the requested one; each object created is
// a new CAdminBase.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                            LPVOID *ppv) {
    return qk::com::ClassFactory<qk::com::createObject<CAdminBase>>::getClassObject(CLSID_MSAdminBase, rclsid,
                                                                                    riid, ppv);
}
