#include "machine/install.h"

namespace machine {

void InstallTarga(Machine&) {}

}  // namespace machine
