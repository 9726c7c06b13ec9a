#pragma once

namespace machine {

class Machine;

// Each device folder installs its hardware into a new machine as the
// configuration asks (nothing when it is configured absent).
void InstallVideo(Machine& m);  // machine/vga: the card and its video BIOS
void InstallEms(Machine& m);    // machine/memory: the EMS driver
void InstallXms(Machine& m);    // machine/memory: the XMS driver
void InstallTarga(Machine& m);  // machine/targa: the TARGA board

}  // namespace machine
