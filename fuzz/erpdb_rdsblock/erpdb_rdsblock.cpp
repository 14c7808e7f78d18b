// A database server's reply to a view's message: its items read by the view layer's reply reader
// (a block of rows in the transfer form, read into the view's result set of a given layout and
// decoded row by row; a list of missing dictionaries; an error with its text). The first byte
// picks the layout; the rest is the reply. The reader must stay within the block, the row, the
// list's area and the message buffer, and the decoder end with an error where the block
// disagrees with itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "al_strm.h"
#include "erp_runtime.h"
#include "qp_int.h"
#include "qp_rds.h"

namespace erp = qk::fuzz::erp;

namespace {

void ignore(int, const char *) {}

rds_col col(int type, int size, int offset, int depth) {
    rds_col c{};
    c.type = type;
    c.size = static_cast<uint16_t>(size);
    c.offset = static_cast<uint16_t>(offset);
    c.depth = static_cast<uint16_t>(depth);
    return c;
}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) { erp::init("fzrdsblk"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // Layouts: the columns of a view's output rows.
    const rds_col layouts[3][4] = {
        {col(RT_LONG, 4, 0, 1), col(RT_LSTRING, 8, 4, 1), col(RT_DOUBLE, 8, 12, 1), col(RT_SHORT, 2, 20, 1)},
        {col(RT_BYTE, 1, 0, 1), col(RT_STRING, 4, 1, 3), col(RT_LSTRING, 10, 13, 2), col(RT_FLOAT, 4, 33, 1)},
        {col(RT_LSTRING, 1, 0, 1), col(RT_LONG, 4, 1, 2), col(RT_LSTRING, 30, 9, 1), col(RT_LONG, 4, 39, 1)},
    };
    const int rows[3] = {22, 37, 43};
    int pick = data[0] % 3;
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(ignore));
    rds *set = rds_create(0, rows[pick], 4, layouts[pick], 0, RDS_SEQ);
    if (!set)
        return 0;
    QpQuery query{};
    QpDbView view{};
    view.query = &query;
    view.send_state = 4;
    view.fetch_state = 3;
    view.out_rds = set;
    dbv_missing area{};
    STRM *in = qk::fuzz::erp::memoryStream(data + 1, size - 1);
    if (in && dbv_read_reply(&view, &area, in) == 0) {
        if (area.count > DBV_MISSING_MAX || (query.message && strlen(query.message) >= 3 * 1024))
            __builtin_trap();
        unsigned char row[64];
        for (uint32_t i = 0; i <= set->nentries && rds_next(set, row) == 0; i++) {
        }
    }
    erp::closeStream(in);
    free(query.message);
    rds_free(set);
    return 0;
}
