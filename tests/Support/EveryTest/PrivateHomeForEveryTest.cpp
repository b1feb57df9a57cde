// Linked into every test executable: the process's private home is in place before main, so
// before any test, fixture or Qt object reads HOME, an XDG folder or MAGENTA_HOME.
#include "Support/PrivateHome.h"

namespace {

[[maybe_unused]] const bool privateHomeInstalled = (orvane::test::processHome(), true);

}  // namespace
