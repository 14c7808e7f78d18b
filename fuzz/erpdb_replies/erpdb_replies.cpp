// The database client's reading of server replies: the input's first byte picks the request
// type, the rest is what the server answers; the reply is read from a memory stream with the
// receive function of that type. The reader must stay within its bounds and areas whatever comes.
#include <cstring>
#include <string>

#include "al_strm.h"
#include "dbc.h"
#include "erp_runtime.h"
#include "qpd_dd.h"

namespace {

// A table of two columns for the permission rules to name.
dd_column g_columns[2];
dd_table g_table;

void setUpTable() {
    snprintf(g_columns[0].name, sizeof g_columns[0].name, "tfuzz001.aa");
    snprintf(g_columns[1].name, sizeof g_columns[1].name, "tfuzz001.bb");
    g_table.columns = g_columns;
    g_table.ncolumns = 2;
    snprintf(g_table.name, sizeof g_table.name, "tfuzz001");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static bool once = (setUpTable(), true);
    (void)once;
    STRM *in = qk::fuzz::erp::memoryStream(data + 1, size - 1);
    if (!in)
        return 0;
    dbc_request *r = dbc_request_buffer();
    memset(r, 0, sizeof *r);
    r->type = static_cast<uint8_t>(data[0] % DBC_REQUEST_TYPES);
    r->table = &g_table;
    int in_step = 1;
    int result = dbc_read_reply(r, in, &in_step);
    if (r->msglen > DBC_REPLY_SIZE || r->missing_count > DBC_TEXT_LIMIT || (result == 0 && !in_step))
        __builtin_trap();
    qk::fuzz::erp::closeStream(in);
    return 0;
}
