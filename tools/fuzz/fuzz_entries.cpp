/*
 * Turns arbitrary bytes into arguments for the frame, archive and CSV parsers and compares the
 * results with independently computed expectations. Most entries take a few leading bytes as
 * parameters and the rest as the parser's input; the archive and controller entries pass the whole
 * input on. Require() ends the process on a mismatch, so returning 0 means that the checks reached
 * have held. The entries share no state, so they can run in any order and a failing input can be
 * replayed alone.
 */
#include "tools/fuzz/fuzz_entries.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/big_endian.h"
#include "platform/tcpip/frame_assembler.h"
#include "server/files/config_archive.h"
#include "server/files/csv_line.h"
#include "server/files/csv_plan.h"
#include "server/files/file_text.h"
#include "server/frames/block_address_rules.h"
#include "server/frames/crc16.h"
#include "server/frames/plc_frames.h"
#include "server/frames/write_frame.h"
#include "tools/plcsim/plc_controller.h"

namespace qlx::fuzz {
namespace {

// A trap works in every build type, whereas assert() disappears when NDEBUG is defined.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The answer check's rules, written out plainly.
uint32_t ModelCheck(std::span<const uint8_t> answer, bool read, int32_t area, uint32_t count) {
  const size_t size = answer.size();
  // The size test has to come first, since bytes 8 to 10 are read right after it.
  if (size < 11 || qlx::os::read_be32(answer) != size) return 3;
  // An error code outranks the payload length and the check word: an answer with byte 8 equal to 2
  // and a nonzero code yields 1 even if its check word is wrong.
  if (answer[8] == 2 && (answer[9] != 0 || answer[10] != 0)) return 1;
  if (read) {
    size_t payload = 0;
    // Bits are packed eight to a byte, rounded up: 9 elements take 2 bytes, so the answer must be
    // 13 bytes long. Three elements of areas 3 to 5 take 12 bytes, for a total of 23.
    if (area >= 0 && area <= 2) payload = (count + 7) / 8;
    if (area >= 3 && area <= 5) payload = size_t{4} * count;
    if (area == 6) payload = 4;
    if (area == 7) payload = 8;
    if (area < 0 || area > 7 || size != 11 + payload) return 3;
  }
  const uint16_t computed = qlx::server::Crc16Frame(answer.first(size - 2));
  const uint16_t received = qlx::os::read_be16(answer.subspan(size - 2));
  return computed == received ? 0 : 2;
}

}  // namespace

int FuzzFrameAssembly(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Pieces are 1 to 64 bytes long, so a length field can itself be split across two appends.
  const size_t piece = 1 + data[0] % 64;
  const std::span<const uint8_t> stream(data + 1, size - 1);

  // Model: walk the stream frame by frame.
  std::vector<std::span<const uint8_t>> expected;
  bool expect_invalid = false;
  size_t at = 0;
  while (stream.size() - at >= 4) {
    const uint32_t length = qlx::os::read_be32(stream.subspan(at));
    if (length < 11 || length > 1460) {
      expect_invalid = true;
      break;
    }
    // An unfinished frame at the end is neither expected nor invalid; the assembler should simply
    // go on waiting for it.
    if (stream.size() - at < length) break;
    expected.push_back(stream.subspan(at, length));
    at += length;
  }

  qlx::tcpip::FrameAssembler assembler;
  size_t delivered = 0;
  bool valid = true;
  for (size_t offset = 0; offset < stream.size() && valid; offset += piece) {
    // Each piece in its own exact-size buffer, so that reading past it is caught.
    const size_t n = std::min(piece, stream.size() - offset);
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
    std::copy_n(stream.data() + offset, n, copy.get());
    valid = assembler.append(std::span<const uint8_t>(copy.get(), n));
    // Drained even when append() has returned false, so that whole frames in front of a bad length
    // are still compared and counted.
    while (assembler.head() == qlx::tcpip::FrameAssembler::Head::kFrame) {
      const std::span<const uint8_t> frame = assembler.front();
      Require(delivered < expected.size());
      Require(std::equal(frame.begin(), frame.end(), expected[delivered].begin(),
                         expected[delivered].end()));
      assembler.pop();
      ++delivered;
    }
  }
  // The check inside the loop catches surplus frames; this one catches frames that were never
  // delivered.
  Require(delivered == expected.size());
  Require(valid == !expect_invalid);
  Require(assembler.stream_valid() == !expect_invalid);
  if (expect_invalid) {
    Require(assembler.head() == qlx::tcpip::FrameAssembler::Head::kInvalid);
    const uint32_t bad = assembler.invalid_length();
    Require(bad < 11 || bad > 1460);
  }
  return 0;
}

int FuzzAnswerCheck(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // For example, 0x83 selects a write to area 3 and 0x03 a read from it.
  const bool read = (data[0] & 0x80) == 0;
  const int32_t area = data[0] & 0x0F;  // 8 to 15 name no area
  // Gives 1 to 256 elements, never 0.
  const uint32_t count = data[1] + 1u;
  const size_t n = size - 2;
  // The buffer ends where the answer ends, so a memory checker can notice a read past it. For an
  // empty answer one byte is allocated, but the span keeps length 0.
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
  std::copy_n(data + 2, n, copy.get());
  const std::span<const uint8_t> answer(copy.get(), n);

  const uint32_t result = qlx::server::CheckAnswer(answer, read, area, count);
  Require(result == ModelCheck(answer, read, area, count));
  const std::span<const uint8_t> payload = qlx::server::AnswerPayload(answer);
  // Holds for rejected answers too: whatever follows the first 11 bytes of framing counts as
  // payload, and shorter answers have none.
  Require(payload.size() == (n >= 11 ? n - 11 : 0));
  if (result == qlx::server::kAnswerControllerError) {
    Require(qlx::server::IsErrorAnswer(answer) && qlx::server::AnswerErrorCode(answer) != 0);
  }
  return 0;
}

int FuzzControllerRequest(const uint8_t* data, size_t size) {
  qlx::plcsim::PlcMemory memory;  // stations are made only for sound requests
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  std::copy_n(data, size, copy.get());
  const std::vector<uint8_t> answer =
      qlx::plcsim::AnswerRequest(memory, std::span<const uint8_t>(copy.get(), size));
  // Always a sound frame that the answer check accepts as an answer to a write (its length
  // and check word are right), carrying the request's sequence number when it had one.
  Require(answer.size() >= 11 && answer.size() <= 1460);
  Require(qlx::server::CheckAnswer(answer, false, 0, 1) != qlx::server::kAnswerLengthError);
  Require(qlx::server::GetU16(answer, answer.size() - 2) ==
          qlx::server::FrameCheckValue(answer, static_cast<uint32_t>(answer.size())));
  // The sequence number sits in bytes 6 and 7, so a request of fewer than 8 bytes has none to
  // compare.
  if (size >= 8) {
    Require(qlx::server::FrameSequenceNumber(answer) == qlx::os::read_be16(std::span(data + 6, 2)));
  }
  return 0;
}

int FuzzOutputRecord(const uint8_t* data, size_t size) {
  using namespace qlx::server;
  if (size < 4) return 0;
  const int32_t io_type = data[0] % 8;
  // Largest length of the area: bit areas 128, registers 32, "P" and "K" one element.
  const uint32_t limit = io_type <= 2 ? 128 : (io_type <= 5 ? 32 : 1);
  BlockRange range;
  range.start = data[1];
  range.length = 1 + data[2] % limit;
  // The end is inclusive: start 10 with length 4 ends at 13. Start is at most 255 and length at
  // most 128, so the sum cannot wrap.
  range.end = range.start + range.length - 1;
  const int32_t data_type = data[3] % 9;
  std::vector<uint8_t> bytes(kOutputRecordSize, 0);
  std::copy_n(data + 4, std::min(size - 4, bytes.size()), bytes.begin());
  const auto record = ParseOutputRecord(bytes);
  const bool fits = record.has_value() && OutputRecordFitsBlock(*record, io_type, range);
  if (!fits) return 0;

  // Model: the whole element range inside the block, in the block's area.
  const uint32_t element = record->packedAddress.Element();
  Require(record->packedAddress.IOType() == static_cast<uint32_t>(io_type));
  Require(element >= range.start && element <= range.end);
  if (IsRegisterArea(static_cast<uint32_t>(io_type)) && record->modeKind != ModeKind::Digital) {
    const uint32_t padded = PaddedRegisterBytes(record->dataLength);
    // Registers are four bytes wide: 12 padded bytes at element 5 cover 5 to 7, so the block must
    // reach at least 7. A record without data bytes still occupies one element.
    Require(element + (padded == 0 ? 1 : padded / 4) - 1 <= range.end);
  }

  // The copy has four bytes per element for every area, bit areas included.
  const size_t used = size_t{4} * range.length;
  std::vector<uint8_t> copy(used, 0);
  if (size > 4 + kOutputRecordSize) {
    std::copy_n(data + 4 + kOutputRecordSize, std::min(size - 4 - kOutputRecordSize, used),
                copy.begin());
  }
  const std::vector<uint8_t> before = copy;
  std::vector<uint8_t> frame(kMaxFrameLength, 0);
  const BlockWriteTarget target{io_type, data_type, range, 0};
  const uint32_t length = BuildOutputFrame(frame, *record, target, copy);
  Require(length <= 16 + kMaxRegisterBytesInUse);
  // A length of 0 passes without a look at the frame, since there is then no length field to
  // compare.
  if (length != 0) Require(FrameLengthField(frame) == length);
  // Only the written register of the copy may change.
  for (size_t i = 0; i < used; ++i) {
    // Bytes 8 to 11 are register 2 of the copy, which in a block starting at 10 is element 12.
    if (copy[i] != before[i]) Require(i / 4 == element - range.start);
  }

  std::vector<uint8_t> combined(used, 0);
  // The combined bytes are not compared with anything; the call is made to expose accesses outside
  // the buffers.
  ApplyBlockWrite(combined, copy, *record, data_type, range);
  return 0;
}

int FuzzConfigArchive(const uint8_t* data, size_t size) {
  using namespace qlx::server;
  const ArchiveLoad load = ReadArchive(std::span<const uint8_t>(data, size));
  // Nothing is kept without the driver, and nothing after damage.
  Require(load.driver_read || load.config.channels.empty());
  Require(!load.fault || load.fault->offset < size);
  for (const ChannelDescription& channel : load.config.channels) {
    for (const DeviceDescription& device : channel.devices) {
      for (const DataBlockDescription& block : device.blocks) {
        const DataBlockStoredFields& f = block.fields;
        Require(f.io_type >= 0 && f.io_type < kIOTypeCount);
        Require(f.data_type >= 0 && f.data_type < kDataTypeCount);
        Require(f.length <= IOTypeLimit(f.io_type));
        // Both addresses are inclusive, so 100 to 109 has length 10. Length 0 skips this relation,
        // but the address limits below still apply.
        Require(f.length == 0 || f.length == f.end_address - f.start_address + 1);
        Require(f.start_address <= kMaxElementAddress && f.end_address <= kMaxElementAddress);
      }
    }
  }
  if (!load.driver_read) return 0;
  const auto written = WriteArchive(load.config);
  Require(written.has_value());
  const ArchiveLoad again = ReadArchive(*written);
  Require(again.driver_read && !again.fault);
  // Compares the two written forms, not the input, because the input may be damaged and only
  // partly taken over. Writing what was read back must reproduce the same bytes.
  Require(WriteArchive(again.config) == written);
  return 0;
}

int FuzzCsvImport(const uint8_t* data, size_t size) {
  using namespace qlx::server;
  if (size == 0) return 0;
  static constexpr std::string_view kSeparators[] = {",", ";", "::", "\t"};
  const std::string_view separator = kSeparators[data[0] % std::size(kSeparators)];
  const std::string text =
      FileTextToUtf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const CsvImportPlan plan = PlanCsvImport(text, separator);
  // Counted in the converted text, since that is what the plan's line numbers refer to. Lines
  // count from 1, which leaves fault_line 0 free to mean no fault.
  const auto lines = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n') + 1);
  Require((plan.fault == CsvPlanFault::kNone) == (plan.fault_line == 0));
  Require(plan.fault_line <= lines);
  uint32_t previous = 0;
  for (size_t i = 0; i < plan.objects.size(); ++i) {
    const CsvObjectLine& object = plan.objects[i];
    Require(object.line > previous && object.line <= lines);
    Require(plan.fault == CsvPlanFault::kNone || object.line < plan.fault_line);
    previous = object.line;
    Require(object.header < plan.headers.size());
    const CsvHeader& header = plan.headers[object.header];
    Require(header.section == object.section);
    if (object.section != CsvSection::kChannels) {
      // Has to hold before the lookup below, which uses parent as an index. It also places each
      // parent ahead of its children in the plan.
      Require(object.parent < i);
      Require(
          plan.objects[object.parent].section ==
          (object.section == CsvSection::kDevices ? CsvSection::kChannels : CsvSection::kDevices));
    }
    Require(CsvObjectValues(object, separator).size() >= header.names.size());
    // Only the first 64 objects make the round trip, which bounds the work for a large file; the
    // checks above still cover every object.
    if (i >= 64) continue;
    const std::vector<std::string> fields = SplitCsvLine(object.text, separator);
    std::string line;
    JoinCsvFields(&line, fields, separator, false);
    CsvLineReader reader(line, separator);
    CsvLine read;
    Require(reader.Next(&read) && !read.open_quote);
    Require(SplitCsvLine(read.text, separator) == fields);
    // The joined fields must form exactly one record, so a second read has to find nothing.
    Require(!reader.Next(&read));
  }
  return 0;
}

}  // namespace qlx::fuzz
