#include "machine/install.h"

#include <memory>

#include "machine/machine.h"
#include "machine/memory/ems_driver.h"
#include "machine/memory/xms_driver.h"

namespace machine {

void InstallEms(Machine& m) {
  const MachineConfig& c = m.config();
  if (c.emsKb == 0) return;
  m.AddDevice(std::make_unique<EmsDriver>(m, c.emsKb / 16, uint8_t(c.emsVersion)));
}

void InstallXms(Machine& m) {
  const MachineConfig& c = m.config();
  if (c.xmsKb == 0) return;
  m.AddDevice(std::make_unique<XmsDriver>(m, c.xmsKb));
}

}  // namespace machine
