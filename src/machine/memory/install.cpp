#include "machine/install.h"

namespace machine {

void InstallEms(Machine&) {}
void InstallXms(Machine&) {}

}  // namespace machine
