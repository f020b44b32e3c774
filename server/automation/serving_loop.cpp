/*
 * Serves the apartment until one of three ends, asking `closed` first so that it wins over a
 * signal; the signal's descriptor wakes a wait that has no timeout.
 */
#include "server/automation/serving_loop.h"

#include "platform/com/apartment.h"

ServingEnd ServeUntilStopped(qlx::os::TerminationSignal& signal,
                             const std::function<bool()>& closed) {
  ServingEnd end = ServingEnd::BusLost;
  qlx::com::run_apartment_until(
      [&] {
        if (closed()) {
          end = ServingEnd::Closed;
        } else if (signal.received()) {
          end = ServingEnd::Terminated;
        } else {
          return !qlx::com::local_bus_connected();
        }
        return true;
      },
      qlx::com::kWaitForever, signal.fd());
  return end;
}
