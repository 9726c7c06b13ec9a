// TORVIS_THREADS runs the suite's decodes on that many host threads, as the
// front end and the tools would; unset, they decode on one.
#include <cstdlib>

#include "jpeg/stages/transform_workers.h"

namespace {

const bool applied = [] {
  if (const char* v = std::getenv("TORVIS_THREADS")) jpeg::SetDecodeThreads(std::atoi(v));
  return true;
}();

}  // namespace
