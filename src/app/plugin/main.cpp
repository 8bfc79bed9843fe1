// The plug-in program HDRZentor2LRPlugin, started by a host application as its external
// editor. Until its own shell lands it starts as the standalone program does.

#include "standalone/standalone_entry.h"

int main(int argc, char** argv)
{
    return standaloneMain(argc, argv);
}
