#pragma once
// Files a test "picks" for an upload, and the reader thread the window's
// blocking-work runtime stands for.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vantrel::test {

// `size` bytes of a known pattern (byte i is i * 7).
inline std::filesystem::path writeFile(const std::filesystem::path& folder, const std::string& name, std::size_t size) {
  const std::filesystem::path file = folder / name;
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
  return file;
}

// A reader thread of its own, as the window's I/O runtime gives the pickers.
class ReaderThread {
 public:
  ReaderThread() : guard_(context_.get_executor()), thread_([this] { context_.run(); }) {}
  ~ReaderThread() {
    guard_.reset();
    thread_.join();
  }
  asio::any_io_executor executor() { return context_.get_executor(); }
  bool runsHere() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace vantrel::test
