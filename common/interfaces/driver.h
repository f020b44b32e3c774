/*
 * Declares the server's calling surface as two method lists, the second interface continuing the
 * first. Work on the configuration runs through 32-bit handles: adding a channel, device or data
 * block returns one, and the calls for the next level down take the parent's. Properties travel as
 * parallel arrays of names and values, with an array of errors beside them. SetDataAddress turns
 * address text into a packed address, control word and block, which GetDataAddress takes to give
 * text again. The block and packed address also appear in the calls that register exceptions.
 */
#pragma once
// IDriver and IQLXDriver: the automation interfaces of the I/O server's one object. The slot
// order is the calling contract between separately built programs and never changes.
#include <cstdint>

#include "platform/com/standard_interfaces.h"

// Slots 7-53 (0-2 IUnknown, 3-6 IDispatch).
#define QLX_IDRIVER_METHODS(M)                                                                   \
  M(get_Application, (Out<IDispatch*>, application))                                             \
  M(get_Name, (Out<BSTR>, name))                                                                 \
  M(get_Path, (Out<BSTR>, path))                                                                 \
  M(get_FullName, (Out<BSTR>, full_name))                                                        \
  M(get_ConfigFileName, (Out<BSTR>, name))                                                       \
  M(get_ConfigFilePath, (Out<BSTR>, path))                                                       \
  M(get_FullConfigFileName, (Out<BSTR>, name))                                                   \
  M(put_DefaultConfigFileName, (In<BSTR>, name))                                                 \
  M(get_DefaultConfigFileName, (Out<BSTR>, name))                                                \
  M(put_DefaultConfigFilePath, (In<BSTR>, path))                                                 \
  M(get_DefaultConfigFilePath, (Out<BSTR>, path))                                                \
  M(get_FullDefaultConfigFileName, (Out<BSTR>, name))                                            \
  M(get_FileSaved, (Out<int16_t>, saved))                                                        \
  M(put_Visible, (In<int16_t>, visible))                                                         \
  M(get_Visible, (Out<int16_t>, visible))                                                        \
  M(get_Running, (Out<int16_t>, running))                                                        \
  M(put_NioRef, (In<int32_t>, caller))                                                           \
  M(get_NioRef, (Out<int32_t>, count))                                                           \
  M(put_PollRef, (In<int32_t>, caller))                                                          \
  M(get_PollRef, (Out<int32_t>, count))                                                          \
  M(FileNew)                                                                                     \
  M(FileSave)                                                                                    \
  M(FileSaveAs, (In<BSTR>, path))                                                                \
  M(FileOpen, (In<BSTR>, path))                                                                  \
  M(Quit)                                                                                        \
  M(Poll, (In<int32_t>, handle))                                                                 \
  M(Switch, (In<int32_t>, handle))                                                               \
  M(Start)                                                                                       \
  M(Stop)                                                                                        \
  M(AddChannel, (In<VARIANT>, names), (In<VARIANT>, values), (InOut<VARIANT>, errors),           \
    (Out<int32_t>, handle))                                                                      \
  M(RemoveChannel, (In<int32_t>, channel))                                                       \
  M(AddDevice, (In<int32_t>, channel), (In<VARIANT>, names), (In<VARIANT>, values),              \
    (InOut<VARIANT>, errors), (Out<int32_t>, handle))                                            \
  M(RemoveDevice, (In<int32_t>, channel), (In<int32_t>, device))                                 \
  M(CopyDevice, (In<int32_t>, device), (In<BSTR>, new_name), (In<int32_t>, channel),             \
    (In<int16_t>, move))                                                                         \
  M(AddDataBlock, (In<int32_t>, device), (In<VARIANT>, names), (In<VARIANT>, values),            \
    (InOut<VARIANT>, errors), (Out<int32_t>, handle))                                            \
  M(RemoveDataBlock, (In<int32_t>, device), (In<int32_t>, block))                                \
  M(SetPropertyData, (In<int32_t>, handle), (In<VARIANT>, names), (In<VARIANT>, values),         \
    (InOut<VARIANT>, errors))                                                                    \
  M(GetPropertyData, (In<int32_t>, handle), (In<VARIANT>, names), (InOut<VARIANT>, values),      \
    (InOut<VARIANT>, errors))                                                                    \
  M(GetProperties, (In<int16_t>, kind), (InOut<VARIANT>, names), (Out<int32_t>, count))          \
  M(GetChannels, (InOut<VARIANT>, handles), (InOut<VARIANT>, names), (Out<int32_t>, count))      \
  M(GetDevices, (In<int32_t>, channel), (InOut<VARIANT>, handles), (InOut<VARIANT>, names),      \
    (Out<int32_t>, count))                                                                       \
  M(GetDataBlocks, (In<int32_t>, device), (InOut<VARIANT>, handles), (InOut<VARIANT>, names),    \
    (Out<int32_t>, count))                                                                       \
  M(ReadData, (In<int32_t>, block), (In<int16_t>, value_code), (In<int32_t>, start),             \
    (In<int16_t>, bit), (In<int32_t>, count), (In<int16_t>, conditioning), (In<float>, high),    \
    (In<float>, low), (Out<VARIANT>, times), (Out<VARIANT>, qualities), (Out<VARIANT>, values))  \
  M(WriteData, (In<int32_t>, block), (In<int32_t>, index), (In<int16_t>, bit),                   \
    (In<int16_t>, conditioning), (In<float>, high), (In<float>, low), (In<VARIANT>, value))      \
  M(SetDataAddress, (In<BSTR>, address), (In<int16_t>, mode), (InOut<int32_t>, device_id),       \
    (Out<int32_t>, packed_address), (Out<int32_t>, control_word), (Out<int32_t>, block),         \
    (Out<int32_t>, block_number))                                                                \
  M(GetDataAddress, (In<int32_t>, packed_address), (In<int32_t>, control_word),                  \
    (In<int32_t>, block), (In<int16_t>, mode), (Out<BSTR>, address))                             \
  M(RegisterExceptionV1, (In<int16_t>, on), (In<int32_t>, block), (In<int32_t>, packed_address), \
    (In<int32_t>, address_kind), (In<char>, tag_byte), (In<int16_t>, tag_word))

// The list holds 47 methods, so get_Application is slot 7 and RegisterExceptionV1 slot 53.
// IQLXDriver derives from this interface and starts at 54: a 48th entry here would take the slot
// of SetPropertyData2 and push its followers down, and clients already built would call the wrong
// method. Direction matters too. By COM rules a caller must initialise an InOut VARIANT, such as
// errors here, before the call, while an Out VARIANT, such as errors in SetPropertyData2, is
// simply overwritten, so old contents must be cleared first.
QLX_COM_INTERFACE(IDriver, IDispatch, "Kelvrad.QLXDrv.IDriver", 0x2942F1C3, 0x3BBF, 0x49B3, 0xBC,
                  0x7E, 0x22, 0x1D, 0x6E, 0x52, 0x19, 0x44, QLX_IDRIVER_METHODS)

// Slots 54-58.
#define QLX_IQLXDRIVER_METHODS(M)                                                              \
  M(SetPropertyData2, (In<BSTR>, object_name), (In<VARIANT>, names), (In<VARIANT>, values),    \
    (Out<VARIANT>, errors))                                                                    \
  M(GetPropertyData2, (In<BSTR>, object_name), (In<VARIANT>, names), (InOut<VARIANT>, values), \
    (Out<VARIANT>, errors))                                                                    \
  M(ReadData2, (In<int32_t>, block), (In<VARIANT>, addresses), (In<VARIANT>, options),         \
    (Out<VARIANT>, times), (Out<VARIANT>, qualities), (Out<VARIANT>, values))                  \
  M(RegisterException, (In<int16_t>, on), (In<int32_t>, block), (In<int32_t>, packed_address), \
    (In<int32_t>, address_kind), (In<char>, tag_byte), (In<int16_t>, tag_word),                \
    (In<int32_t>, mode_kind), (In<int32_t>, deadband))                                         \
  M(GetRawDataBlockContent, (In<int32_t>, block), (Out<VARIANT>, content))

QLX_COM_INTERFACE(IQLXDriver, IDriver, "Kelvrad.QLXDrv.IQLXDriver", 0xC0F83E01, 0x608E, 0x4B79,
                  0x8F, 0xEB, 0xC2, 0x1E, 0xD4, 0xA2, 0xCA, 0x80, QLX_IQLXDRIVER_METHODS)

// The caller code with which the NIO interface attaches (put_NioRef) on behalf of the SCADA
// host's scan/alarm component; every other NIO attachment passes 1.
inline constexpr int32_t kScanAlarmCallerCode = 0x53414321;
