/*
 * Program entry: passes the arguments to `orvex::run` and returns its status.
 */
#include "shell/startup.h"

int main(int argc, char** argv) { return orvex::run(argc, argv); }
