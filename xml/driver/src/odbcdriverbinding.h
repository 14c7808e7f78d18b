// TLXOdbc, the forwarding driver, bound by name: its 72 entries. The XML
// report driver binds it in SQLInitPhysicalDatabase and frees it in
// SQLTermPhysicalDatabase; a call through an unbound entry answers 7.
#pragma once

#include "clibrarybinding.h"

#include "qkengine/tlxodbc.h"

QK_DEFINE_BINDING(OdbcDriverBinding, "TLXOdbc.dll", TLXODBC_ENTRIES, SQL_FAILED);

// The binding when SQLInitPhysicalDatabase bound it, else null: no call loads
// the library on its own.
inline OdbcDriverBinding *boundOdbcDriver() {
    OdbcDriverBinding &b = OdbcDriverBinding::instance();
    return b.bound() ? &b : nullptr;
}
