/* The query language: a SELECT with FROM, WHERE, GROUP BY and HAVING, ORDER BY with a retry
   point, FOR UPDATE, the SET clause, sub-queries, host variables, REFERENCE predicates and
   company numbers. Each production builds its part of the compiled query while it is recognised;
   the checks that the grammar alone cannot make are called from the actions. */

%code requires {
#include "qp_int.h"
}

%code {
#include "al_date.h"
#include "qkwin/numtext.h"

#include <cstdlib>
#include <cstring>
#include <string>

#define YYINITDEPTH 500
#define YYMAXDEPTH 10000

int qpc_lex();
void qpc_error(const char *message);

namespace {

QpCond *g_in = nullptr; // the IN condition under construction
QpRefRequest g_ref;     // the REFERENCE predicate under construction

QpOperand *operand(uint32_t kind) {
    auto *o = qp_new<QpOperand>();
    if (o)
        o->kind = kind;
    return o;
}

QpOperand *long_operand(int32_t value) {
    QpOperand *o = operand(QpLong);
    if (o)
        o->v.l = value;
    return o;
}

int32_t decimal(const char *text, bool negative) {
    long long v = strtoll(text ? text : "0", nullptr, 10);
    if (negative)
        v = -v;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

QpOperand *double_operand(const char *text, bool negative) {
    QpOperand *o = operand(QpDouble);
    auto *d = qp_new<QpDoubleVal>();
    if (!o || !d)
        return o;
    const char *point = strchr(text, '.');
    int digits = 0;
    if (point)
        for (const char *p = point + 1; *p >= '0' && *p <= '9'; p++)
            digits++;
    d->digits = static_cast<uint8_t>(digits);
    d->rounded = 255;
    d->value = qk::strtodC(text) * (negative ? -1 : 1);
    o->v.d = d;
    return o;
}

// The operator under an odd number of NOT.
uint32_t negated(uint32_t oper) {
    if (!qp_negation)
        return oper;
    switch (oper) {
    case OpEq:
        return OpNe;
    case OpNe:
        return OpEq;
    case OpGt:
        return OpLe;
    case OpLe:
        return OpGt;
    case OpGe:
        return OpLt;
    case OpLt:
        return OpGe;
    case OpEGt:
        return OpELe;
    case OpELe:
        return OpEGt;
    case OpEGe:
        return OpELt;
    case OpELt:
        return OpEGe;
    default:
        return oper;
    }
}

QpCond *new_cond(QpOperand *left) {
    auto *c = qp_new<QpCond>();
    if (c && left)
        c->op1 = *left;
    return c;
}

// A list of one node after NOT or parentheses is marked as an AND list.
QpExprNode *single(QpExprNode *node) {
    if (node && !node->next)
        node->flags |= QPN_AND;
    return node;
}

// The root of a WHERE or HAVING tree: an OR list goes under an AND node.
QpExprNode *root(QpExprNode *tree) {
    if (tree && (tree->flags & QPN_OR))
        return qp_wrap_node(tree, 0);
    return tree;
}

// The text before ".*" of a NAME_STAR.
const char *before_star(const char *text) {
    std::string s(text ? text : "");
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".*") == 0)
        s.resize(s.size() - 2);
    return qp_strdup(s.c_str());
}

QpOperand *date_operand(const char *y, const char *m, const char *d, bool literal) {
    int32_t n = al_date_to_num(atoi(y), atoi(m), atoi(d));
    int yy, mm, dd;
    if (n < 1 || al_num_to_date(n, &yy, &mm, &dd) != 0 || yy != atoi(y) || mm != atoi(m) || dd != atoi(d)) {
        if (literal)
            qp_error("Illegal date format (Y:%s, M:%s, D:%s)", y, m, d);
        else
            qp_error("Illegal date format (%s, %s, %s)", y, m, d);
    }
    return long_operand(n);
}

QpCond *range(QpOperand *left, int negative, int inrange, QpOperand *low, QpOperand *high) {
    QpCond *c = new_cond(left);
    if (!c)
        return nullptr;
    bool neg = (negative != 0) != (qp_negation != 0);
    if (inrange)
        c->oper = neg ? OpNotInrange : (low && low->kind == QpcCombined ? OpInrange : OpBetween);
    else
        c->oper = neg ? OpNotBetween : OpBetween;
    auto *a = qp_new<QpArith>();
    if (a && low && high) {
        a->oper = ArRange;
        a->left = *low;
        a->right = *high;
        int ok1 = 1, ok2 = 1;
        qp_check_types(&c->op1, &a->left, &ok1);
        qp_check_types(&c->op1, &a->right, &ok2);
        a->cls = ok1 && ok2 ? static_cast<uint32_t>(qp_type_class(low)) : 1;
    }
    c->op2.kind = QpSubexpr;
    c->op2.v.arith = a;
    qp_check_condition(c);
    return c;
}

QpOperand *arith(QpOperand *left, QpOperand *right, int oper) {
    QpOperand *o = operand(0);
    if (o && left && right)
        make_sub_expr(o, left, right, oper);
    return o;
}

} // namespace
}

%define api.prefix {qpc_}
%define parse.error simple

%union {
    int num;
    const char *text;
    QpOperand *op;
    QpExprNode *node;
    QpSelItem *item;
    QpCond *cond;
    QpArith *arith;
    QpCombCell *cells;
}

%token <text> TK_LPAREN 258 "("
%token <text> TK_RPAREN 259 ")"
%token <text> TK_LBRACE 260 "{"
%token <text> TK_RBRACE 261 "}"
%token <text> TK_OR 262 "or"
%token <text> TK_AND 263 "and"
%token <text> TK_NOT 264 "not"
%token <text> TK_PLUS 265 "+"
%token <text> TK_MINUS 266 "-"
%token <text> TK_AMP 267 "&"
%token <text> TK_STAR 268 "*"
%token <text> TK_SLASH 269 "/"
%token <text> TK_BSLASH 270 "\\"
%token <text> TK_SELECT 272 TK_FROM 273 TK_WHERE 274 TK_GROUP 275 TK_BY 276 TK_HAVING 277
%token <text> TK_ORDER 278 TK_ASC 279 TK_DESC 280
%token <text> TK_EQ 281 TK_NE 282 TK_BETWEEN 283 TK_INRANGE 284 TK_LIKE 285 TK_IN 286 TK_EXISTS 287
%token <text> TK_GT 288 TK_EGT 289 TK_GE 290 TK_EGE 291 TK_LT 292 TK_ELT 293 TK_LE 294 TK_ELE 295
%token <text> TK_REFERRED 296 TK_REFERS 297 TK_TO 298 TK_PATH 299 TK_UNREF 300 TK_SKIP 301
%token <text> TK_CLEAR 302 TK_ERROR 303 TK_SETUNREF 304 TK_CLEARUNREF 305
%token <text> TK_DATE_NUM 306 TK_DATE_TO_NUM 307 TK_DATE 308 TK_EMPTY 309
%token <text> TK_HOSTVAR 310 TK_NAME 311 TK_STRING 312 TK_FLOAT 313 TK_INTEGER 314 TK_NAME_STAR 315
%token <text> TK_COUNT 316 TK_MAX 317 TK_MIN 318 TK_AVG 319 TK_SUM 320
%token <text> TK_FOR 321 TK_UPDATE 322 TK_USING 323 TK_LBRACKET 324 TK_RBRACKET 325
%token <text> TK_COMMA 326 TK_SEMI 327
%token <text> TK_AS 328 TK_PREPARED 329 TK_SET 330 TK_WITH 331 TK_ROWS 332
%token <text> TK_RETRY 333 TK_REPEAT 334 TK_LAST 335 TK_ROW 336 TK_END_OF_LINE 337

%left TK_OR
%left TK_AND
%precedence TK_NOT
%left TK_PLUS TK_MINUS TK_AMP
%left TK_STAR TK_SLASH TK_BSLASH

%expect 0

%type <num> for_update aggregate_function comparison_operator optional_not unref_clause sort_direction
%type <text> name count_argument reference_from
%type <item> select_item
%type <node> condition reference_predicate
%type <cond> simple_condition comparison in_predicate exists_predicate like_predicate range_predicate
%type <op> comparison_right expression operand integer_literal float_literal aggregate_operand
%type <op> combined_value date_function date_literal subquery in_list reference_operand
%type <arith> index_part
%type <op> length_part
%type <cells> expression_list

%%

query:
    select_statement
    ;

select_statement:
    select_clause from_clause { complete_select1(qp_block); }
    where_clause group_clause order_clause { qp_complete_select2(qp_block); }
    set_clause
    ;

select_clause:
    TK_SELECT for_update { if ($2) qp_block->flags |= QPS_FOR_UPDATE; } select_list
    ;

for_update:
    TK_FOR TK_UPDATE { $$ = 1; }
    | %empty { $$ = 0; }
    ;

select_list:
    select_entry
    | select_list TK_COMMA select_entry
    ;

select_entry:
    select_item { qp_append_item(&qp_block->items, $1, nullptr); }
    | select_item TK_HOSTVAR { qp_append_item(&qp_block->items, $1, $2 + 1); }
    ;

select_item:
    name { $$ = qp_new_item($1, QPI_VISIBLE | QPI_COLUMN); }
    | TK_STAR { $$ = qp_new_item(nullptr, QPI_VISIBLE | QPI_ALL); }
    | TK_NAME_STAR { $$ = qp_new_item(before_star($1), QPI_VISIBLE | QPI_RECORD); }
    | aggregate_function TK_LPAREN name TK_RPAREN {
        $$ = qp_new_item($3, QPI_VISIBLE | QPI_COLUMN | $1);
        qp_block->flags |= QPS_GROUPED;
    }
    | TK_COUNT TK_LPAREN count_argument TK_RPAREN {
        $$ = qp_new_item($3, QPI_VISIBLE | QPI_COLUMN | AG_COUNT);
        qp_block->flags |= QPS_GROUPED;
    }
    ;

aggregate_function:
    TK_MIN { $$ = AG_MIN; }
    | TK_MAX { $$ = AG_MAX; }
    | TK_AVG { $$ = AG_AVG; }
    | TK_SUM { $$ = AG_SUM; }
    ;

count_argument:
    name { $$ = $1; }
    | TK_NAME_STAR { $$ = before_star($1); }
    | TK_STAR { $$ = nullptr; }
    ;

from_clause:
    TK_FROM table_list
    | %empty
    ;

table_list:
    table_entry
    | table_list TK_COMMA table_entry
    ;

table_entry:
    name for_update using_clause { qp_add_table(qp_block, $1, $1, $2 ? 15 : 7, 0); }
    | name name for_update using_clause { qp_add_table(qp_block, $1, $2, $3 ? 15 : 7, 0); }
    ;

using_clause:
    TK_USING TK_HOSTVAR
    | %empty
    ;

where_clause:
    TK_WHERE { Qpc_top->clause = 1; } condition { qp_block->where = root($3); }
    | %empty
    ;

condition:
    TK_NOT { qp_negation ^= 1; } condition { qp_negation ^= 1; $$ = single($3); } %prec TK_NOT
    | TK_LPAREN condition TK_RPAREN { $$ = single($2); }
    | condition TK_OR condition { $$ = qp_connect($3, $1, qp_negation ? QPN_AND : QPN_OR); }
    | condition TK_AND condition { $$ = qp_connect($3, $1, qp_negation ? QPN_OR : QPN_AND); }
    | simple_condition { $$ = $1 ? qp_leaf($1) : nullptr; }
    | reference_predicate { $$ = $1; }
    ;

simple_condition:
    comparison
    | in_predicate
    | exists_predicate
    | like_predicate
    | range_predicate
    ;

comparison:
    expression comparison_operator comparison_right {
        QpCond *c = new_cond($1);
        if (c) {
            qp_check_operand_clause(&c->op1);
            c->oper = negated(static_cast<uint32_t>($2));
            qp_check_operator_clause(c->oper);
            if ($3)
                c->op2 = *$3;
            qp_check_operand_clause(&c->op2);
            qp_check_condition(c);
        }
        $$ = c;
    }
    ;

comparison_operator:
    TK_EQ { $$ = OpEq; }
    | TK_NE { $$ = OpNe; }
    | TK_GT { $$ = OpGt; }
    | TK_GE { $$ = OpGe; }
    | TK_LT { $$ = OpLt; }
    | TK_LE { $$ = OpLe; }
    | TK_EGE { $$ = OpEGe; }
    | TK_EGT { $$ = OpEGt; }
    | TK_ELE { $$ = OpELe; }
    | TK_ELT { $$ = OpELt; }
    ;

comparison_right:
    expression { $$ = $1; }
    | TK_LPAREN subquery TK_RPAREN { $$ = $2; }
    ;

in_predicate:
    expression optional_not TK_IN TK_LPAREN {
        QpCond *c = new_cond($1);
        if (c)
            c->oper = ($2 != 0) != (qp_negation != 0) ? OpNotIn : OpIn;
        g_in = c;
        $<cond>$ = c;
    }
    in_list TK_RPAREN {
        QpCond *c = $<cond>5;
        if (c && $6) {
            c->op2 = *$6;
            if ($6->kind == QpcSubquery)
                qp_check_subquery_op($6->v.select, OpIn);
            qp_check_compnr(c);
        }
        g_in = nullptr;
        $$ = c;
    }
    ;

in_list:
    literal_list { $$ = g_in && g_in->op2.kind ? &g_in->op2 : nullptr; }
    | subquery { $$ = $1; }
    ;

literal_list:
    literal
    | literal_list TK_COMMA literal
    ;

literal:
    TK_INTEGER { qp_set_element(g_in, TK_INTEGER, $1); }
    | TK_FLOAT { qp_set_element(g_in, TK_FLOAT, $1); }
    | TK_STRING { qp_set_element(g_in, TK_STRING, $1); }
    | TK_NAME { qp_set_element(g_in, TK_NAME, $1); }
    ;

exists_predicate:
    TK_EXISTS TK_LPAREN subquery TK_RPAREN {
        QpCond *c = new_cond(nullptr);
        if (c) {
            c->oper = qp_negation ? OpNotExists : OpExists;
            qp_check_operator_clause(c->oper);
            if ($3) {
                c->op2 = *$3;
                qp_check_subquery_op($3->v.select, OpExists);
            }
        }
        $$ = c;
    }
    ;

like_predicate:
    expression optional_not TK_LIKE TK_STRING {
        QpCond *c = new_cond($1);
        if (c) {
            c->oper = ($2 != 0) != (qp_negation != 0) ? OpNotLike : OpLike;
            std::string p($4);
            if (p.empty() || p[0] != '^')
                p.insert(0, "^");
            if (p.size() < 2 || p.back() != '$')
                p += '$';
            c->op2.kind = QpString;
            c->op2.v.s = qp_strdup(p.c_str());
            int ok = 1;
            qp_check_types(&c->op1, &c->op2, &ok);
        }
        $$ = c;
    }
    ;

range_predicate:
    expression optional_not TK_BETWEEN expression TK_AND expression { $$ = range($1, $2, 0, $4, $6); }
    | expression optional_not TK_INRANGE expression TK_AND expression { $$ = range($1, $2, 1, $4, $6); }
    ;

optional_not:
    TK_NOT { $$ = 1; }
    | %empty { $$ = 0; }
    ;

reference_predicate:
    reference_head path_clause unref_clause {
        g_ref.action = $3;
        $$ = qp_reference(&g_ref);
    }
    ;

reference_head:
    reference_operand reference_from TK_REFERS TK_TO name {
        g_ref = QpRefRequest{};
        g_ref.kind = TK_REFERS;
        if ($1)
            g_ref.operand = *$1;
        g_ref.table = $5;
        g_ref.from = $2;
    }
    | name TK_REFERRED TK_BY reference_operand {
        g_ref = QpRefRequest{};
        g_ref.kind = TK_REFERRED;
        g_ref.table = $1;
        if ($4)
            g_ref.operand = *$4;
    }
    ;

reference_from:
    TK_FROM name { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

reference_operand:
    integer_literal
    | float_literal
    | TK_STRING { $$ = operand(QpString); if ($$) $$->v.s = qp_strdup($1); }
    | combined_value
    | TK_HOSTVAR {
        $$ = operand(QpcHostvar);
        if ($$)
            $$->v.hv = qp_host_var(Qpc_top, $1 + 1);
    }
    | date_function
    | date_literal
    | TK_EMPTY { $$ = long_operand(0); }
    | name {
        QpTable *t = qp_add_table(qp_block, $1, $1, 1, 0);
        if (t) {
            $$ = operand(QpcRefTable);
            if ($$)
                $$->v.table = t;
        } else {
            $$ = operand(0);
            if ($$)
                qp_name_operand($$, $1);
        }
    }
    ;

path_clause:
    TK_PATH name_list
    | %empty
    ;

name_list:
    name { if (g_ref.npath < 32) g_ref.path[g_ref.npath++] = $1; }
    | name_list TK_COMMA name { if (g_ref.npath < 32) g_ref.path[g_ref.npath++] = $3; }
    ;

unref_clause:
    TK_UNREF TK_SKIP { $$ = OpRefSkip; }
    | TK_UNREF TK_CLEAR { $$ = OpRefClear; }
    | TK_UNREF TK_SETUNREF { $$ = OpRefSetunref; }
    | TK_UNREF TK_CLEARUNREF { $$ = OpRefClrunref; }
    | %empty { $$ = 0; }
    ;

expression:
    TK_LPAREN expression TK_RPAREN { $$ = $2; }
    | expression TK_PLUS expression { $$ = arith($1, $3, ArAdd); }
    | expression TK_MINUS expression { $$ = arith($1, $3, ArSub); }
    | expression TK_STAR expression { $$ = arith($1, $3, ArMul); }
    | expression TK_SLASH expression { $$ = arith($1, $3, ArDiv); }
    | expression TK_BSLASH expression { $$ = arith($1, $3, ArMod); }
    | expression TK_AMP expression { $$ = arith($1, $3, ArConcat); }
    | operand index_part {
        if ($2 && $1) {
            $2->left = *$1;
            $2->oper = ArIndex;
            $$ = operand(QpSubexpr);
            if ($$) {
                $$->v.arith = $2;
                $2->cls = static_cast<uint32_t>(qp_check_index($2));
            }
        } else {
            $$ = $1;
        }
    }
    ;

operand:
    integer_literal
    | float_literal
    | TK_STRING { $$ = operand(QpString); if ($$) $$->v.s = qp_strdup($1); }
    | name { $$ = operand(0); if ($$) qp_name_operand($$, $1); }
    | aggregate_operand
    | combined_value
    | TK_HOSTVAR {
        $$ = operand(QpcHostvar);
        if ($$)
            $$->v.hv = qp_host_var(Qpc_top, $1 + 1);
    }
    | date_function
    | date_literal
    | TK_EMPTY { $$ = long_operand(0); }
    ;

integer_literal:
    TK_MINUS TK_INTEGER { $$ = long_operand(decimal($2, true)); }
    | TK_INTEGER { $$ = long_operand(decimal($1, false)); }
    ;

float_literal:
    TK_MINUS TK_FLOAT { $$ = double_operand($2, true); }
    | TK_FLOAT { $$ = double_operand($1, false); }
    ;

aggregate_operand:
    aggregate_function TK_LPAREN name TK_RPAREN {
        $$ = operand(0);
        if ($$)
            qp_having_column($$, qp_block, $1, $3);
    }
    | TK_COUNT TK_LPAREN count_argument TK_RPAREN {
        $$ = operand(0);
        if ($$)
            qp_having_column($$, qp_block, AG_COUNT, $3);
    }
    ;

index_part:
    TK_LPAREN expression length_part TK_RPAREN {
        $$ = qp_new<QpArith>();
        if ($$) {
            if ($2)
                $$->right = *$2;
            if ($3)
                $$->size = *$3;
        }
    }
    | TK_LPAREN expression TK_COMMA expression length_part TK_RPAREN {
        $$ = qp_new<QpArith>();
        if ($$) {
            if ($2)
                $$->right = *$2;
            if ($4)
                $$->index2 = *$4;
            if ($5)
                $$->size = *$5;
        }
    }
    | %empty { $$ = nullptr; }
    ;

length_part:
    TK_SEMI expression { $$ = $2; }
    | %empty { $$ = nullptr; }
    ;

combined_value:
    TK_LBRACE expression_list TK_RBRACE {
        $$ = operand(QpcCombined);
        if ($$) {
            $$->v.cells = $2;
            qp_combined_to_key($$);
        }
    }
    | TK_LBRACE TK_RBRACE { $$ = operand(QpcCombined); }
    ;

expression_list:
    expression {
        $$ = qp_new<QpCombCell>();
        if ($$ && $1)
            $$->op = *$1;
    }
    | expression_list TK_COMMA expression {
        auto *cell = qp_new<QpCombCell>();
        if (cell && $3)
            cell->op = *$3;
        QpCombCell **l = &$1;
        while (*l)
            l = &(*l)->next;
        *l = cell;
        $$ = $1;
    }
    ;

date_function:
    TK_DATE_NUM TK_LPAREN TK_RPAREN { $$ = long_operand(al_today()); }
    | TK_DATE_TO_NUM TK_LPAREN TK_INTEGER TK_COMMA TK_INTEGER TK_COMMA TK_INTEGER TK_RPAREN {
        $$ = date_operand($3, $5, $7, false);
    }
    ;

date_literal:
    TK_DATE TK_LPAREN TK_INTEGER TK_COMMA TK_INTEGER TK_COMMA TK_INTEGER TK_RPAREN {
        $$ = date_operand($3, $5, $7, true);
    }
    | TK_DATE TK_LPAREN TK_RPAREN { $$ = long_operand(al_today()); }
    ;

subquery:
    TK_SELECT {
        QpSelect *sub = qp_new_select(0);
        $<num>$ = static_cast<int>(Qpc_top->clause);
        if (sub) {
            if (qp_negation) {
                qp_block->flags |= QPS_NEG_SAVED;
                qp_negation = 0;
            }
            sub->outer = qp_block;
            qp_block = sub;
        }
    }
    select_item { qp_append_item(&qp_block->items, $3, nullptr); }
    from_clause { complete_select1(qp_block); }
    where_clause {
        QpSelect *sub = qp_block;
        $$ = operand(QpcSubquery);
        if ($$)
            $$->v.select = sub;
        if (sub->outer) {
            qp_block = sub->outer;
            if (qp_block->flags & QPS_NEG_SAVED) {
                qp_negation = 1;
                qp_block->flags &= ~QPS_NEG_SAVED;
            }
        }
        qp_complete_select2(qp_block);
        // The enclosing clause goes on (WHERE or HAVING).
        Qpc_top->clause = static_cast<uint32_t>($<num>2);
    }
    ;

group_clause:
    TK_GROUP TK_BY group_list {
        qp_block->flags |= QPS_GROUPED;
        qp_check_group_rules(qp_block);
    }
    having_clause
    | %empty {
        if (qp_block->flags & QPS_GROUPED)
            qp_check_group_rules(qp_block);
    }
    ;

group_list:
    name { qp_group_item(qp_block, $1); }
    | group_list TK_COMMA name { qp_group_item(qp_block, $3); }
    ;

having_clause:
    TK_HAVING { Qpc_top->clause = 2; } condition { qp_block->having = root($3); }
    | %empty
    ;

order_clause:
    TK_ORDER TK_BY order_list { qp_block->flags |= QPS_ORDER; } retry_clause
    | %empty
    ;

order_list:
    order_entry
    | order_list TK_COMMA order_entry
    ;

order_entry:
    TK_NAME sort_direction { qp_order_item(qp_block, $1, $2); }
    | TK_INTEGER sort_direction { qp_order_item(qp_block, $1, $2); }
    ;

sort_direction:
    TK_ASC { $$ = 0; }
    | TK_DESC { $$ = 1; }
    | %empty { $$ = 0; }
    ;

retry_clause:
    TK_WITH TK_RETRY { if (qp_block->order_by) qp_set_retry(qp_block, 0); }
    | TK_WITH TK_RETRY TK_REPEAT TK_LAST TK_ROW { if (qp_block->order_by) qp_set_retry(qp_block, 1); }
    | %empty
    ;

set_clause:
    TK_AS TK_SET rows_clause
    | TK_AS TK_PREPARED { qp_block->flags |= QPS_PREPARED; } TK_SET rows_clause
    | %empty
    ;

rows_clause:
    TK_WITH integer_literal TK_ROWS { qp_block->rows = $2; }
    | TK_WITH TK_HOSTVAR TK_ROWS {
        QpOperand *o = operand(QpcHostvar);
        if (o)
            o->v.hv = qp_host_var(Qpc_top, $2 + 1);
        qp_block->rows = o;
    }
    | %empty
    ;

name:
    TK_NAME { $$ = $1; }
    ;

%%

int qpc_lex() {
    int token = qp_scan();
    qpc_lval.text = qp_token_text();
    return token;
}

void qpc_error(const char *message) { qp_syntax_error(message); }
