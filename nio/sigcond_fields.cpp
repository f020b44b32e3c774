// Signal-conditioning fields: the conditioning type of the address record and the list of
// conditioning names the host offers, through the bound conditioning library.
#include <array>
#include <string>
#include <vector>

#include "nio/nio_call.h"
#include "nio/nio_fields.h"
#include "nio/qlx_stsr_exports.h"

namespace {

constexpr uint32_t kNameSize = 32;
constexpr uint32_t kDescriptionSize = 256;
// The table holds 20 entries; the walk never takes more than this.
constexpr size_t kMaxEntries = 256;

// The size limit on strnlen keeps the read inside the array when the text has no terminator: a
// name that fills all 32 bytes comes back as 32 characters.
std::string bounded(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

}  // namespace

using qlx::nio::BeginCall;
using qlx::nio::SetStatus;

extern "C" {

// Stores the number of a conditioning name in the driver part, from where nio_dsig turns it back
// into a name. Without a driver part it answers kNioSigCondError before anything is parsed.
void nio_psig(NioStatusRecord* status, NioAddressRecord* rec, const void*, const char* text) {
  if (!BeginCall(status)) return;
  NioDriverPart* driver = qlx::nio::DriverPart(rec);
  if (driver == nullptr) return SetStatus(status, kNioSigCondError);
  const qlx::nio::SigCondApi* api = qlx::nio::NioProcess::get().sigcond();
  uint32_t type = 0;
  // The order matters: parse is called only when the library is bound and there is a text to give
  // it.
  if (api == nullptr || text == nullptr ||
      api->parse(text, &type) == qlx::sigcond::kSigCondNameNotFound) {
    // A refused name must not leave the previous type in force, so the field goes back to 0.
    driver->sigCondType = 0;
    return SetStatus(status, kNioSigCondError);
  }
  driver->sigCondType = static_cast<int16_t>(type);
}

void nio_dsig(NioStatusRecord* status, NioAddressRecord* rec, const void*, char* buffer,
              int32_t length) {
  if (!BeginCall(status)) return;
  const NioDriverPart* driver = qlx::nio::DriverPart(rec);
  const qlx::nio::SigCondApi* api = qlx::nio::NioProcess::get().sigcond();
  if (driver == nullptr || api == nullptr) return SetStatus(status, kNioSigCondError);
  std::array<char, kNameSize> name{};
  std::array<char, kDescriptionSize> description{};
  uint32_t name_length = kNameSize;
  uint32_t description_length = kDescriptionSize;
  // The cast through uint16_t undoes the sign of the 16-bit field: a type 0x8001 is stored as a
  // negative number and goes out as 0x8001 again.
  if (api->display(static_cast<uint16_t>(driver->sigCondType), name.data(), &name_length,
                   description.data(), &description_length) != qlx::sigcond::kSigCondOk) {
    return SetStatus(status, kNioSigCondError);
  }
  qlx::nio::CopyToHost(buffer, length, bounded(name.data(), name.size()));
}

// Collects the whole list first, then lets EnumerateNames fill count, size and buffer and choose
// the status.
void nio_EnumSigCond(NioStatusRecord* status, int32_t* count, int32_t* size, char* buffer) {
  if (!BeginCall(status)) return;
  const qlx::nio::SigCondApi* api = qlx::nio::NioProcess::get().sigcond();
  if (api == nullptr) return SetStatus(status, kNioSigCondError);
  std::vector<std::string> entries;
  std::array<char, kNameSize> name{};
  std::array<char, kDescriptionSize> description{};
  // The first round calls first, later ones next. Any answer but kSigCondOk ends the walk, and the
  // limit ends it for a library that keeps answering.
  for (bool first = true; entries.size() < kMaxEntries; first = false) {
    // Both lengths are passed by address, so they are set to the full capacity again for each
    // entry.
    uint32_t name_length = kNameSize;
    uint32_t description_length = kDescriptionSize;
    const auto step = first ? api->first : api->next;
    if (step(name.data(), &name_length, description.data(), &description_length) !=
        qlx::sigcond::kSigCondOk) {
      break;
    }
    entries.push_back(bounded(name.data(), name.size()) + " - " +
                      bounded(description.data(), description.size()));
  }
  SetStatus(status, qlx::nio::EnumerateNames(entries, count, size, buffer, kNioSigCondError, true));
}

// The size query of nio_EnumSigCond: a null buffer, and a count that is dropped.
void nio_SigCondSize(NioStatusRecord* status, int32_t* size) {
  int32_t count = 0;
  nio_EnumSigCond(status, &count, size, nullptr);
}

}  // extern "C"
