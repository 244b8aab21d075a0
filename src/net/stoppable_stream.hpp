// SPDX-License-Identifier: MIT
#pragma once
// A connected socket that another thread can make give up. The socket is
// read and written in non-blocking mode and waited on in slices, so a
// thread in a read or a write notices the stop flag within one slice, or at
// once when the stop comes as a StopSignal. A socket shut down from another
// thread wakes a blocked reader on Linux but not on every Windows (Wine's
// never), and closing it from another thread races with its owner; neither
// is needed here.
#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/socket.hpp"

namespace telvo::net {

// A stop flag that wakes waiting streams at once: besides the flag it has a
// UDP socket of its own on the loopback interface, which one datagram sent
// to itself makes readable for good, and every stream waits on it too. So
// an idle connection needs no frequent wake-ups to notice a stop (each one
// a round trip to the server process under Wine).
class StopSignal {
 public:
  explicit StopSignal(boost::asio::io_context& ioc) : socket_(ioc) {
    boost::system::error_code ec;
    socket_.open(boost::asio::ip::udp::v4(), ec);
    if (!ec) platform::keepFromChildren(static_cast<std::uintptr_t>(socket_.native_handle()));
    if (!ec) socket_.bind({boost::asio::ip::address_v4::loopback(), 0}, ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (!ec) wake_ = static_cast<std::uintptr_t>(socket_.native_handle());
  }

  void raise() {
    flag_.store(true);
    if (!wake_) return;
    boost::system::error_code ec;
    const auto self = socket_.local_endpoint(ec);
    if (!ec) socket_.send_to(boost::asio::buffer("!", 1), self, 0, ec);
  }
  const std::atomic<bool>& flag() const { return flag_; }
  // The socket that turns readable on raise(); none when it could not be made.
  std::optional<std::uintptr_t> wakeHandle() const { return wake_; }

 private:
  std::atomic<bool> flag_{false};
  boost::asio::ip::udp::socket socket_;
  std::optional<std::uintptr_t> wake_;
};

class StoppableStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // How often a stream checks a bare stop flag.
  static constexpr std::chrono::milliseconds kSlice{100};
  // With a StopSignal the slice is only a fall-back, should its datagram be lost.
  static constexpr std::chrono::milliseconds kSignalledSlice{1000};

  // The socket is switched to non-blocking mode; it stays the caller's.
  StoppableStream(Socket& socket, const std::atomic<bool>& stop) : socket_(socket), stop_(stop), slice_(kSlice) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
  }
  StoppableStream(Socket& socket, const StopSignal& stop, std::chrono::milliseconds slice = kSignalledSlice)
      : socket_(socket), stop_(stop.flag()), wake_(stop.wakeHandle()), slice_(wake_ ? slice : kSlice) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
  }

  // A read or a write that waits this long without any byte moving gives
  // up with timed_out. Zero (the default): no limit.
  void giveUpAfter(std::chrono::milliseconds limit) { limit_ = limit; }
  // Past this moment every read and write gives up with timed_out, however
  // the bytes trickle; none (the default): no such moment.
  void deadline(std::optional<std::chrono::steady_clock::time_point> at) { deadline_ = at; }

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
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      size_t n = op();
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return n;
      if (stop_.load()) {
        ec = boost::asio::error::operation_aborted;
        return 0;
      }
      auto wait = slice_;
      if (deadline_) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          ec = boost::asio::error::timed_out;
          return 0;
        }
        wait = std::min(wait, left);
      }
      if (limit_.count() > 0) {
        const auto left = limit_ - std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start);
        if (left.count() <= 0) {
          ec = boost::asio::error::timed_out;
          return 0;
        }
        wait = std::min(wait, left);
      }
      if (!platform::waitSocket(static_cast<std::uintptr_t>(socket_.native_handle()), forWrite, wait, wake_)) {
        ec = boost::asio::error::broken_pipe;
        return 0;
      }
    }
  }

  Socket& socket_;
  const std::atomic<bool>& stop_;
  std::optional<std::uintptr_t> wake_;
  std::chrono::milliseconds slice_;
  std::chrono::milliseconds limit_{0};
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace telvo::net
