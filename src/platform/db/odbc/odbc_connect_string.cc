// The OLE DB to ODBC keyword mapping. The table below is the whole mapping: a keyword of the
// caller's string that is not in it and is not one of the known OLE DB keywords without an ODBC
// meaning is passed over, as the OLE DB providers pass over what they do not know.
#include "platform/db/odbc/odbc_connect_string.h"

#include <cctype>
#include <cstdlib>

#include "orvo/object.h"
#include "platform/db/odbc/odbc_errors.h"

namespace orvo::db::odbc {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool IsTrue(std::string_view v) {
  std::string l = Lower(Trim(v));
  return l == "true" || l == "yes" || l == "sspi" || l == "1";
}

// A whole number of 0..max written in decimal; nothing otherwise.
std::optional<int> ReadNumber(std::string_view text, int max) {
  std::string t = Trim(text);
  if (t.empty() || t.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

[[noreturn]] void RaiseBadNumber(std::string_view key) {
  // The text is translated, the keyword is not.
  RaiseProviderError("08001", "~$~" + std::string(kMsgBadNumber) + "^|^" + std::string(key));
}

struct Server {
  std::string host;
  std::optional<int> port;
  std::string instance;
};

// "host", "host,port", "host\instance", with an optional "tcp:" in front; "(local)" and "."
// stand for this machine.
Server ParseServer(std::string_view text) {
  std::string t = Trim(text);
  if (StartsWith(Lower(t), "tcp:")) t = Trim(std::string_view(t).substr(4));
  Server s;
  std::string_view rest = t;
  if (size_t comma = rest.find(','); comma != std::string_view::npos) {
    s.port = ReadNumber(rest.substr(comma + 1), 65535);
    if (!s.port || *s.port == 0) RaiseBadNumber("Data Source");
    rest = rest.substr(0, comma);
  }
  if (size_t slash = rest.find('\\'); slash != std::string_view::npos) {
    s.instance = Trim(rest.substr(slash + 1));
    rest = rest.substr(0, slash);
  }
  s.host = Trim(rest);
  std::string lower = Lower(s.host);
  if (lower == "(local)" || lower == "." || lower == "(localhost)") s.host = "127.0.0.1";
  return s;
}

bool IsFreeTds(std::string_view driver) {
  return Lower(driver).find("freetds") != std::string::npos ||
         Lower(driver).find("tdsodbc") != std::string::npos;
}

// Keywords of the caller's string, grouped by what becomes of them.
enum class Target {
  kServer,
  kDatabase,
  kUser,
  kPassword,
  kTimeout,
  kApp,
  kWorkstation,
  kLanguage,
  kEncrypt,
  kTrustCert,
  kMars,
  kIntent,
  kTdsVersion,
  kIntegrated,
  kTrusted,
  kIgnored
};

struct Keyword {
  const char* name;  // lower case
  Target target;
};

constexpr Keyword kKeywords[] = {
    {"data source", Target::kServer},
    {"server", Target::kServer},
    {"address", Target::kServer},
    {"addr", Target::kServer},
    {"network address", Target::kServer},
    {"initial catalog", Target::kDatabase},
    {"database", Target::kDatabase},
    {"user id", Target::kUser},
    {"uid", Target::kUser},
    {"user", Target::kUser},
    {"password", Target::kPassword},
    {"pwd", Target::kPassword},
    {"connect timeout", Target::kTimeout},
    {"connection timeout", Target::kTimeout},
    {"timeout", Target::kTimeout},
    {"application name", Target::kApp},
    {"app", Target::kApp},
    {"workstation id", Target::kWorkstation},
    {"wsid", Target::kWorkstation},
    {"current language", Target::kLanguage},
    {"language", Target::kLanguage},
    {"encrypt", Target::kEncrypt},
    {"use encryption for data", Target::kEncrypt},
    {"trustservercertificate", Target::kTrustCert},
    {"trust server certificate", Target::kTrustCert},
    {"multipleactiveresultsets", Target::kMars},
    {"mars connection", Target::kMars},
    {"applicationintent", Target::kIntent},
    {"application intent", Target::kIntent},
    {"tds_version", Target::kTdsVersion},
    {"integrated security", Target::kIntegrated},
    {"trusted_connection", Target::kTrusted},
    // OLE DB keywords that have no meaning for an ODBC connection.
    {"provider", Target::kIgnored},
    {"persist security info", Target::kIgnored},
    {"auto translate", Target::kIgnored},
    {"packet size", Target::kIgnored},
    {"use procedure for prepare", Target::kIgnored},
    {"ole db services", Target::kIgnored},
    {"locale identifier", Target::kIgnored},
    {"network library", Target::kIgnored},
    {"network", Target::kIgnored},
    {"failover partner", Target::kIgnored},
    {"datatypecompatibility", Target::kIgnored},
    {"mode", Target::kIgnored},
};

Target Classify(std::string_view key) {
  std::string l = Lower(Trim(key));
  for (const Keyword& k : kKeywords) {
    if (l == k.name) return k.target;
  }
  return Target::kIgnored;
}

void Append(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ';';
  out += BracedPair(key, value);
}

bool NeedsBraces(std::string_view v) {
  if (v.empty()) return false;
  if (std::isspace(static_cast<unsigned char>(v.front())) ||
      std::isspace(static_cast<unsigned char>(v.back())))
    return true;
  return v.find_first_of(";{}=") != std::string_view::npos;
}

}  // namespace

std::optional<ProviderKind> ClassifyProvider(std::string_view p) {
  if (StartsWith(p, "sqloledb") || StartsWith(p, "sqlncli") || StartsWith(p, "msoledbsql"))
    return ProviderKind::kSqlServer;
  if (StartsWith(p, "msdasql")) return ProviderKind::kPassThrough;
  return std::nullopt;
}

std::string BracedPair(std::string_view key, std::string_view value) {
  std::string out(key);
  out += "={";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string ConfiguredDriver() {
  const char* v = std::getenv(kDriverVariable);
  if (v == nullptr || Trim(v).empty()) return kDefaultDriver;
  return Trim(v);
}

namespace {

// What an OLE DB string for SQL Server says, read and checked; later duplicates replace earlier
// values, as in the caller's string itself.
struct SqlServerKeys {
  Server server;
  std::string uid;
  std::optional<std::string> database, pwd, app, wsid, language, encrypt, trust, mars, intent,
      tds_version;
  std::optional<int> timeout;
};

// Reads the keys of `cs`; `user` and `password`, when not empty, take the place of the string's.
// Raises the provider's error for a bad number, integrated security, no server or no login.
SqlServerKeys ReadSqlServerKeys(const ConnectionString& cs, std::string_view user,
                                std::string_view password) {
  SqlServerKeys k;
  std::optional<std::string> server, uid;
  for (const auto& [key, value] : cs.pairs()) {
    switch (Classify(key)) {
      case Target::kServer:
        server = value;
        break;
      case Target::kDatabase:
        k.database = value;
        break;
      case Target::kUser:
        uid = value;
        break;
      case Target::kPassword:
        k.pwd = value;
        break;
      case Target::kTimeout:
        k.timeout = ReadNumber(value, 1000000);
        if (!k.timeout) RaiseBadNumber(key);
        break;
      case Target::kApp:
        k.app = value;
        break;
      case Target::kWorkstation:
        k.wsid = value;
        break;
      case Target::kLanguage:
        k.language = value;
        break;
      case Target::kEncrypt:
        k.encrypt = value;
        break;
      case Target::kTrustCert:
        k.trust = value;
        break;
      case Target::kMars:
        k.mars = value;
        break;
      case Target::kIntent:
        k.intent = value;
        break;
      case Target::kTdsVersion:
        k.tds_version = value;
        break;
      case Target::kIntegrated:
        if (IsTrue(value)) RaiseProviderError("28000", kMsgIntegratedSecurity);
        break;
      case Target::kTrusted:
        if (IsTrue(value)) RaiseProviderError("28000", kMsgIntegratedSecurity);
        break;
      case Target::kIgnored:
        break;
    }
  }
  if (!user.empty()) uid = std::string(user);
  if (!password.empty()) k.pwd = std::string(password);
  if (!server || Trim(*server).empty()) RaiseProviderError("08001", kMsgNoServer);
  // Without a login the driver would try the operating system's login, which cannot work here.
  if (!uid || uid->empty()) RaiseProviderError("28000", kMsgNoUser);
  k.server = ParseServer(*server);
  if (k.server.host.empty()) RaiseProviderError("08001", kMsgNoServer);
  k.uid = *uid;
  return k;
}

// The driver's own string for the keys: FreeTDS names the port and the TDS version apart; any
// other driver takes "host\instance,port".
OdbcTarget RenderForDriver(const SqlServerKeys& k, std::string_view driver) {
  const Server& s = k.server;
  const bool freetds = IsFreeTds(driver);
  // FreeTDS ends a braced value at the first "};" (or at the end of the string, where it keeps
  // the brace) and takes "}}" as two braces: its values are braced without doubling, and the
  // string ends with ";".
  auto Append = [freetds](std::string& out, std::string_view key, std::string_view value) {
    if (!freetds) return odbc::Append(out, key, value);
    if (value.find("};") != std::string_view::npos) {
      RaiseProviderError("08001", std::string(kMsgValueNotForFreeTds) + std::string(key));
    }
    if (!out.empty()) out += ';';
    out += std::string(key) + "={" + std::string(value) + "}";
  };
  OdbcTarget t;
  t.sql_server = true;
  t.freetds = freetds;
  t.address = {s.host, s.port, s.instance};
  t.login_timeout = k.timeout;
  // UTF-16 for every driver: FreeTDS reads a narrow connection string as Latin-1 whatever its
  // ClientCharset says, so a password outside ASCII would not reach the server as written.
  t.text_mode = TextMode::kUtf16;
  std::string& out = t.odbc;
  Append(out, "Driver", driver);
  // Before the login's values: FreeTDS converts each value with the character set it knows when
  // it reads the value.
  if (freetds) Append(out, "ClientCharset", "UTF-8");
  if (freetds) {
    Append(out, "Server", s.instance.empty() ? s.host : s.host + "\\" + s.instance);
    if (s.port) Append(out, "Port", std::to_string(*s.port));
    Append(out, "TDS_Version", k.tds_version.value_or(kDefaultTdsVersion));
  } else {
    std::string spec = s.host;
    if (!s.instance.empty()) spec += "\\" + s.instance;
    if (s.port) spec += "," + std::to_string(*s.port);
    Append(out, "Server", spec);
  }
  if (k.database) Append(out, "Database", *k.database);
  Append(out, "UID", k.uid);
  if (k.pwd) Append(out, "PWD", *k.pwd);
  if (k.app) Append(out, "APP", *k.app);
  if (k.wsid) Append(out, "WSID", *k.wsid);
  if (k.language) Append(out, "Language", *k.language);
  if (k.encrypt) {
    if (freetds) {
      Append(out, "Encryption", IsTrue(*k.encrypt) ? "require" : "off");
    } else {
      Append(out, "Encrypt", IsTrue(*k.encrypt) ? "yes" : "no");
    }
  }
  if (k.trust && !freetds) Append(out, "TrustServerCertificate", IsTrue(*k.trust) ? "yes" : "no");
  if (k.mars) Append(out, "MARS_Connection", IsTrue(*k.mars) ? "yes" : "no");
  if (k.intent) Append(out, "ApplicationIntent", *k.intent);
  if (freetds) out += ';';
  return t;
}

}  // namespace

OdbcTarget MapSqlServer(const ConnectionString& cs, std::string_view driver, std::string_view user,
                        std::string_view password) {
  return RenderForDriver(ReadSqlServerKeys(cs, user, password), driver);
}

OdbcTarget MapPassThrough(const ConnectionString& cs, std::string_view user,
                          std::string_view password) {
  OdbcTarget t;
  const char* wide = std::getenv("ORVO_ODBC_WIDE");
  t.text_mode =
      (wide != nullptr && std::string_view(wide) == "1") ? TextMode::kUtf16 : TextMode::kUtf8;
  bool user_done = false, password_done = false;
  for (const auto& [key, value] : cs.pairs()) {
    std::string l = Lower(Trim(key));
    if (l == "provider") continue;
    std::string v = value;
    if (l == "uid" && !user.empty()) {
      v = std::string(user);
      user_done = true;
    } else if (l == "pwd" && !password.empty()) {
      v = std::string(password);
      password_done = true;
    }
    if (NeedsBraces(v)) {
      Append(t.odbc, key, v);
    } else {
      if (!t.odbc.empty()) t.odbc += ';';
      t.odbc += key + "=" + v;
    }
  }
  if (!user.empty() && !user_done) Append(t.odbc, "UID", user);
  if (!password.empty() && !password_done) Append(t.odbc, "PWD", password);
  return t;
}

std::vector<std::pair<std::string, std::string>> SplitOdbcString(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string key = Trim(text.substr(i, eq - i));
    i = eq + 1;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string value;
    if (i < text.size() && text[i] == '{') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += text[i++];
      }
      while (i < text.size() && text[i] != ';') ++i;
    } else {
      size_t semi = text.find(';', i);
      if (semi == std::string_view::npos) semi = text.size();
      value = Trim(text.substr(i, semi - i));
      i = semi;
    }
    if (i < text.size() && text[i] == ';') ++i;
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> SplitFreeTdsString(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string key(text.substr(i, eq - i));
    size_t end;
    std::string value;
    if (eq + 1 < text.size() && text[eq + 1] == '{') {
      end = text.find("};", eq + 2);
      value = std::string(text.substr(
          eq + 2, end == std::string_view::npos ? std::string_view::npos : end - eq - 2));
      end = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      end = std::min(text.find(';', eq + 1), text.size());
      value = std::string(text.substr(eq + 1, end - eq - 1));
    }
    out.emplace_back(std::move(key), std::move(value));
    i = end + 1;
  }
  return out;
}

}  // namespace orvo::db::odbc
