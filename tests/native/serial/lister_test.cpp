// Which tty entries the lister counts as serial ports.
#include "support.hpp"

#include <gtest/gtest.h>

using namespace serial_test;

namespace {

// Lists the ports under the test's directories and returns only their names. A failed listing is
// recorded as a test failure and yields an empty vector, so the caller's comparison fails as well
// instead of crashing on value().
std::vector<std::string> listed(const TtyDirs& t) {
    auto l = serial::list_posix_ports(t.dirs());
    EXPECT_TRUE(l) << (l ? "" : l.error().description);
    std::vector<std::string> names;
    if (l)
        for (auto& p : l.value()) names.push_back(p.name);
    return names;
}

}  // namespace

// The expected result keeps two entries, ttyS2 and then ttyUSB0. ttyS0 is named in the console
// list. ttyAMA0 carries "Y" in its third attribute. ttyS1 differs from ttyS2 only by "0" in place
// of "4". tty1 has no device. ttyUSB1 points at a node that does not exist.
TEST(PortLister, KeepsOnlyPortsWithAUartThatAreNotTheConsole) {
    Pty usb, uart, console, console_attr, placeholder, no_device;
    TtyDirs t;
    t.set_console("tty0 ttyS0");
    t.add("ttyUSB0", usb.path());
    t.add("ttyS2", uart.path(), {"serial8250", "4", std::nullopt, true});
    t.add("ttyS0", console.path(), {"serial8250", "4", std::nullopt, true});
    t.add("ttyAMA0", console_attr.path(), {"uart-pl011", "83", "Y", true});
    t.add("ttyS1", placeholder.path(), {"serial8250", "0", std::nullopt, true});
    t.add("tty1", no_device.path(), {"", std::nullopt, std::nullopt, false});
    t.add("ttyUSB1", "/nonexistent/node");  // listed in the class but no device node
    EXPECT_EQ(listed(t), (std::vector<std::string>{t.node("ttyS2"), t.node("ttyUSB0")}));
}

TEST(PortLister, AnAttributeOtherThanYDoesNotMarkAConsole) {
    Pty a;
    TtyDirs t;
    // The same kind of entry as ttyAMA0 in the test above, but with "N" in the third attribute, so
    // it is kept.
    t.add("ttyS3", a.path(), {"serial8250", "4", "N", true});
    EXPECT_EQ(listed(t), (std::vector<std::string>{t.node("ttyS3")}));
}

TEST(PortLister, AMissingClassDirectoryIsAFailedListing) {
    auto l = serial::list_posix_ports({"/nonexistent/class/tty", "/dev"});
    ASSERT_FALSE(l);
    EXPECT_NE(l.error().description.find("/nonexistent/class/tty"), std::string::npos);
}

// On these machines the kernel console is a real serial port: the system's own listing must
// never offer it.
TEST(PortLister, TheSystemListingNeverHoldsTheKernelConsole) {
    // Each word in the active-console file becomes a /dev/ path so it can be compared with listed
    // names. If the file cannot be read, the set stays empty and every port passes.
    std::ifstream in("/sys/class/tty/console/active");
    std::set<std::string> consoles;
    for (std::string w; in >> w;) consoles.insert("/dev/" + w);
    // Empty directories select the machine's own default locations.
    auto l = serial::list_posix_ports({});
    ASSERT_TRUE(l) << l.error().description;
    for (auto& p : l.value()) EXPECT_EQ(consoles.count(p.name), 0u) << p.name;
}
