// The bridge's start address, read by Qt's URL parser (the Windows build, without Qt, has
// bridge_address_windows.cpp).
#include "external_bridge/bridge.hpp"

#include <QUrl>

namespace corvane::external_bridge {

std::expected<std::string, std::string> bridge_page_address(std::string_view start_url) {
  const std::string not_a_url = "Стартовая ссылка моста должна быть корректным URL";
  QUrl u(QString::fromUtf8(start_url.data(), static_cast<qsizetype>(start_url.size())).trimmed(), QUrl::TolerantMode);
  if (!u.isValid() || u.isRelative() || u.scheme().isEmpty()) return std::unexpected(not_a_url);
  static const QStringList special = {"http", "https", "ws", "wss", "ftp"};
  // Schemes with an authority need a host; everything else about the address is the parser's.
  if (special.contains(u.scheme()) && u.host().isEmpty()) return std::unexpected(not_a_url);
  if (u.scheme() != "https") return std::unexpected("Мост можно открыть только по https-ссылке");
  if (u.port() == 443) u.setPort(-1);
  if (u.path().isEmpty()) u.setPath("/");
  return u.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace corvane::external_bridge
