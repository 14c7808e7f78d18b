// Placeholders of the parts not built yet.
#include "qp_int.h"
#include <cstring>

int qp_parse_compnr_text(QpCompnrTerm *, const char *, int) { return -1; }
int qp_strcmp_len(const char *a, const char *b, int n) {
    int c = strncmp(a, b, n);
    return c < 0 ? -1 : c > 0;
}
QpEvalView *qp_eval_view_new(int) { return qp_run_new<QpEvalView>(); }
