/* Checks for the C tests: each test function takes a buffer for the reason of a failure and
 * answers 0 when every check held. Built as C: the library header is compiled as C here. */
#ifndef KELVA_API_C_TESTS_CCHECK_H
#define KELVA_API_C_TESTS_CCHECK_H

#include "KelvaApiC.h"

#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "file:line: what (last error N: message)" into why. */
void kc_fail(char* why, size_t n, const char* file, int line, const char* what);

#ifdef __cplusplus
}
#endif

#define KC_CHECK(cond)                                                                                     \
    do                                                                                                     \
    {                                                                                                      \
        if (!(cond))                                                                                       \
        {                                                                                                  \
            kc_fail(why, n, __FILE__, __LINE__, #cond);                                                    \
            return 1;                                                                                      \
        }                                                                                                  \
    } while (0)

/* A call that must succeed. */
#define KC_OK(call) KC_CHECK((call) == KELVAC_STATUS_SUCCESS)
/* A call that must fail with the given status. */
#define KC_STATUS(expected, call) KC_CHECK((call) == (expected))

#endif
