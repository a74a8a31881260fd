/*
 * The entry point passes the command line and the desktop opener to runProgram.
 */
#include "application.h"

#include "ui/qt/open_desktop.h"

int main(int argc, char **argv)
{
    return app::runProgram(argc, argv, ui::openDesktop);
}
