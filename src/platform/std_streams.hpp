#pragma once
// The standard streams a program is started with.

namespace pelmora::platform {

/// Puts the null device on each of standard input, output and error that
/// the program was started without (`prog >&-`), before anything else is
/// opened: the system hands out the lowest free descriptor, so the first
/// file opened would otherwise take the number of a closed stream and
/// receive what is written to it. Writes to such a stream then go nowhere,
/// as the one who closed it asked. Call first thing in `main`.
void open_missing_standard_streams() noexcept;

} // namespace pelmora::platform
