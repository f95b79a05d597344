// A client of the udisks2 service (GDBus): finds the block device whose file system is mounted at
// a mount point, unmounts that file system, ejects or powers off its drive. Talks to the system
// bus, or to the bus at an address given (tests run a mock service on a private bus). Each call
// blocks until udisks answers; authorisation prompts of the desktop are allowed. Thread-compatible:
// one Client per thread of use.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::platform::udisks {

// udisks' refusal while the file system is in use.
inline constexpr std::string_view kDeviceBusy = "org.freedesktop.UDisks2.Error.DeviceBusy";

struct Error {
  std::string name;     // the D-Bus error name, empty when the call failed on this side
  std::string message;  // the service's message without the remote-error prefix
};

struct Device {
  std::string block;  // object path of the block device
  std::string drive;  // object path of its drive; empty when it has none
  bool can_power_off = false;
};

class Client {
 public:
  // Connects to the system bus, or to `address`; the error text of GDBus otherwise.
  static std::expected<std::unique_ptr<Client>, std::string> connect(
      const std::optional<std::string>& address);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The block device whose file system lists `mount_point` among its mount points, else the one
  // with the device number `device_number` (makedev of the mount's major:minor); none if neither.
  std::expected<std::optional<Device>, Error> find(std::string_view mount_point, uint64_t device_number);

  std::optional<Error> unmount(const Device& device);
  std::optional<Error> eject(const Device& device);
  std::optional<Error> power_off(const Device& device);

 private:
  explicit Client(void* bus) : bus_(bus) {}
  void* bus_;  // GDBusConnection*, owned
};

}  // namespace tolvenar::platform::udisks
