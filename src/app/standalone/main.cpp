// The standalone program HDRZentor.

#include "standalone/standalone_entry.h"

int main(int argc, char** argv)
{
    return standaloneMain(argc, argv);
}
