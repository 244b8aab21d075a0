// SPDX-License-Identifier: MIT
#pragma once
// A connected socket that another thread can make give up. The socket is
// read and written in non-blocking mode and waited on in short slices, so a
// thread in a read or a write notices the stop flag within one slice. A
// socket shut down from another thread wakes a blocked reader on Linux but
// not on every Windows (Wine's never), and closing it from another thread
// races with its owner; the flag needs neither.
#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/socket.hpp"

namespace telvo::net {

class StoppableStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  static constexpr std::chrono::milliseconds kSlice{100};

  // The socket is switched to non-blocking mode; it stays the caller's.
  StoppableStream(Socket& socket, const std::atomic<bool>& stop) : socket_(socket), stop_(stop) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
  }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    return retry([&] { return socket_.read_some(buffers, ec); }, ec, false);
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    return retry([&] { return socket_.write_some(buffers, ec); }, ec, true);
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  template <class Op>
  size_t retry(Op op, boost::system::error_code& ec, bool forWrite) {
    for (;;) {
      size_t n = op();
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return n;
      if (stop_.load()) {
        ec = boost::asio::error::operation_aborted;
        return 0;
      }
      if (!platform::waitSocket(static_cast<std::uintptr_t>(socket_.native_handle()), forWrite, kSlice)) {
        ec = boost::asio::error::broken_pipe;
        return 0;
      }
    }
  }

  Socket& socket_;
  const std::atomic<bool>& stop_;
};

}  // namespace telvo::net
