#include "init_db.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "generate.h"
#include "orvo/error.h"
#include "schema/data_file.h"

namespace orvo::cli {
namespace {

[[noreturn]] void Fail(std::string reason) {
  throw Error(errc::kInvalidProcedureCall, "orvo-priority", std::move(reason));
}

// Removes the temporary database and the engine's side files, whatever state they are in.
void RemoveTemporary(const std::string& tmp) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(tmp + suffix, ignored);
  }
}

// Moves tmp to path; without `replace` an existing path is never overwritten, also when it
// appears between the first check and this rename.
void MoveIntoPlace(const std::string& tmp, const std::string& path, bool replace) {
  if (replace) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      Fail("cannot move the new database to " + path + ": " + std::strerror(errno));
    }
    return;
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) Fail(path + " exists; give --force to replace it");
  if (errno != EINVAL && errno != ENOSYS) {
    Fail("cannot move the new database to " + path + ": " + std::strerror(errno));
  }
  // A file system without the no-replace rename: a hard link fails when the name is taken.
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) Fail(path + " exists; give --force to replace it");
    Fail("cannot move the new database to " + path + ": " + std::strerror(errno));
  }
  ::unlink(tmp.c_str());
}

}  // namespace

void InitDb(const InitDbOptions& options) {
  const std::string& path = options.path;
  std::error_code ec;
  if (!options.force && std::filesystem::exists(path, ec)) {
    Fail(path + " exists; give --force to replace it");
  }
  if (std::filesystem::is_directory(path, ec)) Fail(path + " is a directory");

  std::string data_text;
  if (options.data_file) {
    std::ifstream in(*options.data_file, std::ios::binary);
    if (!in) Fail("cannot read " + *options.data_file + ": " + std::strerror(errno));
    std::ostringstream buf;
    buf << in.rdbuf();
    data_text = buf.str();
  }

  std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
    Fail("the folder " + dir.string() + " does not exist");
  }
  std::string tmp =
      (dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()))).string();
  RemoveTemporary(tmp);
  try {
    GenerateErpDatabase(options, tmp);
    if (options.data_file) schema::LoadDataFile(tmp, data_text, *options.data_file);
    MoveIntoPlace(tmp, path, options.force);
  } catch (...) {
    RemoveTemporary(tmp);
    throw;
  }
}

}  // namespace orvo::cli
