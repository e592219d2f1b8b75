// orvo-priority: the priority service for planners' tools, scripts and operators.
#include "app.h"

int main(int argc, char** argv) { return orvo::cli::Run(argc, argv); }
