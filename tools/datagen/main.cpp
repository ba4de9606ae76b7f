// qkdatagen <data root>: builds the whole demo data set.
#include "tools/datagen/DataGen.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qkdatagen <data root>\n");
        return 2;
    }
    int failed = DataGenBuildAll(argv[1]);
    return failed ? 1 : 0;
}
