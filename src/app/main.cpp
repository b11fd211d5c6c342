/*
 * Program entry: passes the arguments unchanged to RunTarvolin and returns its result as the exit
 * status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return tarvolin::RunTarvolin(argc, argv); }
