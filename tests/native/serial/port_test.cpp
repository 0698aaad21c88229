// The POSIX port layer on real pseudo-terminals.
#include "support.hpp"

#include <gtest/gtest.h>
#include <termios.h>

using namespace serial_test;
using serial::PortError;

namespace {

// On failure this records a non-fatal failure with the error's description and returns null, so
// each caller must ASSERT_TRUE on the result before using it.
std::unique_ptr<serial::Port> open_ok(const std::string& path, serial::PortSettings s = {}) {
    auto p = serial::open_posix_port(path, s);
    if (!p) ADD_FAILURE() << "open failed: " << p.error().description;
    return p ? std::move(p.value()) : nullptr;
}

// The vector holds every value from 0 to 255 in order, so a round trip shows that raw mode neither
// drops, maps nor adds any byte value.
Bytes all_byte_values() {
    Bytes b(256);
    for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// Loops until n bytes have arrived or three real seconds have passed. TimedOut reads are simply
// retried and any other error stops the loop, so a short result shows up as a mismatch in the
// caller's comparison.
Bytes read_all(serial::Port& port, std::size_t n) {
    Bytes out;
    std::uint8_t buf[1024];
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        auto r = port.read(buf);
        if (r) out.insert(out.end(), buf, buf + r.value());
        else if (r.error().kind != PortError::Kind::TimedOut) break;
    }
    return out;
}

}  // namespace

// The 256 values go out and are flushed, and the master must receive exactly them with nothing
// more for 50 ms. Then the master sends them back, and the port must read them unchanged.
TEST(PosixPort, RawModePassesEveryByteValueBothWays) {
    Pty pty;
    auto port = open_ok(pty.path());
    ASSERT_TRUE(port);
    const Bytes values = all_byte_values();

    auto w = port->write(values);
    ASSERT_TRUE(w) << w.error().description;
    EXPECT_EQ(w.value(), 256u);
    EXPECT_TRUE(port->flush());
    EXPECT_EQ(pty.receive(256), values);
    EXPECT_TRUE(pty.drain(50ms).empty()) << "no byte added on the way out (no CR/LF mapping)";

    pty.send(values);
    EXPECT_EQ(read_all(*port, 256), values);
}

// A port opened with default settings reports 9600 baud, 8 data bits, no parity, 1 stop bit and no
// flow control. The termios read on the slave confirms raw mode: no canonical input, echo,
// signals, output processing or CR/LF translation, with the receiver enabled and modem lines
// ignored.
TEST(PosixPort, LineSettingsReadBackAs9600EightNoneOneWithoutFlowControl) {
    Pty pty;
    auto port = open_ok(pty.path());
    ASSERT_TRUE(port);

    auto s = port->settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s.value().baud_rate, 9600u);
    EXPECT_EQ(s.value().data_bits, 8);
    EXPECT_EQ(s.value().parity, serial::Parity::None);
    EXPECT_EQ(s.value().stop_bits, 1);
    EXPECT_EQ(s.value().flow_control, serial::FlowControl::None);

    // The same, seen from another descriptor of the terminal.
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B9600);
    EXPECT_EQ(::cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
}

// A second open of the path fails as Busy while the first port is open. The duplicate can read
// sent bytes, but after the original is reset, bytes_waiting on the duplicate fails and the path
// can be opened again.
TEST(PosixPort, IsExclusiveUntilClosedAndDuplicatesEndWithTheOriginal) {
    Pty pty;
    auto port = open_ok(pty.path());
    ASSERT_TRUE(port);

    auto second = serial::open_posix_port(pty.path(), {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, PortError::Kind::Busy);

    auto dup = port->duplicate();
    ASSERT_TRUE(dup);
    pty.send({7, 8, 9});
    // Polls until the duplicate reports all three bytes queued, because the master's write reaches
    // the slave side asynchronously.
    ASSERT_TRUE(eventually([&] {
        auto n = dup.value()->bytes_waiting();
        return n && n.value() == 3;
    }));
    EXPECT_EQ(read_all(*dup.value(), 3), (Bytes{7, 8, 9}));

    // Closing the original releases the port at once, though the duplicate is still open.
    port.reset();
    auto waiting = dup.value()->bytes_waiting();
    EXPECT_FALSE(waiting);
    auto again = serial::open_posix_port(pty.path(), {});
    EXPECT_TRUE(again) << (again ? "" : again.error().description);
}

// With a 100 ms time-out and nothing sent, read must fail as TimedOut after at least 90 ms and
// well under a second, not return zero bytes.
TEST(PosixPort, ReadWithNothingThereTimesOut) {
    Pty pty;
    serial::PortSettings s;
    s.timeout = 100ms;
    auto port = open_ok(pty.path(), s);
    ASSERT_TRUE(port);
    std::uint8_t buf[16];
    const auto t0 = std::chrono::steady_clock::now();
    auto r = port->read(buf);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PortError::Kind::TimedOut);
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 1000ms);
}

// Writing 1048576 bytes to a master that never reads fills the queue. The write must fail as
// TimedOut after about the default 1000 ms, with a description that says how many of the 1048576
// bytes were sent.
TEST(PosixPort, FullOutputQueueFailsTheWriteWithinTheTimeOutInsteadOfAShortCount) {
    Pty pty;  // the device never reads
    auto port = open_ok(pty.path());  // the link's 1000 ms
    ASSERT_TRUE(port);
    const Bytes big(1 << 20, 0x55);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = port->write(big);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r) << "a write that could not send every byte reported " << r.value();
    EXPECT_EQ(r.error().kind, PortError::Kind::TimedOut);
    EXPECT_NE(r.error().description.find("of 1048576 bytes sent"), std::string::npos) << r.error().description;
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 5000ms);  // the time-out plus scheduling on a loaded sanitizer run
}

TEST(PosixPort, WriteLargerThanTheQueueCompletesWhileTheDeviceReads) {
    Pty pty;
    auto port = open_ok(pty.path());
    ASSERT_TRUE(port);
    // Each byte is i*31+7 cut to 8 bits; index 1 gives 38 and index 9 gives 286 - 256 = 30. The
    // pattern varies, so lost or reordered chunks change the compared content.
    Bytes big(60000);  // four times the pseudo-terminal's queue
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + 7);
    Bytes got;
    // The device thread keeps draining the master while write blocks. Joining before the checks
    // makes sure got is complete.
    std::thread device([&] { got = pty.receive(big.size(), 5000ms); });
    auto r = port->write(big);
    device.join();
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r.value(), big.size());
    EXPECT_EQ(got, big);
}

// Closing the master hangs up the slave. bytes_waiting, which succeeded before, now fails with a
// non-empty description, and a one-byte write fails too.
TEST(PosixPort, UnpluggedDeviceFailsThePollForWaitingBytes) {
    auto pty = std::make_unique<Pty>();
    auto port = open_ok(pty->path());
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->bytes_waiting());
    pty->unplug();
    auto n = port->bytes_waiting();
    ASSERT_FALSE(n);
    EXPECT_FALSE(n.error().description.empty());
    EXPECT_FALSE(port->write(Bytes{1}));
}

// A missing path maps to NoDevice, with the path named in the description. /dev/null exists but is
// not a terminal, so it maps to InvalidInput.
TEST(PosixPort, OpenFailuresCarryADescription) {
    auto missing = serial::open_posix_port("/nonexistent/ttyUSB9", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PortError::Kind::NoDevice);
    EXPECT_NE(missing.error().description.find("/nonexistent/ttyUSB9"), std::string::npos);

    auto not_tty = serial::open_posix_port("/dev/null", {});
    ASSERT_FALSE(not_tty);
    EXPECT_EQ(not_tty.error().kind, PortError::Kind::InvalidInput);
}
