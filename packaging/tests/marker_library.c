/* A library of the test's own for `netprep-host --library`: loading it runs its constructor,
 * which leaves the file MARKER behind. */
#include <stdio.h>

__attribute__((constructor)) static void leave_marker(void) {
    FILE *f = fopen(MARKER, "w");
    if (f != NULL) {
        fclose(f);
    }
}
