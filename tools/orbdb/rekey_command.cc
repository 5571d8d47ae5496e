// orbdb rekey: rewrites a database file under a new password (an empty one
// leaves it unencrypted) and cipher.

#include <memory>
#include <string>

#include "engine/platform/codepage.h"
#include "tools/orbdb/command.h"
#include "tools/orbdb/db_options.h"
#include "tools/orbdb/rebuild_run.h"

namespace orbdb {
namespace {

// The current password, the new password (required, possibly empty) and an optional cipher name.
struct RekeyOptions {
  std::string path;
  std::string password;
  std::string new_password;
  std::string cipher;
};

int RunRekey(const RekeyOptions& o) {
  // A cipher without a new password is refused, since an empty new password leaves the file
  // unencrypted.
  if (!o.cipher.empty() && o.new_password.empty()) throw UsageError("--cipher needs a non-empty --new-password");
  orb::TORBRebuildOptions rebuild;
  // Passwords are converted from UTF-8 to the ANSI code page before they reach the engine.
  rebuild.Password.Password = orb::Utf8ToAnsi(o.password);
  orb::TORBPassword next;
  next.Password = orb::Utf8ToAnsi(o.new_password);
  // Without --cipher, the new password keeps the default algorithm of a fresh TORBPassword.
  if (!o.cipher.empty()) {
    const auto cipher = CipherFromName(o.cipher);
    if (!cipher) throw UsageError("unknown cipher '" + o.cipher + "'");
    next.CryptoAlgorithm = *cipher;
  }
  rebuild.NewPassword = next;
  // The file is replaced only when the rebuild completes, and the exit status follows.
  return RunRebuild("re-keying", o.path, rebuild);
}

void AddRekeyCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("rekey", "rewrite a database file under a new password and cipher");
  auto options = std::make_shared<RekeyOptions>();
  sub->add_option("FILE", options->path, "the database file")->required();
  sub->add_option("--password", options->password, "the current password");
  sub->add_option("--new-password", options->new_password, "the new password (empty: not encrypted)")->required();
  sub->add_option("--cipher", options->cipher, "the new cipher: " + CipherNameList())->type_name("NAME");
  OnRun(sub, [options] { return RunRekey(*options); });
}

const CommandRegistration kRekey{"rekey", AddRekeyCommand};

}  // namespace
}  // namespace orbdb
