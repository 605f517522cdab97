// Start-up entry: hands over to the program's own main.
namespace pelmora {
int main(int argc, char** argv);
}

int main(int argc, char** argv)
{
    return pelmora::main(argc, argv);
}
