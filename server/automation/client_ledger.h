#pragma once
// What each client process holds of the server: its NIO attachments (and whether the SCADA
// host's scan/alarm component attached through it), its poll-stub attachments and its OPC
// connections. The server's counts are the sums over the processes, so a process can take back
// only what it holds (a detach with nothing attached does nothing) and the counts never fall
// below 0; a process that ends takes its entries with it. Calls within the server's own process
// are kept under the empty PeerId. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/call_context.h"

namespace qlx::server {

enum class Attachment { kNio, kPoll, kOpc };

struct ClientAttachments {
  uint32_t nio = 0;
  uint32_t poll = 0;
  uint32_t opc = 0;
  // The scan/alarm component attached through this process (put_NioRef with its caller code).
  bool scan_alarm = false;
};

// What the release steps of the SCADA host's last poll-stub detach took from one process.
struct RetiredHost {
  qlx::com::PeerId peer;
  // One NIO attachment taken as the scan/alarm component's.
  bool scan_alarm = false;
  // Further NIO attachments taken (those beyond the process's OPC connections).
  uint32_t nio = 0;
  // The process holds no OPC connection: it is taken as gone.
  bool gone = false;
};

// The client process whose call this thread runs; the empty PeerId within the server's process.
qlx::com::PeerId CallerProcess();

class ClientLedger {
 public:
  // Records one attachment of the process; answers the new sum of that kind.
  uint32_t Attach(const qlx::com::PeerId& peer, Attachment kind);
  // Takes back one attachment of the process; false (and nothing changes) when it holds none.
  bool Detach(const qlx::com::PeerId& peer, Attachment kind);
  void SetScanAlarm(const qlx::com::PeerId& peer);
  uint32_t Sum(Attachment kind) const;
  ClientAttachments Of(const qlx::com::PeerId& peer) const;

  // The SCADA host is taken as gone: from each process with the scan/alarm flag one NIO
  // attachment is taken and the flag cleared, then every process gives up the NIO attachments
  // beyond its OPC connections (the one per OPC client stays). Answers what was taken, per
  // process, in the order of the steps' log entries (scan/alarm first).
  std::vector<RetiredHost> RetireHost();
  // The process ended: its entry goes; answers what it held.
  ClientAttachments Drop(const qlx::com::PeerId& peer);
  // Every client gone: all entries go.
  void Clear();

 private:
  uint32_t sum_locked(Attachment kind) const;

  mutable std::mutex mutex_;
  std::map<qlx::com::PeerId, ClientAttachments> entries_;
};

}  // namespace qlx::server
