/*
 * Passes the command line to the application and returns its status.
 */
#include "interface/app/app.h"

int main(int argc, char** argv) { return tavrin::app::main(argc, argv); }
