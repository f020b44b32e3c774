/*
 * Gives each registration test its own store and folders and turns what was written into
 * comparable text. SetUp points context_ into the temporary folder, the test passes context_ to
 * the registration functions, and Dump then reads back the registry through DumpKey and Value and
 * the files from disk. Sorting and placeholders remove what differs between runs and machines, so
 * a dump can be compared as a whole or searched for a line.
 */
#pragma once
// A registration in a test: a temporary registry store and folder, a program file in a folder
// whose name holds a blank and a "%", folders for the activation files and units, and a dump of
// everything registration writes (HKCR, the service record, the files) as text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/app_security.h"
#include "platform/os/ascii_case.h"
#include "platform/os/service_records.h"
#include "platform/os/tests/temp_registry.h"
#include "platform/os/version.h"
#include "server/program/registration/registration_context.h"

namespace qlx::server::registration::testing {

class RegistrationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment outlives a test in the same process, and a test that sets this variable may
    // end at a failed assertion before clearing it.
    unsetenv("QLX_INSTANCE");
    context_.program_path = MakeProgram("a b%c");
    context_.product_name = qlx::os::kProductName;
    context_.product_version = qlx::os::kProductVersion;
    context_.bus = BusKind::kSystem;
    context_.activation_dir = folder_.file("services");
    context_.systemd_dir = folder_.file("units");
    context_.service_account = "qlx";
  }

  // An executable program file in `subfolder` of the test folder that writes its arguments
  // (one per line) to <test folder>/args.txt.
  std::string MakeProgram(const std::string& subfolder) const {
    const std::string folder = folder_.path() + "/" + subfolder;
    std::filesystem::create_directories(folder);
    std::string program = folder + "/QLXDrv";
    // printf repeats its format for each argument, and "$0" comes first: a start with
    // "/Automation" writes the program path and then "/Automation", two lines. The temporary
    // stream closes here, so the script is complete before it is made executable.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << ArgsFile() << "'\n";
    chmod(program.c_str(), 0755);
    return program;
  }
  std::string ArgsFile() const { return folder_.file("args.txt"); }

  // Everything registration wrote, with the test folder shown as <DIR> and the test's own user and
  // group as $UID and $GID.
  std::string Dump() const {
    std::string out;
    DumpKey(qlx::os::Hive::ClassesRoot, "", "HKCR", &out);
    const std::string service = qlx::os::service_record_key("QLXDrv");
    // Without the service the dump has no HKLM section at all, not an empty one.
    if (qlx::os::service_exists("QLXDrv"))
      DumpKey(qlx::os::Hive::LocalMachine, service, "HKLM\\" + service, &out);
    for (const auto& folder : {context_.activation_dir, context_.systemd_dir}) {
      std::vector<std::filesystem::path> files;
      std::error_code ec;
      // With an error code given, a missing folder yields an empty range instead of an exception,
      // so a dump works before anything is registered.
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        files.push_back(entry.path());
      // Directory iteration has no defined order.
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        out += "--- " + file.string() + "\n" + text.str();
      }
    }
    // Replaces every occurrence, searching on from the last replacement, so "<folder>/units"
    // becomes "<DIR>/units". The loop ends because the placeholder does not contain the folder's
    // path.
    for (size_t at = out.find(folder_.path()); at != std::string::npos;
         at = out.find(folder_.path(), at)) {
      out.replace(at, folder_.path().size(), "<DIR>");
    }
    return out;
  }

  RegistrationContext context_;
  qlx::os::testing::TempLocalRegistry registry_;
  qlx::os::testing::TempFolder folder_;

 private:
  static std::string Text(const std::vector<uint8_t>& data) {
    std::string text(data.begin(), data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }

  // The user's own id varies by machine and becomes the token; a foreign id, such as 42, stays a
  // number.
  static std::string Id(uint32_t id, uint32_t own, const char* token) {
    return id == own ? std::string(token) : std::to_string(id);
  }

  static std::string Value(const qlx::os::RegistryValue& v) {
    switch (v.type) {
      case REG_SZ:
        return "\"" + Text(v.data) + "\"";
      case REG_DWORD:
        // Puts the little-endian bytes together: {2, 0, 0, 0} prints as dword:2. The sum is a
        // signed int, so a set top bit prints as a negative number, and data that is not four
        // bytes long prints as -1.
        return "dword:" + std::to_string(v.data.size() == 4 ? v.data[0] | v.data[1] << 8 |
                                                                  v.data[2] << 16 | v.data[3] << 24
                                                            : -1);
      case REG_MULTI_SZ: {
        std::string text(v.data.begin(), v.data.end());
        // Makes the separators visible: "a" and "b" with their closing zeros print as "a|b||".
        for (char& c : text) c = c == '\0' ? '|' : c;
        return "multi:" + text;
      }
      case REG_BINARY: {
        // Each binary value is read as application permissions; another kind of binary data would
        // need its own case here.
        const auto p = qlx::com::decode_app_permissions(v.data);
        if (!p) return "binary:malformed";
        // Indexed by the numeric value of AppPrincipal, so the order must follow that enum. "user
        // " and "group " end in a blank because their id is appended, while the others carry none.
        const char* kinds[] = {"", "system", "interactive", "user ", "group ", "qlx"};
        std::string text = "permissions:owner=" + Id(p->owner, geteuid(), "$UID") +
                           " group=" + Id(p->group, getegid(), "$GID");
        for (const auto& e : p->entries) {
          const auto kind = static_cast<uint32_t>(e.kind);
          text += std::string(" ") + kinds[kind];
          if (e.kind == qlx::com::AppPrincipal::kUser) text += Id(e.id, geteuid(), "$UID");
          if (e.kind == qlx::com::AppPrincipal::kGroup) text += Id(e.id, getegid(), "$GID");
          text += "=" + std::to_string(e.rights);
        }
        return text;
      }
      default:
        return "type " + std::to_string(v.type);
    }
  }

  // Writes one key as a heading and its values, then calls itself for each subkey, so a parent
  // stands before its children.
  static void DumpKey(qlx::os::Hive hive, const std::string& path, const std::string& shown,
                      std::string* out) {
    auto& store = qlx::os::local_registry();
    std::vector<std::string> lines;
    std::string name;
    qlx::os::RegistryValue value;
    // Any nonzero result ends the enumeration. The unnamed default value is shown as "@".
    for (uint32_t i = 0; store.enum_value(hive, path, i, &name, &value) == 0; ++i) {
      lines.push_back("  " + (name.empty() ? std::string("@") : name) + "=" + Value(value));
    }
    // Values are sorted without regard to case so that the store's order does not matter; subkeys
    // keep the order in which the store lists them.
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
      return qlx::os::ascii_compare_no_case(a, b) < 0;
    });
    *out += "[" + shown + "]\n";
    for (const auto& line : lines) *out += line + "\n";
    for (uint32_t i = 0; store.enum_subkey(hive, path, i, &name) == 0; ++i) {
      std::string sub = path;
      // The root of a hive is the empty path, and its children must not begin with a backslash: ""
      // and "CLSID" give "CLSID", while the shown name becomes "HKCR\CLSID".
      if (!sub.empty()) sub += '\\';
      sub += name;
      std::string sub_shown = shown;
      sub_shown += '\\';
      sub_shown += name;
      DumpKey(hive, sub, sub_shown, out);
    }
  }
};

}  // namespace qlx::server::registration::testing
