// Domain expressions: a small expression language over one value under test ($$), compiled into a
// token array and evaluated against a value; and the regular-expression engine that serves the
// IN patterns of the expressions and the query language's LIKE.
#pragma once

#include <cstddef>

// ---- Domain expressions ----

// Compiled expressions that need no block.
#define YY_EXP_FALSE ((void *)1)
#define YY_EXP_TRUE ((void *)2)

// One compiled token; the block of a compiled expression is an array of them ended by code 0,
// followed by the saved texts and patterns that the tokens point at.
struct yy_token {
    int code;
    union {
        long l;
        double d;
        const char *s; // string, name, or compiled pattern (code 261)
    } value;
};

// Value types of the value under test and of results.
#define YY_LONG 1
#define YY_DOUBLE 2
#define YY_STRING 3

// One value of the evaluator; s points at a text that lives until the evaluation ends.
struct yy_value {
    int type;
    const char *s;
    long l;
    double d;
};

// A name with its arguments, as the name callbacks get it.
struct yy_name {
    const char *name;
    long args[5];
    int nargs;
};

// Name callbacks: 0 on success (result set), non-zero for an error (the evaluation then fails
// with a syntax error). Without callbacks an expression that uses a name fails the same way.
struct yy_callbacks {
    int (*value)(yy_value *result, const yy_name *name);
    int (*assign)(const yy_value *value, const yy_name *name);
    int (*fmin)(yy_value *result, const yy_name *name);
    int (*fmax)(yy_value *result, const yy_name *name);
};
void yy_exp_set_callbacks(const yy_callbacks *callbacks); // null removes them

// Compiles an expression (TSS text). Returns YY_EXP_FALSE for an empty expression, the single
// integer 0 or a text that cannot be compiled; YY_EXP_TRUE for the single integer 1; otherwise
// one block from alloc (the caller frees it the way it allocated it).
void *yy_exp_compile(const char *expression, void *(*alloc)(size_t));

// Evaluates a compiled expression with $$ bound to a value of the given type: YY_LONG, the value
// itself; YY_DOUBLE, the address of a double; YY_STRING, the address of a zero-terminated text.
// The result converted to a long (a double truncated toward zero and kept within 32 bits, a
// text read as a decimal number). A null expression is false.
long yy_exp_run(void *expr, int type, long value);

// The result of the last evaluation, before its conversion to a long.
const yy_value *yy_exp_last_result();

// Formats a message (at most 2048 characters) and writes it with a newline to standard error.
void yy_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Limits of the compiler and evaluator.
#define YY_MAX_CHARS 32767  // characters of one expression
#define YY_WORK_SIZE 131072 // bytes of text that one evaluation may build
#define YY_MAX_NESTING 1000 // nesting of parentheses, operators and function calls

// ---- Regular expressions ----

// Compiles a pattern up to the end character (NUL for the domain expressions) into code..code_end.
// Returns the number of code bytes used, or minus the error number (reported on standard error
// as "Regular expression error nr N"). An empty pattern keeps the pattern already in the buffer;
// a buffer whose first byte is 0 holds none.
int yy_re_compile(const char *pattern, char *code, char *code_end, int endchar);

// Matches a subject against a compiled pattern: 1 when it matches (the match is
// [yy_re_loc1, yy_re_loc2)), else 0.
int yy_re_match(const char *subject, const char *code);
extern const char *yy_re_loc1;
extern const char *yy_re_loc2;

// Start and end of group n (1 to 9) in the last successful match, or null.
const char *yy_re_group_start(int n);
const char *yy_re_group_end(int n);

// Steps that one match may take before it gives up as not matching (guards patterns with many
// repetitions against long subjects).
#define YY_RE_MAX_STEPS 10000000L
