// A stand-in table-light controller on a pseudo-terminal, for the desktop tests and benchmarks.
//
//   qebo-device-sim --tty-class-dir DIR --dev-dir DIR [--name ttyQEBO0]
//
// It lays out DIR entries the way the port lister reads a real UART (a tty class entry with a
// `device` link and a non-zero `type`, a device node link to the pseudo-terminal) and then
// talks line by line:
//   stdout  "READY <name>"                      the port is plugged in
//           "RX <unix-micros> <hex bytes>"      a chunk the program wrote to the device
//           "TX <unix-micros> <hex bytes>"      an answer the device wrote back
//           "UNPLUGGED"
//           "OK <command>"                      a command from stdin has taken effect
//   stdin   "answer"      answer every chunk with its bytes (default)
//           "answer HEX"  answer every chunk with these bytes
//           "split HEX HEX"  answer every chunk in two writes, 2 ms apart
//           "silent"      answer nothing
//           "send HEX"    write these bytes now
//           "unplug"      close the device side and remove the entries
//           "plug"        a new pseudo-terminal under the same name
//           "quit"
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

long long unix_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

Bytes parse_hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

struct Device {
    fs::path class_dir, dev_dir;
    std::string name;
    int master = -1;
    int slave = -1;  // held open so the line does not hang up between opens of the program

    bool plug() {
        char path[256];
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return false;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fs::create_directories(class_dir / name / "device");
        std::ofstream(class_dir / name / "type") << "4\n";
        fs::create_directories(dev_dir);
        std::error_code ec;
        fs::remove(dev_dir / name, ec);
        fs::create_symlink(path, dev_dir / name);
        std::cout << "READY " << name << std::endl;
        return true;
    }

    void unplug() {
        std::error_code ec;
        fs::remove_all(class_dir / name, ec);
        fs::remove(dev_dir / name, ec);
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
        master = slave = -1;
        std::cout << "UNPLUGGED" << std::endl;
    }

    void write_all(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size() && master >= 0) {
            ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
        std::cout << "TX " << unix_micros() << ' ' << hex(bytes) << std::endl;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Device dev;
    dev.name = "ttyQEBO0";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--tty-class-dir") dev.class_dir = argv[i + 1];
        else if (key == "--dev-dir") dev.dev_dir = argv[i + 1];
        else if (key == "--name") dev.name = argv[i + 1];
    }
    if (dev.class_dir.empty() || dev.dev_dir.empty()) {
        std::cerr << "usage: qebo-device-sim --tty-class-dir DIR --dev-dir DIR [--name NAME]\n";
        return 2;
    }
    if (!dev.plug()) {
        std::perror("openpty");
        return 1;
    }

    enum class Mode { Echo, Fixed, Split, Silent } mode = Mode::Echo;
    Bytes fixed, second;
    std::string line_buf;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {dev.master, POLLIN, 0}};
        int nfds = dev.master >= 0 ? 2 : 1;
        if (poll(fds, nfds, 1000) < 0) continue;
        if (nfds == 2 && (fds[1].revents & POLLIN)) {
            unsigned char buf[4096];
            ssize_t n = ::read(dev.master, buf, sizeof buf);
            if (n > 0) {
                Bytes chunk(buf, buf + n);
                std::cout << "RX " << unix_micros() << ' ' << hex(chunk) << std::endl;
                switch (mode) {
                    case Mode::Echo: dev.write_all(chunk); break;
                    case Mode::Fixed: dev.write_all(fixed); break;
                    case Mode::Split:
                        dev.write_all(fixed);
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        dev.write_all(second);
                        break;
                    case Mode::Silent: break;
                }
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[1024];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;  // the test went away
            line_buf.append(buf, static_cast<size_t>(n));
            size_t at;
            while ((at = line_buf.find('\n')) != std::string::npos) {
                std::istringstream line(line_buf.substr(0, at));
                line_buf.erase(0, at + 1);
                std::string cmd, rest;
                line >> cmd;
                std::getline(line, rest);
                if (cmd == "answer") {
                    fixed = parse_hex(rest);
                    mode = fixed.empty() ? Mode::Echo : Mode::Fixed;
                } else if (cmd == "split") {
                    std::istringstream parts(rest);
                    std::string a, b;
                    parts >> a >> b;
                    fixed = parse_hex(a);
                    second = parse_hex(b);
                    mode = Mode::Split;
                } else if (cmd == "silent") {
                    mode = Mode::Silent;
                } else if (cmd == "send") {
                    dev.write_all(parse_hex(rest));
                } else if (cmd == "unplug") {
                    dev.unplug();
                } else if (cmd == "plug") {
                    if (dev.master < 0) dev.plug();
                } else if (cmd == "quit") {
                    dev.unplug();
                    return 0;
                }
                std::cout << "OK " << cmd << std::endl;
            }
        }
    }
    dev.unplug();
    return 0;
}
