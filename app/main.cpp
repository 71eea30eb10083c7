#include <cstdio>
#include <cstring>

// Stand-in entry point until the main window exists: it answers --version and
// says what it is.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::puts("1.6.2");
        return 0;
    }
    std::puts("MIRAST Measurement 1.6.2: the measurement core is built; the main window is not "
              "available in this build yet.");
    return 0;
}
