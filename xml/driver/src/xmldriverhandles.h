// The engine's handles of the driver's connections and open tables: ids in
// checked tables, never addresses, so an unknown or stale handle is refused
// instead of followed. Connection and table ids never meet.
#pragma once

#include "xmlconnection.h"

#include "qkengine/sqldriver.h"

#include <memory>

// A handle for a new connection, which the table then owns; null when no id
// is left (the connection then stays the caller's).
SQLServerHandle addConnection(std::unique_ptr<XmlConnection> &&connection);
XmlConnection *findConnection(SQLServerHandle handle);
// Takes the connection out of the table, with the handles of its open tables.
std::unique_ptr<XmlConnection> takeConnection(SQLServerHandle handle);

// A handle for a new open table of a connection; null when no id is left.
SQLTableHandle addTableHandle(XmlConnection &connection, std::unique_ptr<XmlTableHandle> table);
XmlTableHandle *findTableHandle(SQLTableHandle handle);
std::unique_ptr<XmlTableHandle> takeTableHandle(SQLTableHandle handle);
