// SPDX-License-Identifier: MIT
/* A program with one Vista-only import, GetTickCount64, which the import
 * check must refuse (tests/win32/check_imports_test.sh). Never shipped. */
#include <windows.h>

#include <stdio.h>

int main(void) {
    printf("%llu\n", (unsigned long long)GetTickCount64());
    return 0;
}
