// Raw input over Linux hidraw nodes. Each readable /dev/hidraw* node is one device; its
// report descriptor stands in for the platform's preparsed data, and its name is made in the
// platform's device-interface form so stored bindings keep their shape (hidraw_node.h).
// Reports without report IDs get a 0 byte in front, as the platform delivers them.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "platform/errno_error.h"
#include "platform/input/hid_report_descriptor.h"
#include "platform/input/hidraw_node.h"
#include "platform/input/raw_hid.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

std::vector<uint8_t> MakeRawHidInput(uintptr_t device, uint32_t report_size,
                                     const std::vector<std::vector<uint8_t>>& reports) {
  std::vector<uint8_t> out(kRawHidPrefixSize + static_cast<size_t>(report_size) * reports.size());
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  put32(0, kRimTypeHid);
  put32(4, static_cast<uint32_t>(out.size()));
  uint64_t handle = device;
  std::memcpy(out.data() + 8, &handle, 8);
  put32(24, report_size);
  put32(28, static_cast<uint32_t>(reports.size()));
  for (size_t k = 0; k < reports.size(); ++k) {
    std::copy_n(reports[k].begin(), std::min<size_t>(reports[k].size(), report_size),
                out.begin() + static_cast<std::ptrdiff_t>(kRawHidPrefixSize + k * report_size));
  }
  return out;
}

namespace {

namespace fs = std::filesystem;

struct Node {
  std::string dev;   // /dev/hidrawN
  UniqueFd fd;
  std::string path;  // the platform-style interface name
  std::string product;
  std::shared_ptr<const HidReportDescriptor> descriptor;
};

// The HID device's sysfs name, "0003:046D:C215.0005".
std::string KernelName(const std::string& dev_name) {
  std::error_code ec;
  fs::path target = fs::read_symlink(fs::path("/sys/class/hidraw") / dev_name / "device", ec);
  return ec ? dev_name : target.filename().string();
}

// A string the node gives through ioctl request(len); empty when it gives none.
std::string NodeString(int fd, unsigned long request) {
  char buf[256] = {};
  if (::ioctl(fd, request, buf) < 0) return "";
  buf[sizeof buf - 1] = 0;
  return buf;
}

class HidrawBackend final : public RawInputBackend {
 public:
  ~HidrawBackend() override { Close(); }

  base::Error Open() override {
    quit_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!quit_) return ErrnoError("eventfd", errno);
    notify_ = UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!notify_) return ErrnoError("inotify_init1", errno);
    if (::inotify_add_watch(notify_.get(), "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
      return ErrnoError("watch /dev", errno);
    }
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/dev", ec)) {
      const std::string name = e.path().filename();
      if (name.starts_with("hidraw")) OpenNode(name);
    }
    return {};
  }

  std::optional<std::vector<RawInputDeviceEntry>> DeviceList() override {
    std::vector<RawInputDeviceEntry> out;
    for (const auto& [handle, _] : nodes_) out.push_back(RawInputDeviceEntry{handle, kRimTypeHid});
    return out;
  }

  std::optional<std::string> DeviceName(uintptr_t handle) override {
    auto it = nodes_.find(handle);
    if (it == nodes_.end()) return std::nullopt;
    return it->second.path;
  }

  std::shared_ptr<const HidPreparsedData> PreparsedData(uintptr_t handle) override {
    auto it = nodes_.find(handle);
    return it == nodes_.end() ? nullptr : it->second.descriptor;
  }

  std::optional<std::string> ProductString(const std::string& path) override {
    for (const auto& [_, n] : nodes_) {
      if (n.path == path) return n.product.empty() ? std::nullopt : std::optional(n.product);
    }
    return std::nullopt;
  }

  RawInputMessage NextMessage() override {
    while (pending_.empty()) {
      if (!quit_) return RawInputMessage{};
      std::vector<pollfd> fds{{quit_.get(), POLLIN, 0}, {notify_.get(), POLLIN, 0}};
      std::vector<uintptr_t> handles;
      for (const auto& [handle, n] : nodes_) {
        fds.push_back({n.fd.get(), POLLIN, 0});
        handles.push_back(handle);
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return RawInputMessage{};
      }
      if (fds[0].revents) return RawInputMessage{};
      if (fds[1].revents & POLLIN) ReadNotifications();
      for (size_t k = 2; k < fds.size(); ++k) {
        if (fds[k].revents) ReadReport(handles[k - 2], fds[k].revents);
      }
    }
    RawInputMessage m = std::move(pending_.front());
    pending_.pop_front();
    return m;
  }

  void PostQuit() override {
    if (!quit_) return;
    uint64_t one = 1;
    (void)!::write(quit_.get(), &one, sizeof one);
  }

  void Close() override { nodes_.clear(); }

 private:
  void OpenNode(const std::string& name) {
    const std::string dev = "/dev/" + name;
    for (const auto& [_, n] : nodes_) {
      if (n.dev == dev) return;
    }
    UniqueFd fd(::open(dev.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return;  // not readable (yet): udev may grant access later
    hidraw_devinfo info{};
    int size = 0;
    if (::ioctl(fd.get(), HIDIOCGRAWINFO, &info) < 0 || ::ioctl(fd.get(), HIDIOCGRDESCSIZE, &size) < 0) return;
    hidraw_report_descriptor rd{};
    rd.size = static_cast<uint32_t>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
    if (::ioctl(fd.get(), HIDIOCGRDESC, &rd) < 0) return;
    HidrawNodeInfo node;
    node.bus = info.bustype;
    node.vendor = static_cast<uint16_t>(info.vendor);
    node.product = static_cast<uint16_t>(info.product);
    node.serial = NodeString(fd.get(), HIDIOCGRAWUNIQ(255));
    node.phys = NodeString(fd.get(), HIDIOCGRAWPHYS(255));
    node.kernel_name = KernelName(name);
    node.descriptor.assign(rd.value, rd.value + rd.size);
    base::Result<HidrawDevice> device = DescribeHidrawNode(node);
    if (!device) {
      // This device only: the others, and the reader, carry on.
      base::Logf("[RawInput] device_refused dev={} err={}", base::Quote(dev),
                 base::Quote(device.error().Message()));
      return;
    }
    std::string product = NodeString(fd.get(), HIDIOCGRAWNAME(255));
    Node n{dev, std::move(fd), std::move(device->path), std::move(product),
           std::move(device->descriptor)};
    const uintptr_t handle = next_handle_++;
    nodes_.emplace(handle, std::move(n));
    pending_.push_back(RawInputMessage{RawInputMessage::Kind::kArrival, handle, {}});
  }

  void Remove(uintptr_t handle) {
    if (nodes_.erase(handle)) pending_.push_back(RawInputMessage{RawInputMessage::Kind::kRemoval, handle, {}});
  }

  void ReadNotifications() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(notify_.get(), buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        std::string name = ev->len ? ev->name : "";
        if (!name.starts_with("hidraw")) continue;
        if (ev->mask & (IN_CREATE | IN_ATTRIB)) OpenNode(name);
        if (ev->mask & IN_DELETE) {
          for (const auto& [handle, node] : nodes_) {
            if (node.dev == "/dev/" + name) {
              Remove(handle);
              break;
            }
          }
        }
      }
    }
  }

  void ReadReport(uintptr_t handle, short revents) {
    auto it = nodes_.find(handle);
    if (it == nodes_.end()) return;
    uint8_t buf[4097];
    const bool ids = it->second.descriptor->UsesReportIDs();
    ssize_t n = ::read(it->second.fd.get(), ids ? buf : buf + 1, ids ? sizeof buf : sizeof buf - 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0 || (revents & (POLLHUP | POLLERR))) {
      Remove(handle);
      return;
    }
    buf[0] = ids ? buf[0] : 0;
    const size_t size = static_cast<size_t>(n) + (ids ? 0 : 1);
    pending_.push_back(RawInputMessage{RawInputMessage::Kind::kInput, 0,
                                       MakeRawHidInput(handle, static_cast<uint32_t>(size),
                                                       {std::vector<uint8_t>(buf, buf + size)})});
  }

  UniqueFd quit_;
  UniqueFd notify_;
  std::map<uintptr_t, Node> nodes_;
  std::deque<RawInputMessage> pending_;
  uintptr_t next_handle_ = 0x100;
};

}  // namespace

std::unique_ptr<RawInputBackend> NewHidrawBackend() { return std::make_unique<HidrawBackend>(); }

}  // namespace ombrel::platform
