// qlx-host: the SCADA host's stand-in. Loads the NIO library and drives its exports from the
// command line and from scripts (see host_session.h for the commands).
#include <fstream>
#include <iostream>

#include "platform/host/host_options.h"
#include "platform/host/host_session.h"
#include "platform/host/nio_exports.h"

int main(int argc, char** argv) {
  using namespace qlx::host;
  std::string error;
  const std::optional<HostOptions> options =
      parse_host_options(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "qlx-host: " << error << '\n' << kHostUsage << '\n';
    return 64;
  }
  const std::unique_ptr<LoadedNioLibrary> nio = load_nio_library(options->library, &error);
  if (nio == nullptr) {
    std::cerr << "qlx-host: " << error << '\n';
    return 1;
  }
  std::cout << std::unitbuf;  // each line reaches a reader at once
  HostSession session(nio->exports, std::cout);
  for (const ScriptCommand& command : options->commands) {
    if (!session.run(command, &error)) {
      std::cerr << "qlx-host: " << error << '\n';
      return 2;
    }
  }
  if (options->script) {
    std::ifstream file;
    if (*options->script != "-") {
      file.open(*options->script);
      if (!file) {
        std::cerr << "qlx-host: cannot read " << *options->script << '\n';
        return 2;
      }
    }
    if (!session.run_script(*options->script == "-" ? std::cin : file, &error)) {
      std::cerr << "qlx-host: " << error << '\n';
      return 2;
    }
  }
  std::cout.flush();
  return 0;
}
