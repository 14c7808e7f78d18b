/*
 * Turns the engine's connection and table handles into small ids kept in two CHandleTable
 * instances. Connection handles are the bare id, below kTableBit, and table handles are the id
 * with kTableBit set, so each decoder rejects the other's handles. Each connection lists its open
 * table ids in openTables. Taking a connection drops all of their handles, and taking a table
 * erases its id from its connection's list.
 */
#include "xmldriverhandles.h"

#include "chandletable.h"

#include <algorithm>
#include <cstdint>

namespace {

// Table ids carry this bit, connection ids never do.
constexpr uintptr_t kTableBit = 0x80000000u;

CHandleTable<XmlConnection> &connections() {
    // The table is allocated once and never freed, so no destructor of it runs at process exit.
    static auto *table = new CHandleTable<XmlConnection>;
    return *table;
}

CHandleTable<XmlTableHandle> &tables() {
    static auto *table = new CHandleTable<XmlTableHandle>;
    return *table;
}

uintptr_t idOf(const void *handle) { return reinterpret_cast<uintptr_t>(handle); }

uint32_t connectionId(SQLServerHandle handle) {
    uintptr_t id = idOf(handle);
    return id == 0 || id >= kTableBit ? 0 : static_cast<uint32_t>(id);
}

// Handle 0x80000005 gives id 5. Exactly 0x80000000, anything below it, and anything above 32 bits
// give 0.
uint32_t tableId(SQLTableHandle handle) {
    uintptr_t id = idOf(handle);
    return id <= kTableBit || id > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(id & ~kTableBit);
}

} // namespace

SQLServerHandle addConnection(std::unique_ptr<XmlConnection> &&connection) {
    uint32_t id = connections().add(std::move(connection));
    // An id at or above kTableBit would look like a table handle, so the connection is taken back
    // out and returned to the caller through the argument.
    if (id >= kTableBit) { // the connection ids are spent: handed back
        connection.reset(connections().remove(id));
        return nullptr;
    }
    return id == 0 ? nullptr : reinterpret_cast<SQLServerHandle>(static_cast<uintptr_t>(id));
}

XmlConnection *findConnection(SQLServerHandle handle) {
    uint32_t id = connectionId(handle);
    return id == 0 ? nullptr : connections().find(id);
}

std::unique_ptr<XmlConnection> takeConnection(SQLServerHandle handle) {
    uint32_t id = connectionId(handle);
    std::unique_ptr<XmlConnection> connection = connections().remove(id);
    if (connection) {
        for (uint32_t table : connection->openTables)
            std::unique_ptr<XmlTableHandle> gone = tables().remove(table);
        connection->openTables.clear();
    }
    return connection;
}

SQLTableHandle addTableHandle(XmlConnection &connection, std::unique_ptr<XmlTableHandle> table) {
    uint32_t id = tables().add(std::move(table));
    if (id == 0 || id >= kTableBit) {
        std::unique_ptr<XmlTableHandle> gone = tables().remove(id);
        return nullptr;
    }
    connection.openTables.push_back(id);
    return reinterpret_cast<SQLTableHandle>(static_cast<uintptr_t>(id) | kTableBit);
}

XmlTableHandle *findTableHandle(SQLTableHandle handle) {
    uint32_t id = tableId(handle);
    return id == 0 ? nullptr : tables().find(id);
}

std::unique_ptr<XmlTableHandle> takeTableHandle(SQLTableHandle handle) {
    uint32_t id = tableId(handle);
    std::unique_ptr<XmlTableHandle> table = tables().remove(id);
    if (table && table->table != nullptr) {
        auto &open = table->table->connection().openTables;
        open.erase(std::remove(open.begin(), open.end(), id), open.end());
    }
    return table;
}
