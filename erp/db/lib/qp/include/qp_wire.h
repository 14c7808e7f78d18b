// The codes of the database server's view messages as they travel: the words of the
// expression encoding and the tags of the message parts. The query processor writes them and the
// database server reads them; both take them from here.
#pragma once

#include <cstdint>

enum : uint32_t {
    // Words of the expression encoding.
    WOr = 160,
    WAnd = 161,
    WUnion = 162,
    WNop = 163,
    WEndExpr = 164,
    WIncol = 165,
    WEndList = 166,
    // View-message tags.
    DBV_TABLES = 170,
    DBV_OUTCOLS = 171,
    DBV_INCOLS = 172,
    DBV_WHERE = 173,
    DBV_HAVING = 174,
    DBV_HOSTVAR = 175,
    DBV_ORDERBY = 176,
    DBV_GROUPBY = 177,
    DBV_END_QUERY = 178,
    DBV_QUERY_TBL = 179,
    DBV_MAP_IN_OUT = 181,
    DBV_SUBQ_VAR = 182,
    DBV_QID = 183,
    DBV_SEND_QUERY = 200,
    DBV_SEND_HVARS = 201,
    DBV_SEND_INCOLS = 202,
    DBV_SEND_FETCH = 203,
    DBV_SEND_BREAK = 204,
    DBV_SEND_CLOSE = 205,
    DBV_SEND_END_MSG = 206,
    DBV_SEND_COMPNR = 207,
    DBV_SEND_NR_ROWS = 208,
    DBV_SEND_PREPARED = 209,
    DBV_SEND_SUBQ_RESULT = 210,
    AllowedCompnrs = 211,
    DBV_SEND_TIMEOUT = 215,
    DBV_RCV_DD_MISSING = 220,
    DBV_RCV_FETCH_CONT = 221,
    DBV_RCV_FETCH_END = 222,
    DBV_RCV_ERROR = 229,
};
