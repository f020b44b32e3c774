#pragma once
// Entry functions of the fuzz targets, shared by the libFuzzer programs (clang builds) and the
// corpus test that every build runs. Each takes any bytes, runs one parser of outside input
// on them, checks its results against a plain model of the rules, and traps on a mismatch.
#include <cstddef>
#include <cstdint>

namespace qlx::fuzz {

// Frame assembly: the input is cut into pieces (sizes taken from its first byte) and fed to
// the length-prefixed frame assembler; the frames delivered must be exactly those a direct
// walk of the stream finds, and the stream must be refused exactly at the first length field
// below 11 or above 1460.
int FuzzFrameAssembly(const uint8_t* data, size_t size);

// Answer check: the first byte selects read or write and the area, the second the element
// count; the rest is the received answer (short, long and lying frames included).
int FuzzAnswerCheck(const uint8_t* data, size_t size);

// The simulated controller's answer to any request frame.
int FuzzControllerRequest(const uint8_t* data, size_t size);

// An output record read from the common memory: the first four bytes give the block (area,
// start, length, data type), the next 280 the record (zero-filled when short), the rest the
// block's last-read registers. A record accepted for the block must lie inside it, and its
// frame and its application to a combined write must stay inside their buffers and the block.
int FuzzOutputRecord(const uint8_t* data, size_t size);

// A configuration file: whatever the reader takes must pass the stored-value checks, and what
// it took must write out and read back to the same bytes without damage.
int FuzzConfigArchive(const uint8_t* data, size_t size);

// A CSV configuration report: the first byte selects the list separator (",", ";", "::" or a
// tab), the rest is the file. The import's plan must keep to its rules (lines in order, parents
// before children, enough values), and every planned line written out again must read back as
// the same fields.
int FuzzCsvImport(const uint8_t* data, size_t size);

}  // namespace qlx::fuzz
