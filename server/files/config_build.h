#pragma once
// Between the running tree and its plain description: the description of a live driver (what a
// save writes), and a new driver built from a description (what a load runs).
#include <memory>

#include "server/engine/driver.h"
#include "server/files/config_description.h"

namespace qlx::server {

// Every record carries the driver's name counter of its kind.
ConfigDescription DescribeDriver(CDriver& driver);

// A new driver holding the described tree, linked without name or overlap checks. The name
// counters of each kind become those stored with the last object of the kind (a kind without
// objects keeps the new driver's). Enabled channels are enabled (without announcement) once
// their devices are linked. Throws what the driver's construction throws.
std::unique_ptr<CDriver> BuildDriver(const ConfigDescription& description,
                                     const DriverServices& services);

}  // namespace qlx::server
