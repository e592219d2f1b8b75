// orvo-priority: the priority service for planners' tools, scripts and operators.
#include "app.h"

#ifdef ORVO_QUICK_PROGRAM
int main(int argc, char** argv) { return orvo::cli::Run(argc, argv, orvo::cli::Program::kQuick); }
#else
int main(int argc, char** argv) { return orvo::cli::Run(argc, argv, orvo::cli::Program::kFull); }
#endif
