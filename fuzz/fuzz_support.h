#pragma once

// What the fuzz targets share: a scratch folder for the files a target
// writes, and the rule for exceptions. The engine answers bad input with
// an orb::Exception (an EORBException with its code); any other exception
// is a fault and is left to escape, so the fuzzer stops on it.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace orb::fuzz {

// A folder of this process under the temporary folder, removed at exit.
inline const std::string& ScratchDir() {
  // Never freed: the exit handler below still needs it.
  static const std::string* dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "orb_fuzz_XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return new std::string(templ);
  }();
  return *dir;
}

inline std::string ScratchFile(const std::string& name) { return ScratchDir() + "/" + name; }

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::perror(path.c_str());
    std::abort();
  }
}

// The seed folder named by ORB_FUZZ_WRITE_SEEDS, or empty: a target that
// builds its seeds with the engine writes them there from its
// initialisation and exits.
inline std::string SeedOutputDir() {
  const char* dir = std::getenv("ORB_FUZZ_WRITE_SEEDS");
  return dir != nullptr ? std::string(dir) : std::string();
}

}  // namespace orb::fuzz
