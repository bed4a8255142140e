#pragma once
// What a connected TCP socket has received so far, as the kernel counts it
// (payload bytes, headers not included); 0 when it cannot be read. A file of
// its own: the kernel's tcp_info clashes with the C library's that asio
// brings in.
#include <cstdint>

namespace vantrel::benchmarks {

std::uint64_t socketBytesReceived(int fd);

}  // namespace vantrel::benchmarks
