/*
 * Formats a failed check together with the library's last error.
 */
#include "CCheck.h"

void kc_fail(char* why, size_t n, const char* file, int line, const char* what)
{
    char message[1024];
    size_t size = sizeof message;
    /* Keeps message a valid string should the call below write nothing. */
    message[0] = '\0';
    ERR_GetLastErrorMessage(message, &size);
    snprintf(why, n, "%s:%d: %s (last error %d: %s)", file, line, what, ERR_GetLastErrorCode(), message);
}
