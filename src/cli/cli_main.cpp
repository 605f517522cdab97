#include <cstdio>

int main()
{
    std::fputs("pelmora-cli: the command-line runner is not built yet.\n", stderr);
    return 2;
}
