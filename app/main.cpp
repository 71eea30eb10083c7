/*
 * Hands the command line to qMain, whose result becomes the exit status.
 */
#include "desktop/mainwindow/q_main.h"

int main(int argc, char** argv)
{
    return mirast::desktop::qMain(argc, argv);
}
