/*
 * Carries two plain method calls over the user's bus, a count and an echoed array, from both the
 * serving and the calling side. Client and server share append_values and read_values, so values
 * are packed and unpacked the same way in both directions. The serving side publishes its object,
 * takes the bus name, reports ready on the control descriptor and then alternates between
 * sd_bus_process and poll. A client's open must succeed before count or exchange, because both
 * address the unique name it stores.
 */
#include "bench/com_call_bare.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qlx::bench {
namespace {

constexpr const char* kBarePath = "/Kelvrad/Bench/Bare";
constexpr const char* kBareInterface = "Kelvrad.Bench.Bare";
// Most values an Exchange request may carry.
constexpr size_t kMaxValues = 1024;

// The result r runs through all steps, so the first failure ends the loop and skips the closing.
// An empty vector still gives a valid, empty array.
int append_values(sd_bus_message* m, const std::vector<BenchValue>& values) {
  int r = sd_bus_message_open_container(m, 'a', "v");
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    const BenchValue& value = values[i];
    if (const auto* number = std::get_if<int32_t>(&value)) {
      r = sd_bus_message_append(m, "v", "i", *number);
    } else if (const auto* real = std::get_if<double>(&value)) {
      r = sd_bus_message_append(m, "v", "d", *real);
    } else {
      r = sd_bus_message_append(m, "v", "s", std::get<std::string>(value).c_str());
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Reads an "av" of integers, doubles and texts; anything else is refused (-EBADMSG).
int read_values(sd_bus_message* m, std::vector<BenchValue>* values) {
  values->clear();
  int r = sd_bus_message_enter_container(m, 'a', "v");
  char type = 0;
  const char* contents = nullptr;
  // Peeking answers 0 at the end of the array, which ends the loop with r at 0, so the array is
  // still exited below.
  while (r >= 0 && (r = sd_bus_message_peek_type(m, &type, &contents)) > 0) {
    if (type != 'v' || !contents || values->size() >= kMaxValues) return -EBADMSG;
    const char kind = contents[0];
    // The variant's inner signature must be a single known letter: "ai" fails on its second
    // character, "u" on its first.
    if (contents[1] != '\0' || (kind != 'i' && kind != 'd' && kind != 's')) return -EBADMSG;
    r = sd_bus_message_enter_container(m, 'v', contents);
    if (r < 0) break;
    if (kind == 'i') {
      int32_t number = 0;
      r = sd_bus_message_read_basic(m, 'i', &number);
      values->emplace_back(number);
    } else if (kind == 'd') {
      double real = 0;
      r = sd_bus_message_read_basic(m, 'd', &real);
      values->emplace_back(real);
    } else {
      const char* text = nullptr;
      r = sd_bus_message_read_basic(m, 's', &text);
      values->emplace_back(std::string(text ? text : ""));
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

int on_count(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "i", int32_t{0});
}

int on_exchange(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  // The vector belongs to run_bare_server and is reused for each request; clearing it keeps its
  // capacity, so arrays of the usual length need no new element storage.
  auto* values = static_cast<std::vector<BenchValue>*>(userdata);
  if (read_values(m, values) < 0) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unexpected values");
  }
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = append_values(reply, *values);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

const sd_bus_vtable kBareVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Count", "", "i", on_count, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Exchange", "av", "av", on_exchange, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// The poll time-out (ms, -1: none) for the bus's absolute CLOCK_MONOTONIC time-out.
int poll_timeout_ms(sd_bus* bus) {
  uint64_t until = UINT64_MAX;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t now_usec =
      static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  if (until <= now_usec) return 0;
  // Rounds up to whole milliseconds: 1500 us left gives (1500 + 999) / 1000 = 2. Rounding down
  // would turn the last 400 us into 0 and make the loop spin until the time is reached. The cap of
  // a minute keeps the cast in range; waking early only costs one more pass.
  return static_cast<int>(std::min<uint64_t>((until - now_usec + 999) / 1000, 60000));
}

}  // namespace

int run_bare_server(int control_fd) {
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  std::vector<BenchValue> values;
  values.reserve(kArrayLength);
  // The object is added before the name is requested, so whoever finds the name also finds the
  // methods.
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, &slot, kBarePath, kBareInterface, kBareVtable, &values) < 0 ||
      sd_bus_request_name(bus, kBareBusName, 0) < 0) {
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
    return 3;
  }
  const char ready = 1;
  int code = write(control_fd, &ready, 1) == 1 ? 0 : 4;
  while (code == 0) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;  // the bus went away
    // Work was done, and more messages may already be queued inside the connection, where poll
    // can't see them; only a 0 allows sleeping.
    if (r > 0) continue;
    const int events = sd_bus_get_events(bus);
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events > 0 ? events : 0), 0},
                     {control_fd, POLLIN, 0}};
    if (poll(fds, 2, poll_timeout_ms(bus)) < 0 && errno != EINTR) code = 5;
    if (fds[1].revents != 0) break;  // the benchmark is done with this server
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
  return code;
}

BareClient::~BareClient() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

int BareClient::open() {
  int r = sd_bus_open_user(&bus_);
  sd_bus_message* reply = nullptr;
  if (r >= 0) {
    r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", nullptr, &reply, "s",
                           kBareBusName);
  }
  const char* owner = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "s", &owner);
  // Copied here because owner points into the reply, which is released next.
  if (r >= 0) server_ = owner ? owner : "";
  sd_bus_message_unref(reply);
  return r >= 0 && server_.empty() ? -ENOENT : r;
}

int BareClient::count(int32_t* value) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus_, server_.c_str(), kBarePath, kBareInterface, "Count", nullptr,
                             &reply, nullptr);
  if (r >= 0) r = sd_bus_message_read(reply, "i", value);
  sd_bus_message_unref(reply);
  return r;
}

// Needs a prior successful open. On failure the result may keep its old values or hold only part
// of the echo, so it counts only when the answer is not negative.
int BareClient::exchange(const std::vector<BenchValue>& values, std::vector<BenchValue>* result) {
  sd_bus_message* request = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &request, server_.c_str(), kBarePath, kBareInterface,
                                         "Exchange");
  if (r >= 0) r = append_values(request, values);
  if (r >= 0) r = sd_bus_call(bus_, request, 0, nullptr, &reply);
  if (r >= 0) r = read_values(reply, result);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(request);
  return r;
}

}  // namespace qlx::bench
