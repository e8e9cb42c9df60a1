// Error codes of the utility library (streams, lock bytes) and of the IMAP client.
#pragma once

namespace inet
{
using ErrCode = unsigned long;

constexpr ErrCode ERRCODE_NONE = 0;
constexpr ErrCode IO_PENDING = 797; // data not there yet; try again later
constexpr ErrCode IO_ACCESS_DENIED = 1287;
constexpr ErrCode IO_INVALID_PARAMETER = 2074;
constexpr ErrCode IO_NOT_SUPPORTED = 2572;
constexpr ErrCode IO_CANT_READ = 2831; // also: a load ran out of data
constexpr ErrCode IO_CANT_WRITE = 3088;
constexpr ErrCode IO_CANT_SEEK = 3089; // a seek before the start
constexpr ErrCode IO_OUT_OF_MEMORY = 3090;
constexpr ErrCode IO_GENERAL = 3091; // a system call failed

} // namespace inet
