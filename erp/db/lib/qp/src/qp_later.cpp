// Placeholders of the parts not built yet.
#include "al_strm.h"
#include "qp_int.h"
#include <cstring>

void qp_reset_plan(QpQuery *) {}
int qp_build_views(QpSelect *, int) { return -1; }
int dbv_close_view(QpDbView *, dbv_sdr *, int) { return 0; }
int qp_parse_compnr_text(QpCompnrTerm *, const char *, int) { return -1; }
int qp_strcmp_len(const char *a, const char *b, int n) {
    int c = strncmp(a, b, n);
    return c < 0 ? -1 : c > 0;
}
void dbv_put_u32(STRM *out, uint32_t v) { sput_long(out, v); }
