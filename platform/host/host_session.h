#pragma once
// The commands of qlx-host: each drives one NIO export (or the poll stub's shared record) and
// prints one line of what came back. The commands (words as split_script_line gives them):
//   paddr NAME analog|digital|text ADDRESS   resolve ADDRESS into point NAME (made when new)
//   daddr NAME                                the point's address text as the library gives it
//   popt NAME OPTION / psig NAME SIGCOND      the point's hardware option / signal conditioning
//   scale NAME LOW HIGH                       the point's engineering range (no call, no output)
//   read NAME [LENGTH]                        nio_readEx (LENGTH: characters of a text point)
//   readold NAME [LENGTH]                     nio_read with the host's old value record
//   write NAME VALUE                          nio_sendEx (a number as VT_R8, else VT_BSTR)
//   on NAME TAGBYTE TAGWORD [DEADBAND] / off NAME TAGBYTE TAGWORD    exception registration
//   fetch [MAX]                               nio_fetch (MAX 16 when not given)
//   stats / resetstats / cleanup              nio_read_stats / nio_reset_stats / nio_CleanUp
//   poll open [STUBFILE]                      open (or create) the poll stub's record
//   poll command N / poll show / poll wait STATE [TIMEOUT_MS]
//   echo WORDS...                             prints the words
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/host/ioc_shared_state.h"
#include "platform/host/nio_exports.h"
#include "platform/host/script_words.h"
#include "platform/os/shared_memory.h"

namespace qlx::host {

// Most points a session keeps; most entries one fetch takes; longest wait on the poll record.
inline constexpr size_t kMaxPoints = 1024;
inline constexpr int kMaxFetch = 1024;
inline constexpr int kMaxPollWaitMs = 600000;
// Characters a text point reads when no length is given, and the most it may ask for.
inline constexpr uint32_t kDefaultTextLength = 80;
inline constexpr uint32_t kMaxTextLength = 255;

class HostSession {
 public:
  HostSession(const NioExports& exports, std::ostream& out) : nio_(exports), out_(out) {}

  // Runs one command. False on a script error (unknown command, bad or missing argument, a poll
  // wait that times out), with the reason in `error`; a failing NIO status is printed, not an
  // error.
  bool run(const ScriptCommand& command, std::string* error);
  // Runs every command of one line.
  bool run_line(std::string_view line, std::string* error);
  // Runs a script line by line, stopping at the first error ("line N: reason").
  bool run_script(std::istream& in, std::string* error);

 private:
  struct Point {
    NioAddressRecord record{};
    NioDriverPart driver{};
    NioTextPart text{};
    NioModeRecord mode{};
  };

  Point* find(const std::string& name, std::string* error);
  // The point of a read command and the length to read: LENGTH when given, else the default
  // text length for a text point and `other_length` for any other.
  Point* read_point(const ScriptCommand& c, uint32_t other_length, uint32_t* length,
                    std::string* error);
  bool paddr(const ScriptCommand& c, std::string* error);
  bool read(const ScriptCommand& c, std::string* error);
  bool read_old(const ScriptCommand& c, std::string* error);
  bool write(const ScriptCommand& c, std::string* error);
  bool exception_on_off(const ScriptCommand& c, std::string* error);
  bool fetch(const ScriptCommand& c, std::string* error);
  bool stats();
  bool poll(const ScriptCommand& c, std::string* error);

  NioExports nio_;
  std::ostream& out_;
  std::map<std::string, std::unique_ptr<Point>> points_;
  std::unique_ptr<os::SharedMemory> poll_memory_;
  std::optional<IocRecord> poll_record_;
};

}  // namespace qlx::host
