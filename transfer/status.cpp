/*
 * Builds the JSON answers for a transfer's state and for the advertised address, and finds the
 * local IPv4 address by asking the kernel which source address it would use. A status with nothing
 * behind it takes the same to_json path as a real one, because the struct's defaults already
 * describe it.
 */
#include "transfer/status.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane::transfer {

Answer TransferStatus::to_json() const {
  Answer a = Answer::object();
  a["file_message_id"] = file_message_id;
  a["available"] = available;
  a["state"] = state;
  a["progress_percent"] = progress_percent;
  a["progress_bytes"] = progress_bytes;
  a["total_bytes"] = total_bytes;
  a["uploaded_bytes"] = uploaded_bytes;
  a["download_speed_mbps"] = download_speed_mbps;
  a["upload_speed_mbps"] = upload_speed_mbps;
  // An unset optional becomes null, so the key stays in the answer. The test is for presence, so
  // an id of 0 is still written as a number.
  a["torrent_id"] = torrent_id ? Answer(*torrent_id) : Answer(nullptr);
  a["info_hash"] = info_hash ? Answer(*info_hash) : Answer(nullptr);
  a["completed_path"] = completed_path ? Answer(*completed_path) : Answer(nullptr);
  return a;
}

TransferStatus missing_transfer_status(std::int64_t file_message_id) {
  TransferStatus s;
  s.file_message_id = file_message_id;
  return s;
}

Answer AdvertiseAddress::to_json() const {
  Answer a = Answer::object();
  a["ip"] = ip;
  a["port"] = port;
  return a;
}

std::string detect_local_ip() {
  // The probe's target is a setting; the default is a public resolver's address.
  const char* target = std::getenv("CORVANE_P2P_ROUTE_PROBE");
  // An unset and an empty variable both select the default. A host name would fail inet_pton below
  // and end in the fallback.
  std::string probe = target && *target ? target : "1.1.1.1";
  std::string fallback = "127.0.0.1";
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fallback;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  std::string out = fallback;
  // Connecting a datagram socket only makes the kernel choose a route, and with it the source
  // address that getsockname then reads.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::inet_pton(AF_INET, probe.c_str(), &to.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // An all-zero address means no source was chosen, so the loopback fallback stays.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != 0) {
      char buf[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf)) out = buf;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace corvane::transfer
