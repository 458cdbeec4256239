/*
 * Hands the command line to runApplication and returns its result as exit code.
 */
#include "app/shell/Application.h"

int main(int argc, char** argv) { return inkslate::runApplication(argc, argv); }
