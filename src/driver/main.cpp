/*
 * Passes the arguments to run_command_line, whose result becomes the exit status.
 */
#include "driver/command_line.hpp"

int main(int argc, char* argv[])
{
    return veltrim::run_command_line(argc, argv);
}
