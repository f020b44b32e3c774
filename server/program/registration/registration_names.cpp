/*
 * Turns the context's program path, product name and version into one set of registration names,
 * and builds the two file paths from the same source. ActivationFilePath makes the whole set again
 * just to read its bus name, so the file is named after the same ProgID that goes into the
 * registry.
 */
#include "server/program/registration/registration_names.h"

#include "common/interfaces/qlx_drv.h"
#include "platform/com/bus_open.h"
#include "platform/com/guid.h"
#include "platform/os/ascii_case.h"

namespace qlx::server::registration {

RegistrationNames MakeRegistrationNames(const RegistrationContext& context) {
  RegistrationNames n;
  n.clsid = qlx::com::guid_to_string(CLSID_QLXDrv);
  n.libid = qlx::com::guid_to_string(LIBID_QLXDrv);
  n.progid = std::string(kQlxDrvProgId);
  // With product_version "7.2.1" this appends ".7", and the versioned description below takes the
  // first three characters, "7.2".
  n.versioned_progid = n.progid + "." + context.product_version.substr(0, 1);
  n.description = context.product_name;
  n.versioned_description = n.description + " " + context.product_version.substr(0, 3);
  const size_t slash = context.program_path.rfind('/');
  // "/opt/qlx/server" gives "SERVER"; a path without a slash is used whole.
  n.program_file_key = qlx::os::ascii_upper(
      slash == std::string::npos ? context.program_path : context.program_path.substr(slash + 1));
  n.type_library_file = context.program_path + ".tlb";
  n.bus_name = qlx::com::bus_name_for(n.progid);
  n.local_server = {context.program_path, {kLocalServerArgument}};
  n.service = {context.program_path, {kServiceArgument}};
  return n;
}

std::string UnitFilePath(const RegistrationContext& context) {
  return context.systemd_dir + "/" + kServiceName + ".service";
}

std::string ActivationFilePath(const RegistrationContext& context) {
  return context.activation_dir + "/" + MakeRegistrationNames(context).bus_name + ".service";
}

}  // namespace qlx::server::registration
