// Test support: a throwaway certificate authority and server certificates, made at test time with
// the openssl tool in a folder the test owns, so nothing private is ever committed. Workers trust
// the authority through SSL_CERT_FILE (certificate()) or SSL_CERT_DIR (folder()). Header-only, so
// the desktop's functional tests can use it as well.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The full path of a program on PATH, or empty.
inline std::filesystem::path program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  for (const char* folder : {"/usr/sbin", "/usr/bin"}) {
    const auto candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

class TestAuthority {
 public:
  struct ServerFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };

  // Makes the authority "CN=<name>" in `folder`; ok() tells whether that worked.
  TestAuthority(std::filesystem::path folder, std::string name)
      : folder_(std::move(folder)), stem_(file_stem(name)) {
    std::filesystem::create_directories(folder_);
    ok_ = run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
              quoted(key_file()) + " -out " + quoted(certificate()) + " -days 2 -subj " +
              quoted("/CN=" + name) +
              " -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=critical,keyCertSign,cRLSign") &&
          run("rehash " + quoted(folder_));
  }

  bool ok() const { return ok_; }
  // What the openssl tool printed, for the message of a failed test.
  std::string log() const {
    std::ifstream in(folder_ / "openssl.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path certificate() const { return folder_ / (stem_ + ".pem"); }

  // A server certificate signed by this authority for `names` ("DNS:host" or "IP:address"),
  // valid for `days` from now; a negative number gives one whose validity has already ended.
  ServerFiles issue(const std::string& file_name, const std::vector<std::string>& names,
                    int days = 2) const {
    const auto base = folder_ / "servers" / file_name;
    std::filesystem::create_directories(base.parent_path());
    ServerFiles files{base.string() + ".pem", base.string() + ".key"};
    std::string alternative_names;
    for (const auto& name : names) {
      alternative_names += (alternative_names.empty() ? "" : ",") + name;
    }
    {
      std::ofstream extensions(base.string() + ".ext");
      extensions << "subjectAltName=" << alternative_names << "\nbasicConstraints=CA:FALSE\n"
                 << "extendedKeyUsage=serverAuth\n";
    }
    const std::string first =
        names.empty() ? "server" : names.front().substr(names.front().find(':') + 1);
    const bool made =
        run("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + quoted(files.key) +
            " -out " + quoted(base.string() + ".csr") + " -subj " + quoted("/CN=" + first)) &&
        run("x509 -req -in " + quoted(base.string() + ".csr") + " -CA " + quoted(certificate()) +
            " -CAkey " + quoted(key_file()) + " -CAcreateserial -CAserial " +
            quoted(folder_ / "servers" / "serial") + " -out " + quoted(files.certificate) +
            " -days " + std::to_string(days) + " -extfile " + quoted(base.string() + ".ext"));
    if (!made) return {};
    return files;
  }

 private:
  static std::string file_stem(const std::string& name) {
    std::string stem;
    for (char c : name) stem.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
    return stem;
  }
  static std::string quoted(const std::filesystem::path& path) { return quoted(path.string()); }
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out.push_back(c);
      }
    }
    return out + "'";
  }
  std::filesystem::path key_file() const { return folder_ / (stem_ + ".key"); }
  bool run(const std::string& arguments) const {
    const auto openssl = program_on_path("openssl");
    if (openssl.empty()) return false;
    const std::string command =
        quoted(openssl) + " " + arguments + " >>" + quoted(folder_ / "openssl.log") + " 2>&1";
    return std::system(command.c_str()) == 0;
  }

  std::filesystem::path folder_;
  std::string stem_;
  bool ok_ = false;
};
