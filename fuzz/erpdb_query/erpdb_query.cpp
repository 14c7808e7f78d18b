// Query text through the scanner, the grammar and the semantic checks (SqlParse) against the
// fixture installation's dictionary; a query that parses is dumped. Whatever the text, the parse
// must end with a query or a counted error, within its stacks.
#include <cstdint>
#include <filesystem>
#include <string>

#include "al_testhooks.h"
#include "al_user.h"
#include "erp_runtime.h"
#include "qp_int.h"

namespace erp = qk::fuzz::erp;

namespace {

void ignore(int, const char *) {}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) {
    erp::init("fzquery");
    namespace fs = std::filesystem;
    const char *kse = getenv("KSE");
    fs::copy(QK_STANDIN_FIXTURES, kse, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(std::string(kse) + "/lib/user/utester", std::string(kse) + "/lib/user/ufuzz",
                  fs::copy_options::overwrite_existing);
    al_user_reset_for_test();
    init_user();
    init_local_dd();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    erp::quiet([&] {
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(ignore));
        SqlId id = SqlParse(text.c_str(), 0, 0);
        if (id)
            qp_dump_query(qp_query_of(id), 0);
        qp_reset_for_test();
    });
    return 0;
}
