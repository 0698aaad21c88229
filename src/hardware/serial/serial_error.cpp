/*
 * Puts a fixed per-kind prefix before the unchanged detail; a kind outside the switch returns the
 * bare detail.
 */
#include "hardware/serial/serial_error.hpp"

namespace serial {

std::string SerialError::text() const {
    switch (kind_) {
        case Kind::NotConnected:
            return "串口未连接: " + detail_;
        case Kind::Io:
            return "串口操作失败: " + detail_;
        case Kind::Device:
            return "串口设备错误: " + detail_;
    }
    return detail_;
}

}  // namespace serial
