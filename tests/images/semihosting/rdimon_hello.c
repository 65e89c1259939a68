/* A C program as newlib's semihosting start-up runs it: its arguments from
   the host's command line, printf to the host's console, and the status it
   returns as the exit status. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    printf("hello from newlib: %d argument%s", argc, argc == 1 ? "" : "s");
    for (int i = 1; i < argc; ++i) printf(" [%s]", argv[i]);
    printf("\n");
    fflush(stdout);
    return argc > 1 ? atoi(argv[argc - 1]) : 0;
}
