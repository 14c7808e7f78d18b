/*
 * Builds the ERP releases for the logon dialog. The load method makes one heap entry per name in
 * kOffered and fills it from the first kConnectors entry whose name is contained in it; a name
 * that matches none is skipped. CKPVersions owns the entries and deletes them in clear, which load
 * calls first. If memory runs out, the entries added so far are kept, and load returns false.
 * Display texts are formatted on first use from resource string 13314 with the release name and
 * the porting set.
 */
#include "ckpversions.h"

#include "ckpdriver.h"
#include "sresstring.h"

#include <cstring>
#include <new>

namespace {

struct KnownConnector {
    const char *name, *code, *release, *portingSet;
};
constexpr KnownConnector kConnectors[] = {
    {"qkdirectlink42b7", "42b7", "KelM 4c", "6.1c.06"},
    {"qkdirectlink5ba2", "5ba2", "KelM ERP 5.0b", "6.2a.03"},
    {"qkdirectlinkc71a", "c71a", "KelM ERP 5.0c", "7.1d"},
    {"qkdirectlinka73a", "a73a", "KelM ERP 5.2a", "7.3a"},
};
// The connectors the dialog offers, in order.
constexpr const char *kOffered[] = {"qkdirectlink42b7", "qkdirectlinkc71a"};

} // namespace

bool CKPVersionInfo::set(const char *name) {
    // The connector name is stored even when no known connector matches.
    connectorName = name;
    for (const KnownConnector &known : kConnectors) {
        if (std::strstr(connectorName.c_str(), known.name)) {
            versionCode = known.code;
            releaseName = known.release;
            portingSet = known.portingSet;
            return true;
        }
    }
    return false;
}

const SAnsiString &CKPVersionInfo::getDisplayText() {
    if (m_displayText.isEmpty()) {
        SResString text(getResMgr().loadString(13314));
        text.addVariable(releaseName).addVariable(portingSet);
        m_displayText = text.format();
    }
    return m_displayText;
}

bool CKPVersions::load() {
    clear();
    try {
        for (const char *name : kOffered) {
            auto *entry = new CKPVersionInfo;
            if (!entry->set(name)) {
                delete entry;
                continue;
            }
            try {
                // If Add throws, the entry is deleted before the rethrow, so it is not leaked.
                m_entries.Add(entry);
            } catch (...) {
                delete entry;
                throw;
            }
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void CKPVersions::clear() {
    for (CKPVersionInfo *entry : m_entries)
        delete entry;
    m_entries.RemoveAll();
}

SAnsiString CKPVersions::getCode(int index) const {
    // An index out of range gives an empty code rather than failing.
    return index >= 0 && index < getCount() ? m_entries[index]->versionCode : SAnsiString();
}

SAnsiString CKPVersions::getDisplayText(int index) {
    return index >= 0 && index < getCount() ? m_entries[index]->getDisplayText() : SAnsiString();
}
