#include "engine/resolver/sealed/device_id.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <unistd.h>

#include <climits>

#include "base/crypto/sha256.h"

namespace ombrel::resolver {

OSDeviceIDProvider::OSDeviceIDProvider(platform::MachineIDSource source)
    : source_(source ? std::move(source) : platform::MachineIDSource(platform::SystemMachineID)) {}

base::Result<std::string> OSDeviceIDProvider::MachineID() {
  auto id = platform::AppSpecificMachineID(kMachineIDLabel, source_);
  if (id) return id;
  return fallbackMachineID();
}

std::string firstNonLoopbackMAC() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string out;
  for (struct ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
    if (i->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen == 0) continue;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int b = 0; b < ll->sll_halen && b < 8; ++b) {
      if (b) out += ':';
      out += kHex[ll->sll_addr[b] >> 4];
      out += kHex[ll->sll_addr[b] & 0xF];
    }
    break;
  }
  ::freeifaddrs(list);
  return out;
}

std::string fallbackMachineID() {
  char host[HOST_NAME_MAX + 1] = {};
  std::string name;
  if (::gethostname(host, sizeof host - 1) == 0) name = host;
  return base::Sha256Hex(name + firstNonLoopbackMAC());
}

}  // namespace ombrel::resolver
