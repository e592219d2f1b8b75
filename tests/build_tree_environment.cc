// Linked into every test program: the test programs link the static libraries, so the library
// code in them looks for its catalogs and its extension module beside the test program, where
// there are none. Before main runs, point it at the build tree's copies, unless the caller's
// environment already names others.
#include <cstdlib>

namespace {

struct BuildTreeEnvironment {
  BuildTreeEnvironment() {
    ::setenv("ORVO_RESOURCE_DIR", ORVO_TEST_RESOURCE_DIR, 0);
    ::setenv("ORVO_TSQL_EXTENSION", ORVO_TEST_TSQL_EXTENSION, 0);
  }
};

const BuildTreeEnvironment build_tree_environment;

}  // namespace
