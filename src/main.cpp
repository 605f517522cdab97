#include <cstdio>

namespace pelmora {

int main(int /*argc*/, char** /*argv*/)
{
    std::fputs("pelmora: the window is not built yet.\n", stderr);
    return 2;
}

} // namespace pelmora
